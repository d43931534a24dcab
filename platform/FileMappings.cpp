#include "platform/FileMappings.h"

#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21
#endif

namespace platform {

std::size_t pageOutFileMappings(std::string_view name) {
    std::ifstream maps("/proc/self/maps");
    std::size_t asked = 0;
    std::string line;
    while (std::getline(maps, line)) {
        // "start-end perms offset dev inode path"
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        if (path.empty() || path.find(name) == std::string::npos) continue;
        // Written pages of a private mapping are the process's own memory:
        // with no swap they stay anyway, so only read-only mappings are asked.
        if (perms.size() < 2 || perms[1] == 'w') continue;
        const auto dash = range.find('-');
        if (dash == std::string::npos) continue;
        const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (end <= start) continue;
        if (::madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT) == 0) asked += end - start;
    }
    return asked;
}

}  // namespace platform
