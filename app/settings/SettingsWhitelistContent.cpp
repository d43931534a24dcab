#include "SettingsWhitelistContent.h"

#include "platform/x11/AppIdentity.h"

namespace tavrinox {

namespace {

using Array = platform::DefaultsValue::Array;

std::vector<SettingsWhitelistContent::App> resolvedApps(const std::set<std::string>& ids,
                                                        const platform::DesktopFileIndex& index) {
    std::vector<SettingsWhitelistContent::App> apps;
    for (const auto& id : ids)
        apps.push_back(SettingsWhitelistContent::App::resolved(QString::fromStdString(id), index));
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

SettingsWhitelistContent::App SettingsWhitelistContent::App::resolved(
    const QString& bundleID, const platform::DesktopFileIndex& index) {
    App app{std::nullopt, bundleID};
    const auto entry = index.byId(bundleID);
    if (entry && !entry->name.isEmpty()) app.name = entry->name;
    return app;
}

void SettingsWhitelistContent::addApp(const App& app) {
    auto apps = isWhitelist_ ? whitelistApps_ : blacklistApps_;
    apps.push_back(app);
    isWhitelist_ ? setWhitelistApps(std::move(apps)) : setBlacklistApps(std::move(apps));
}

void SettingsWhitelistContent::addURL(const URL& url) {
    auto urls = isWhitelist_ ? whitelistURLs_ : blacklistURLs_;
    urls.push_back(url);
    isWhitelist_ ? setWhitelistURLs(std::move(urls)) : setBlacklistURLs(std::move(urls));
}

SettingsWhitelistContent::SettingsWhitelistContent(AppConfig& config, const platform::DesktopFileIndex& index)
    : SettingsContent(ContentType::whitelist),
      config_(config),
      index_(index),
      isWhitelist_(!config.recordWindowsUnlessBlocked()),
      whitelistApps_(resolvedApps(config.allowedBundleIds(), index)),
      whitelistURLs_(urls(config.allowedWebsites())),
      blacklistApps_(resolvedApps(config.blockedBundleIds(), index)),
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
