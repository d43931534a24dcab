#include "shell/DownloadOrigin.h"

#include <QStandardPaths>
#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

#include "common/FileValues.h"
#include "platform/UserDefaults.h"

namespace tavrinox {

namespace fs = std::filesystem;

namespace {

constexpr char notFoundText[] = "t52DownloadParams NOT found - continuing without tracking parameters.";
constexpr char launchSiteKey[] = "t52LaunchSiteAfterOnboarding";
constexpr char emailKey[] = "t52DownloadEmail";
constexpr char sourceKey[] = "t52DownloadSource";

std::string infoValue(const InfoDictionary& info, const char* key, const char* fallback) {
    auto it = info.find(key);
    return it == info.end() ? fallback : it->second;
}

// The entries of a folder, hidden ones left out, sorted by name; none when
// it cannot be listed.
std::optional<std::vector<std::string>> listing(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    std::vector<std::string> names;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return std::nullopt;
        const std::string name = it->path().filename().string();
        if (!name.empty() && name.front() != '.') names.push_back(name);
    }
    if (error) return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

bool isInstallerOf(const std::string& name, const std::string& displayName) {
    if (name.compare(0, displayName.size(), displayName) != 0) return false;
    for (const std::string& extension : DownloadOrigin::installerExtensions()) {
        const std::string ending = "." + extension;
        if (name.size() > ending.size() &&
            name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            return true;
    }
    return false;
}

}  // namespace

const std::vector<std::string>& DownloadOrigin::installerExtensions() {
    static const std::vector<std::string> extensions{"deb", "AppImage", "tar.gz"};
    return extensions;
}

platform::UserDefaults& DownloadOrigin::store() const {
    return defaults ? *defaults : platform::UserDefaults::standard();
}

std::optional<std::string> DownloadOrigin::queryItemValue(const std::string& url, const std::string& name) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || !parsed.hasQuery()) return std::nullopt;
    // By hand: an item without "=" has no value, unlike one with an empty
    // value.
    const QString query = parsed.query(QUrl::FullyEncoded);
    for (const QString& item : query.split('&')) {
        const auto equals = item.indexOf('=');
        const QString itemName = QUrl::fromPercentEncoding((equals < 0 ? item : item.left(equals)).toUtf8());
        if (itemName.toStdString() != name) continue;
        if (equals < 0) return std::nullopt;
        return QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8()).toStdString();
    }
    return std::nullopt;
}

void DownloadOrigin::logDownloadParams(const std::string& text) {
    qInfo("t52DownloadParams: %s", text.c_str());
}

void DownloadOrigin::setLaunchSiteAfterOnboarding() {
    if (store().object(launchSiteKey)) return;
    qInfo("[ANALYTICS] Setting site launch flag");
    store().set(launchSiteKey, true);
}

void DownloadOrigin::notFound(bool afterFailure) {
    if (afterFailure) {
        qInfo("%s", notFoundText);
        qInfo("[ANALYTICS] Download email cannot be determined");
        setLaunchSiteAfterOnboarding();
    }
    std::printf("%s\n", notFoundText);
    std::fflush(stdout);
    qInfo("[ANALYTICS] Download email cannot be determined");
    setLaunchSiteAfterOnboarding();
}

void DownloadOrigin::readDownloadParameters() {
    const InfoDictionary build = info ? *info : AppConfig::infoDictionary();
    const std::string version = infoValue(build, "CFBundleVersion", "undefined");
    logDownloadParams("retreiving for " + version);

    std::optional<fs::path> folder = downloadsFolder;
    if (!folder) {
        const QString location = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (!location.isEmpty()) folder = fs::path(location.toStdString());
    }
    const auto entries = folder ? listing(*folder) : std::nullopt;
    if (!entries) return notFound(true);
    std::printf("%zu\n", entries->size());
    std::fflush(stdout);

    const std::string displayName = infoValue(build, "CFBundleDisplayName", "unknown");
    std::optional<std::string> address;
    for (const std::string& name : *entries) {
        if (!isInstallerOf(name, displayName)) continue;
        mnemix::Data origin;
        try {
            origin = mnemix::extendedAttribute(
                QUrl::fromLocalFile(QString::fromStdString((*folder / name).string())), originAttribute);
        } catch (const std::exception&) {
            // An installer without its origin ends the search.
            return notFound(true);
        }
        std::string text(origin.begin(), origin.end());
        while (!text.empty() && text.back() == '\0') text.pop_back();
        if (queryItemValue(text, "t52DownloadBuild") == version) {
            address = std::move(text);
            break;
        }
    }
    if (!address) return notFound(false);

    auto email = queryItemValue(*address, "t52DownloadEmail");
    // A "+" of the address may come back as a blank.
    if (email) std::replace(email->begin(), email->end(), ' ', '+');
    const auto source = queryItemValue(*address, "t52DownloadSource");
    // The address itself stays out of the log.
    const std::string shownEmail = email ? "<private>" : "nil";
    logDownloadParams("params found:  " + shownEmail + "  " + source.value_or(""));
    qInfo("[ANALYTICS] Download email found: %s", shownEmail.c_str());
    if (email)
        store().set(emailKey, *email);
    else
        store().remove(emailKey);
    if (source)
        store().set(sourceKey, *source);
    else
        store().remove(sourceKey);
}

}  // namespace tavrinox
