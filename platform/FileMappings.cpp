#include "platform/FileMappings.h"

#include <sys/mman.h>

#include <cctype>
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

std::vector<Mapping> mappingsNamed(std::string_view name) {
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
        if (line.rfind("Anonymous:", 0) == 0) {
            if (current) current->anonymous = std::strtoull(line.c_str() + 10, nullptr, 10) > 0;
            continue;
        }
        // A mapping's own line, "start-end perms offset dev inode path";
        // its fields' lines start with a capital.
        const auto dash = line.find('-');
        if (line.empty() || dash == std::string::npos ||
            !std::isxdigit(static_cast<unsigned char>(line[0])) ||
            std::isupper(static_cast<unsigned char>(line[0])))
            continue;
        flush();
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        Mapping m;
        m.start = std::strtoull(range.c_str(), nullptr, 16);
        const auto rangeDash = range.find('-');
        if (rangeDash == std::string::npos) continue;
        m.end = std::strtoull(range.c_str() + rangeDash + 1, nullptr, 16);
        m.named = !path.empty() && path.find(name) != std::string::npos;
        // A writable mapping may be written any time; its written pages stay
        // anyway with no swap.
        m.readOnly = perms.size() >= 2 && perms[1] != 'w';
        current = m;
    }
    flush();
    return found;
}

}  // namespace

std::size_t pageOutFileMappings(std::string_view name) {
    std::size_t asked = 0;
    for (const Mapping& m : mappingsNamed(name)) {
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
