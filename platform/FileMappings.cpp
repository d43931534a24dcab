#include "platform/FileMappings.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21
#endif

namespace platform {

namespace {

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool readOnly = false;
    bool named = false;
    // Copied-on-write pages: the process's own, not the file's.
    bool anonymous = false;
};

std::vector<Mapping> mappingsNamed(std::initializer_list<std::string_view> names) {
    std::ifstream smaps("/proc/self/smaps");
    std::vector<Mapping> found;
    std::optional<Mapping> current;
    const auto flush = [&] {
        if (current && current->named && current->readOnly && current->end > current->start)
            found.push_back(*current);
        current.reset();
    };
    std::string line;
    while (std::getline(smaps, line)) {
        std::istringstream fields(line);
        std::string first;
        if (!(fields >> first)) continue;
        // A field of the mapping above, "Name:   value".
        if (first.back() == ':') {
            if (current && first == "Anonymous:")
                current->anonymous = std::strtoull(line.c_str() + first.size(), nullptr, 10) > 0;
            continue;
        }
        // A mapping's own line, "start-end perms offset dev inode path".
        flush();
        const auto dash = first.find('-');
        if (dash == std::string::npos) continue;
        std::string perms, offset, device, inode, path;
        fields >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        Mapping m;
        m.start = std::strtoull(first.c_str(), nullptr, 16);
        m.end = std::strtoull(first.c_str() + dash + 1, nullptr, 16);
        m.named = !path.empty() && std::any_of(names.begin(), names.end(), [&](std::string_view name) {
            return path.find(name) != std::string::npos;
        });
        // A writable mapping may be written any time; its written pages stay
        // anyway with no swap.
        m.readOnly = perms.size() >= 2 && perms[1] != 'w';
        current = m;
    }
    flush();
    return found;
}

}  // namespace

std::size_t pageOutFileMappings(std::initializer_list<std::string_view> names) {
    std::size_t asked = 0;
    for (const Mapping& m : mappingsNamed(names)) {
        auto* start = reinterpret_cast<void*>(m.start);
        const std::size_t length = m.end - m.start;
        // The kernel pages a file out only for its owner or a writer of it
        // (or an administrator): for a user's own run, a library's pages are
        // only unmapped, which leaves them in the page cache, clean and
        // reclaimable. Unmapping drops copied-on-write pages (a library's
        // relocated data made read-only), so a mapping with any keeps them.
        ::madvise(start, length, MADV_PAGEOUT);
        if (!m.anonymous) ::madvise(start, length, MADV_DONTNEED);
        asked += length;
    }
    return asked;
}

}  // namespace platform
