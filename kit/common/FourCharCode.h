#pragma once

#include <cstdint>
#include <string>

namespace mnemix {

// A four-character code as text for log lines: the bytes from the most
// significant down, ending early at a zero byte ('avc1' gives "avc1", 0 gives
// ""). A byte that is not 7-bit ASCII shows as U+FFFD.
std::string fourCharCodeString(std::uint32_t value);

}  // namespace mnemix
