#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace mnemix {

// Registers the executable as the desktop's handler of "pilvar:" URLs
// through a desktop entry in <applicationsFolder>/<bundleIdentifier>.desktop.
class URLSchemeHandler {
public:
    // $XDG_DATA_HOME/applications, else ~/.local/share/applications.
    static std::optional<std::filesystem::path> applicationsFolder();

    // The entry's text; the executable is quoted for the Exec key.
    static std::string desktopEntry(const std::string& executable);

    // Replaced atomically, unchanged bytes for an unchanged executable.
    // Throws std::runtime_error on failure.
    static void install(const std::filesystem::path& applicationsFolder, const std::string& bundleIdentifier,
                        const std::string& executable);

    // $XDG_CONFIG_HOME/mimeapps.list, else ~/.config/mimeapps.list.
    static std::optional<std::filesystem::path> defaultApplicationsFile();

    // Names <bundleIdentifier>.desktop the default handler of "pilvar:" in
    // that list, which GLib's launcher (gio open) needs; every other line of
    // the file stays as it was, and an unchanged list is not written.
    // Throws std::runtime_error on failure.
    static void makeDefault(const std::filesystem::path& defaultApplicationsFile,
                            const std::string& bundleIdentifier);
};

}  // namespace mnemix
