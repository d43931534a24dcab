#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "SettingsModel.h"
#include "config/AppConfig.h"

namespace platform {
class DesktopFileIndex;
}

namespace tavrinox {

// The capture filter's allow and block lists. Both pairs of lists stay
// stored whichever mode is on. Every assignment after creation is written
// at once into the configuration and its recorder preferences, from where
// a running recorder takes it. Main thread only.
class SettingsWhitelistContent : public SettingsContent {
    Q_OBJECT
public:
    struct App {
        std::optional<QString> name;
        QString bundleID;
        bool operator==(const App&) const = default;
        // The application of that desktop id, its Name as the name; without
        // a desktop entry of that id, the id alone.
        static App resolved(const QString& bundleID, const platform::DesktopFileIndex& index);
    };
    struct URL {
        QString regex;
        bool operator==(const URL&) const = default;
    };

    // The lists come from the configuration's stored sets. An identifier
    // no desktop entry has stays, shown by itself: dropping it would lose
    // a block at the next edit. Writes nothing.
    SettingsWhitelistContent(AppConfig& config, const platform::DesktopFileIndex& index);

    // Where the application dialog finds the applications.
    const platform::DesktopFileIndex& applications() const { return index_; }
    bool isWhitelist() const { return isWhitelist_; }
    void setIsWhitelist(bool on);
    const std::vector<App>& whitelistApps() const { return whitelistApps_; }
    void setWhitelistApps(std::vector<App> apps);
    const std::vector<URL>& whitelistURLs() const { return whitelistURLs_; }
    void setWhitelistURLs(std::vector<URL> urls);
    const std::vector<App>& blacklistApps() const { return blacklistApps_; }
    void setBlacklistApps(std::vector<App> apps);
    const std::vector<URL>& blacklistURLs() const { return blacklistURLs_; }
    void setBlacklistURLs(std::vector<URL> urls);
    // Appends to the list of the mode in force now; no duplicate check.
    void addApp(const App& app);
    void addURL(const URL& url);

signals:
    // After any of the five fields was assigned.
    void changed();

private:
    void storeApps(const std::vector<App>& apps, void (AppConfig::*setter)(std::set<std::string>),
                   const char* entry);
    void storeURLs(const std::vector<URL>& urls, void (AppConfig::*setter)(std::set<std::string>),
                   const char* entry);

    AppConfig& config_;
    const platform::DesktopFileIndex& index_;
    bool isWhitelist_;
    std::vector<App> whitelistApps_;
    std::vector<URL> whitelistURLs_;
    std::vector<App> blacklistApps_;
    std::vector<URL> blacklistURLs_;
};

}  // namespace tavrinox
