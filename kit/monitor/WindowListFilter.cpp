#include "monitor/WindowListFilter.h"

#include <QStringList>

#include "platform/x11/AppIdentity.h"

namespace mnemix {

namespace {

// The browsers whose windows can be private.
const QStringList& browserBundleIds() {
    static const QStringList ids = {
        QStringLiteral("com.google.Chrome"),       QStringLiteral("org.mozilla.firefox"),
        QStringLiteral("com.apple.Safari"),        QStringLiteral("com.microsoft.edgemac"),
        QStringLiteral("com.brave.Browser"),       QStringLiteral("company.thebrowser.Browser"),
        QStringLiteral("com.operasoftware.Opera"), QStringLiteral("com.vivaldi.Vivaldi"),
        QStringLiteral("org.chromium.Chromium"),
    };
    return ids;
}

// Swift's text form of a set of texts: ["a", "b"].
QString quoted(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

template <class Set, class Text>
QString listText(const Set& set, Text text) {
    QStringList parts;
    for (const auto& element : set) parts.append(text(element));
    return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
}

template <class Set>
QString numbersText(const Set& set) {
    return listText(set, [](auto n) { return QString::number(n); });
}

}  // namespace

QString WindowListFilter::modeName(Mode mode) {
    switch (mode) {
        case Mode::allowUnlessBlocked:
            return QStringLiteral("allowUnlessBlocked");
        case Mode::blockedUnlessAllowed:
            return QStringLiteral("blockedUnlessAllowed");
    }
    return {};
}

QString WindowListFilter::description() const {
    return QStringLiteral("WindowListFilter mode:") + modeName(mode) + QStringLiteral(" blockPrivate:") +
           (blockPrivate ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(" includedWids:") + numbersText(includedWids) +
           QStringLiteral(" allowedBundleIds:") + listText(allowedBundleIds, quoted) +
           QStringLiteral(" allowedPids:") + numbersText(allowedPids) + QStringLiteral(" blockedBundleIds:") +
           listText(blockedBundleIds, quoted) + QStringLiteral(" blockedPids:") + numbersText(blockedPids);
}

bool WindowListFilter::matches(const std::optional<QString>& url,
                               const std::vector<QRegularExpression>& regexps) {
    if (!url || regexps.empty()) return false;
    for (const QRegularExpression& regex : regexps)
        if (regex.match(*url).hasMatch()) return true;
    return false;
}

std::vector<platform::CGWindow> WindowListFilter::filtered(
    const std::vector<platform::CGWindow>& windows) const {
    const auto facts = WindowFacts::current();
    std::vector<platform::CGWindow> kept;
    kept.reserve(windows.size());
    for (const auto& window : windows)
        if (keeps(FilterableCGWindow(window, facts))) kept.push_back(window);
    return kept;
}

void WindowListFilter::allowWindow(std::uint32_t number) {
    includedWids.insert(number);
    blockedWids.erase(number);
}

void WindowListFilter::blockWindow(std::uint32_t number) {
    blockedWids.insert(number);
    includedWids.erase(number);
}

void WindowListFilter::allowWindowForOCR(std::uint32_t number) {
    includedOCRWids.insert(number);
}

bool WindowListFilter::isBrowser(const QString& bundleId) {
    const QStringList& browsers = browserBundleIds();
    if (browsers.contains(bundleId)) return true;
    const auto macId = platform::macBundleIdentifier(bundleId, bundleId);
    return macId && browsers.contains(*macId);
}

}  // namespace mnemix
