#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/AppConfig.h"

namespace platform {
class UserDefaults;
}

namespace tavrinox {

// Where the installer came from: the query parameters of the address the
// browser downloaded it from, which Chromium-based browsers keep in the
// file's "user.xdg.origin.url" attribute.
struct DownloadOrigin {
    static constexpr const char* originAttribute = "user.xdg.origin.url";
    // The installers we ship, by file-name ending (case as written).
    static const std::vector<std::string>& installerExtensions();

    // Default: the standard domain.
    platform::UserDefaults* defaults = nullptr;
    // Default: the user's XDG download folder; none when there is none.
    std::optional<std::filesystem::path> downloadsFolder;
    // "CFBundleVersion" and "CFBundleDisplayName"; default the build's.
    std::optional<InfoDictionary> info;

    // Finds this build's installer among the downloads and stores the
    // visitor's e-mail and download source; when none is found, asks the
    // onboarding to open the web site afterwards. Runs on the main thread
    // during the launch; never fails.
    void readDownloadParameters();

    // The value of the first query item named exactly `name`; none when the
    // text is no URL, has no query or no such item, or the item has no
    // value.
    static std::optional<std::string> queryItemValue(const std::string& url, const std::string& name);
    static void logDownloadParams(const std::string& text);
    // Sets "t52LaunchSiteAfterOnboarding" when it has no value yet.
    void setLaunchSiteAfterOnboarding();

private:
    platform::UserDefaults& store() const;
    void notFound(bool afterFailure);
};

}  // namespace tavrinox
