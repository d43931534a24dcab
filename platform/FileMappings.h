#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Asks the kernel to take back the resident pages of this process's
// mappings of the files whose path contains `name` (a library's code that
// stays loaded but idle): clean pages are read again from the file when
// next used, and pages another process maps too stay. Returns the bytes of
// the mappings asked about; 0 when none or when /proc cannot be read.
std::size_t pageOutFileMappings(std::string_view name);

}  // namespace platform
