#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace extensiontest {

// A whole file's bytes (empty when it cannot be read).
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace extensiontest
