#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace platform {

// Takes this process's resident pages of its read-only mappings of the
// files whose path contains one of `names` (a library's code that stays
// loaded but idle) out of its memory: they are read again from the file,
// or found in the page cache, when next used. Pages another process maps
// too stay there. A mapping with pages of its own (copied on write) keeps them. The
// files must stay mapped while this runs (a library never unloaded): a
// range taken by another mapping meanwhile would lose its contents.
// Returns the bytes of the mappings asked about; 0 when none or when /proc
// cannot be read.
std::size_t pageOutFileMappings(std::initializer_list<std::string_view> names);

}  // namespace platform
