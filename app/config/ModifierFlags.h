#pragma once

#include <cstdint>

namespace tavrinox {

// Device-independent modifier bits held at launch; the launch compares the
// masked value exactly, so caps lock or any extra key means "nothing held".
namespace modifierFlags {
inline constexpr std::uint32_t capsLock = 0x10000;
inline constexpr std::uint32_t shift = 0x20000;
inline constexpr std::uint32_t control = 0x40000;
inline constexpr std::uint32_t option = 0x80000;
inline constexpr std::uint32_t command = 0x100000;
inline constexpr std::uint32_t deviceIndependentMask = 0xFFFF0000;
inline constexpr std::uint32_t updateCheck = command | option | control | shift;  // 0x1E0000
}  // namespace modifierFlags

}  // namespace tavrinox
