#pragma once

#include <array>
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

// Why a package without the library's signature was refused.
inline constexpr const char* unsignedPackageText =
    "The extension package is not signed by the extension library; it was not installed";

// Whether `signature` is the detached Ed25519 signature of `publicKey` over
// the package's bytes.
bool isValidPackageSignature(const std::vector<std::uint8_t>& package,
                             const std::vector<std::uint8_t>& signature,
                             const std::array<std::uint8_t, 32>& publicKey);

// A downloaded package runs as the user: it is unpacked only when
// `signature` is the detached Ed25519 signature of `publicKey` over its
// bytes. An unsigned or changed package throws ExtensionError before
// anything is written or deleted.
std::filesystem::path unpackSignedExtension(const std::vector<std::uint8_t>& package,
                                            const std::vector<std::uint8_t>& signature,
                                            const std::array<std::uint8_t, 32>& publicKey,
                                            const std::filesystem::path& extensions, const std::string& id);

}  // namespace tavrinox::extensions
