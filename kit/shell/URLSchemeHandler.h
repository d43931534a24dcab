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
};

}  // namespace mnemix
