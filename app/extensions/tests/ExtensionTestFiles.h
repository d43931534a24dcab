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

// A resources folder as the install has it: links to Debian's redis-server
// and python3.11, and our pilvar.py (from the fixtures' module).
inline void makeResources(const std::filesystem::path& resources, const std::filesystem::path& fixtures) {
    std::filesystem::create_directories(resources / "python3.11");
    std::filesystem::create_symlink("/usr/bin/redis-server", resources / "redis-server-universal");
    std::filesystem::create_symlink("/usr/bin/python3.11", resources / "python3.11" / "python3.11");
    std::filesystem::copy_file(fixtures / ".." / ".." / "resources" / "pilvar.py", resources / "pilvar.py");
}

}  // namespace extensiontest
