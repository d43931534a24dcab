#include "monitor/WindowMonitor/PrivateWindowRules.h"

#include <QRegularExpression>
#include <QStringList>
#include <vector>

#include "platform/x11/AppIdentity.h"

namespace mnemix {

namespace {

PrivateBrowserFamily familyOfMacId(const QString& id) {
    if (id == QLatin1String("org.mozilla.firefox")) return PrivateBrowserFamily::firefox;
    if (id == QLatin1String("com.apple.Safari")) return PrivateBrowserFamily::safari;
    if (id == QLatin1String("com.google.Chrome") || id == QLatin1String("com.brave.Browser") ||
        id == QLatin1String("org.chromium.Chromium"))
        return PrivateBrowserFamily::chromium;
    return PrivateBrowserFamily::none;
}

bool isPrivateFirefoxTitle(const QString& title) {
    // macOS: the mode follows the page title.
    if (title.endsWith(QStringLiteral("- (Privater Modus)")) ||
        title.endsWith(QStringLiteral("- (Private Browsing)")))
        return true;
    // Linux: the mode follows the brand, which ends every title; with or
    // without parentheses depending on the version.
    static const QRegularExpression linux(
        QStringLiteral("(?:^|\\s[\\x{2014}\\x{2013}-]\\s)(?:Mozilla\\s)?Firefox(?:\\s\\S+)*?\\s"
                       "(?:Private Browsing|Privater Modus|\\((?:Private Browsing|Privater Modus)\\))$"));
    return linux.match(title).hasMatch();
}

bool isPrivateSafariTitle(const QString& title) {
    const QString last = title.split(QStringLiteral(", ")).last();
    return last == QStringLiteral("\u201EPrivates Surfen\u201C") ||
           last == QStringLiteral("Private Browsing");
}

bool isPrivateChromiumTitle(const QString& title) {
    // "<page> - Google Chrome (Incognito)"; Brave names the mode "Private".
    static const QRegularExpression suffix(
        QStringLiteral("\\s\\((?:Incognito|Inkognito|Private|Privat)(?:\\s[^()]*)?\\)$"));
    return suffix.match(title).hasMatch();
}

}  // namespace

PrivateBrowserFamily privateBrowserFamily(const QString& bundleIdentifier) {
    if (auto family = familyOfMacId(bundleIdentifier); family != PrivateBrowserFamily::none) return family;
    if (bundleIdentifier.isEmpty()) return PrivateBrowserFamily::none;
    const auto macId = platform::macBundleIdentifier(bundleIdentifier, bundleIdentifier);
    return macId ? familyOfMacId(*macId) : PrivateBrowserFamily::none;
}

bool isPrivateWindowTitle(PrivateBrowserFamily family, const QString& title) {
    switch (family) {
        case PrivateBrowserFamily::firefox:
            return isPrivateFirefoxTitle(title);
        case PrivateBrowserFamily::safari:
            return isPrivateSafariTitle(title);
        case PrivateBrowserFamily::chromium:
            return isPrivateChromiumTitle(title);
        case PrivateBrowserFamily::none:
            break;
    }
    return false;
}

bool hasPrivateModeButton(const AXUIElement& window, int maxElements) {
    namespace attr = platform::ax::attr;
    static const QString words[] = {QStringLiteral("Private"), QStringLiteral("Privat"),
                                    QStringLiteral("Incognito"), QStringLiteral("Inkognito")};
    // Depth-first, parent before children, children in their order.
    std::vector<AXUIElement> stack{window};
    int visited = 0;
    while (!stack.empty()) {
        // A browser's page tree can be huge; the mode button sits in the
        // toolbar, near the top.
        if (visited++ >= maxElements) return false;
        const AXUIElement element = std::move(stack.back());
        stack.pop_back();
        if (getAttribute<QString>(element, attr::role) == QStringLiteral("AXButton")) {
            if (auto help = getAttribute<QString>(element, attr::help)) {
                for (const QString& word : words)
                    if (help->contains(word)) return true;
            }
        }
        auto children = getAttribute<std::vector<AXUIElement>>(element, attr::children);
        if (!children) continue;
        for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back(*it);
    }
    return false;
}

}  // namespace mnemix
