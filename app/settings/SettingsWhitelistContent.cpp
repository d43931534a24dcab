#include "SettingsWhitelistContent.h"

#include "platform/x11/AppIdentity.h"

namespace tavrinox {

namespace {

using Array = platform::DefaultsValue::Array;

std::vector<SettingsWhitelistContent::App> installedApps(const std::set<std::string>& ids,
                                                         const platform::DesktopFileIndex& index) {
    std::vector<SettingsWhitelistContent::App> apps;
    for (const auto& id : ids)
        if (auto app = SettingsWhitelistContent::App::installed(QString::fromStdString(id), index))
            apps.push_back(std::move(*app));
    return apps;
}

std::vector<SettingsWhitelistContent::URL> urls(const std::set<std::string>& patterns) {
    std::vector<SettingsWhitelistContent::URL> out;
    for (const auto& p : patterns) out.push_back({QString::fromStdString(p)});
    return out;
}

Array listOf(const std::set<std::string>& texts) {
    return Array(texts.begin(), texts.end());
}

}  // namespace

std::optional<SettingsWhitelistContent::App> SettingsWhitelistContent::App::installed(
    const QString& bundleID, const platform::DesktopFileIndex& index) {
    const auto entry = index.byId(bundleID);
    if (!entry) return std::nullopt;
    App app{std::nullopt, bundleID};
    if (!entry->name.isEmpty()) app.name = entry->name;
    return app;
}

SettingsWhitelistContent::SettingsWhitelistContent(AppConfig& config, const platform::DesktopFileIndex& index)
    : SettingsContent(ContentType::whitelist),
      config_(config),
      isWhitelist_(!config.recordWindowsUnlessBlocked()),
      whitelistApps_(installedApps(config.allowedBundleIds(), index)),
      whitelistURLs_(urls(config.allowedWebsites())),
      blacklistApps_(installedApps(config.blockedBundleIds(), index)),
      blacklistURLs_(urls(config.blockedWebsites())) {}

void SettingsWhitelistContent::setIsWhitelist(bool on) {
    isWhitelist_ = on;
    emit changed();
    config_.setRecordWindowsUnlessBlocked(!on);
    config_.setRecorderPreference("recordWindowsUnlessBlocked", !on);
}

void SettingsWhitelistContent::storeApps(const std::vector<App>& apps,
                                         void (AppConfig::*setter)(std::set<std::string>),
                                         const char* entry) {
    std::set<std::string> ids;
    for (const App& app : apps) ids.insert(app.bundleID.toStdString());
    (config_.*setter)(ids);
    config_.setRecorderPreference(entry, listOf(ids));
}

void SettingsWhitelistContent::storeURLs(const std::vector<URL>& list,
                                         void (AppConfig::*setter)(std::set<std::string>),
                                         const char* entry) {
    std::set<std::string> patterns;
    for (const URL& url : list) patterns.insert(url.regex.toStdString());
    (config_.*setter)(patterns);
    config_.setRecorderPreference(entry, listOf(patterns));
}

void SettingsWhitelistContent::setWhitelistApps(std::vector<App> apps) {
    whitelistApps_ = std::move(apps);
    emit changed();
    storeApps(whitelistApps_, &AppConfig::setAllowedBundleIds, "allowedBundleIds");
}

void SettingsWhitelistContent::setBlacklistApps(std::vector<App> apps) {
    blacklistApps_ = std::move(apps);
    emit changed();
    storeApps(blacklistApps_, &AppConfig::setBlockedBundleIds, "blockedBundleIds");
}

void SettingsWhitelistContent::setWhitelistURLs(std::vector<URL> list) {
    whitelistURLs_ = std::move(list);
    emit changed();
    storeURLs(whitelistURLs_, &AppConfig::setAllowedWebsites, "allowedWebsites");
}

void SettingsWhitelistContent::setBlacklistURLs(std::vector<URL> list) {
    blacklistURLs_ = std::move(list);
    emit changed();
    storeURLs(blacklistURLs_, &AppConfig::setBlockedWebsites, "blockedWebsites");
}

}  // namespace tavrinox
