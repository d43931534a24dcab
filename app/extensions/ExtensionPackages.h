#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrinox::extensions {

// An id that may name a folder of the Extensions folder: letters, digits
// and "-" only (a UUID), so no "/", ".." or absolute path gets in.
bool isSafeExtensionID(const std::string& id);

// The extension folder as a package: a zip of its regular files, stored
// (not compressed), relative paths, no top folder. Made in a private
// temporary folder. Throws ExtensionError.
std::vector<std::uint8_t> packExtension(const std::filesystem::path& folder);

// Replaces <extensions>/<id> with the package's files. Entries that are
// absolute, climb out or are links refuse the whole package, and nothing
// outside the Extensions folder is written or deleted. Throws ExtensionError.
std::filesystem::path unpackExtension(const std::vector<std::uint8_t>& package,
                                      const std::filesystem::path& extensions, const std::string& id);

}  // namespace tavrinox::extensions
