#pragma once

#include <cstdint>
#include <vector>

namespace mnemix {

// The byte buffer the framework passes around and stores.
using Data = std::vector<std::uint8_t>;

}  // namespace mnemix
