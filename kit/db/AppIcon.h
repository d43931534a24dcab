#pragma once

#include <QIcon>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace mnemix {

// Where application icons come from. The system's: the desktop entries of
// the XDG applications folders and the X window list.
struct AppIconSources {
    // The desktop file of the application with this identifier, if any.
    std::function<std::optional<std::string>(const std::string& bundleIdentifier)> applicationPath;
    // The icon that file names; a null icon when it names none.
    std::function<QIcon(const std::string& path)> iconForFile;
    // The owner of a window in the current window list: none when the window
    // is not in the list; inside, the owner's identifier when one is known.
    struct WindowOwner {
        std::optional<std::string> bundleIdentifier;
    };
    std::function<std::optional<WindowOwner>(std::uint32_t windowNumber)> windowOwner;

    static AppIconSources system();
};

// Application icons by identifier, remembered for the process's life, also
// when none was found, so each identifier is looked up once. Main thread only.
class AppIconCache {
public:
    explicit AppIconCache(AppIconSources sources) : sources_(std::move(sources)) {}
    static AppIconCache& shared();

    std::optional<QIcon> appIcon(const std::string& bundleIdentifier);
    // The icon of the application owning the window; none when the window is
    // not in the current list (not remembered).
    std::optional<QIcon> appIcon(std::uint32_t windowNumber);

private:
    AppIconSources sources_;
    std::map<std::string, std::optional<QIcon>> icons_;
};

// Through AppIconCache::shared().
std::optional<QIcon> appIcon(const std::string& bundleIdentifier);
std::optional<QIcon> appIcon(std::uint32_t windowNumber);

// The Icon= value of a desktop file's [Desktop Entry] group; none without one.
std::optional<std::string> desktopEntryIcon(const std::string& desktopFilePath);

}  // namespace mnemix
