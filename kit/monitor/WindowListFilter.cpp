#include "monitor/WindowListFilter.h"

#include <QLoggingCategory>
#include <QStringList>

#include "platform/UserDefaults.h"
#include "platform/x11/AppIdentity.h"

namespace mnemix {

namespace {

Q_LOGGING_CATEGORY(filterLog, "MnemixKit.WindowListFilter")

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

std::set<QString> textSet(const platform::DefaultsValue::Dictionary& preferences, const std::string& key) {
    std::set<QString> set;
    auto it = preferences.find(key);
    if (it == preferences.end()) return set;
    if (auto texts = it->second.toStringArray())
        for (const auto& text : *texts) set.insert(QString::fromStdString(text));
    return set;
}

std::vector<QRegularExpression> patterns(const platform::DefaultsValue::Dictionary& preferences,
                                         const std::string& key,
                                         std::vector<WindowListFilter::PatternError>& errors) {
    std::vector<QRegularExpression> compiled;
    auto it = preferences.find(key);
    if (it == preferences.end()) return compiled;
    auto texts = it->second.toStringArray();
    if (!texts) return compiled;
    for (const auto& text : *texts) {
        QRegularExpression regex(QString::fromStdString(text));
        if (regex.isValid()) {
            regex.optimize();
            compiled.push_back(std::move(regex));
            continue;
        }
        // Left out, but said: a pattern the user believes in and that
        // silently does nothing would record what they meant to block.
        WindowListFilter::PatternError error{key, regex.pattern(), regex.errorString(),
                                             regex.patternErrorOffset()};
        qCWarning(filterLog).noquote()
            << "Website pattern" << quoted(error.pattern) << "of" << QString::fromStdString(key)
            << "does not compile and is left out:" << error.error << "at offset" << error.offset;
        errors.push_back(std::move(error));
    }
    return compiled;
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

std::vector<WindowListFilter::PatternError> WindowListFilter::applyPreferences(
    const platform::DefaultsValue::Dictionary& preferences,
    const std::function<std::int32_t()>& windowServerPid) {
    auto boolean = [&](const std::string& key, bool missing) {
        auto it = preferences.find(key);
        if (it == preferences.end()) return missing;
        return it->second.toBool().value_or(missing);
    };

    mode =
        boolean("recordWindowsUnlessBlocked", true) ? Mode::allowUnlessBlocked : Mode::blockedUnlessAllowed;
    blockPrivate = boolean("ignoreIncognitoBrowserWindows", true);
    allowedBundleIds = textSet(preferences, "allowedBundleIds");
    blockedBundleIds = textSet(preferences, "blockedBundleIds");
    std::vector<PatternError> errors;
    allowedUrls = patterns(preferences, "allowedWebsites", errors);
    blockedUrls = patterns(preferences, "blockedWebsites", errors);

    if (mode == Mode::blockedUnlessAllowed) {
        allowedPids.insert(windowServerPid());
        // The desktop panel stands in for the Dock, by its Linux names.
        if (const auto* dock = platform::knownApplication(QStringLiteral("com.apple.dock"))) {
            for (const QString& id : dock->desktopIds) allowedBundleIds.insert(id);
            for (const QString& name : dock->executables) allowedBundleIds.insert(name);
        }
    }
    return errors;
}

std::vector<WindowListFilter::PatternError> WindowListFilter::applyPreferences(
    const platform::UserDefaults& defaults, const std::function<std::int32_t()>& windowServerPid) {
    return applyPreferences(
        defaults.dictionaryValue("recorderPreferences").value_or(platform::DefaultsValue::Dictionary{}),
        windowServerPid);
}

bool WindowListFilter::isBrowser(const QString& bundleId) {
    const QStringList& browsers = browserBundleIds();
    if (browsers.contains(bundleId)) return true;
    const auto macId = platform::macBundleIdentifier(bundleId, bundleId);
    return macId && browsers.contains(*macId);
}

}  // namespace mnemix
