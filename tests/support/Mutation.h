#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

// Damages valid inputs the way a broken or hostile writer would: flipped
// bits, bytes put in or taken out, a cut, length-like fields set to 0, all
// ones or something huge, a stretch repeated. The seed is fixed by the
// caller, so a failing input comes back on every run.
class Mutator {
public:
    using Bytes = std::vector<std::uint8_t>;

    explicit Mutator(std::uint64_t seed) : rng_(seed) {}

    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
    std::mt19937_64& rng() { return rng_; }

    // One to four damages of `seed`.
    Bytes mutate(const Bytes& seed) {
        Bytes out = seed;
        const int rounds = 1 + static_cast<int>(below(4));
        for (int i = 0; i < rounds; ++i) damage(out);
        return out;
    }
    std::string mutate(const std::string& seed) {
        const Bytes out = mutate(Bytes(seed.begin(), seed.end()));
        return std::string(out.begin(), out.end());
    }

    // A value a length or count field is likely to trip over.
    std::uint64_t wildValue(int width) {
        static constexpr std::array<std::uint64_t, 10> values = {
            0, 1, 0x7f, 0xff, 0x7fff'ffff, 0x8000'0000, 0xffff'ffff, 0x7fff'ffff'ffff'ffff,
            0x8000'0000'0000'0000, ~std::uint64_t(0)};
        std::uint64_t v = chance(70) ? values[below(values.size())] : rng_();
        if (width < 8) v &= (std::uint64_t(1) << (8 * width)) - 1;
        return v;
    }

private:
    void damage(Bytes& b) {
        switch (below(10)) {
            case 0:  // flip a few bits
                for (int k = 0, n = 1 + static_cast<int>(below(4)); k < n && !b.empty(); ++k)
                    b[below(b.size())] ^= static_cast<std::uint8_t>(1u << below(8));
                break;
            case 1:  // a byte of a telling value
                if (!b.empty()) {
                    static constexpr std::uint8_t telling[] = {0x00, 0xff, 0x7f, 0x80, 0x01, 0xfe};
                    b[below(b.size())] = telling[below(sizeof telling)];
                }
                break;
            case 2: {  // bytes put in
                const auto at = static_cast<std::ptrdiff_t>(below(b.size() + 1));
                Bytes extra(1 + below(16));
                for (auto& x : extra) x = static_cast<std::uint8_t>(rng_());
                b.insert(b.begin() + at, extra.begin(), extra.end());
                break;
            }
            case 3: {  // bytes taken out
                if (b.empty()) break;
                const auto at = below(b.size());
                const auto n = 1 + below(std::min<std::uint64_t>(16, b.size() - at));
                b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
                break;
            }
            case 4:  // cut short
                b.resize(below(b.size() + 1));
                break;
            case 5:
            case 6: {  // a 4- or 8-byte field set to a wild value, either byte order
                const int width = below(2) ? 4 : 8;
                if (b.size() < static_cast<std::size_t>(width)) break;
                const auto at = below(b.size() - width + 1);
                const std::uint64_t v = wildValue(width);
                const bool big = chance(50);
                for (int i = 0; i < width; ++i)
                    b[at + i] = static_cast<std::uint8_t>(v >> (8 * (big ? width - 1 - i : i)));
                break;
            }
            case 7: {  // a stretch repeated, in place or elsewhere
                if (b.empty()) break;
                const auto from = below(b.size());
                const auto n = 1 + below(std::min<std::uint64_t>(256, b.size() - from));
                const Bytes chunk(b.begin() + static_cast<std::ptrdiff_t>(from),
                                  b.begin() + static_cast<std::ptrdiff_t>(from + n));
                const auto at = chance(50) ? from + n : below(b.size() + 1);
                const int copies = 1 + static_cast<int>(below(3));
                for (int c = 0; c < copies; ++c)
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
                break;
            }
            case 8: {  // one stretch written over another
                if (b.size() < 2) break;
                const auto from = below(b.size());
                const auto to = below(b.size());
                const auto n = 1 + below(std::min<std::uint64_t>(32, b.size() - std::max(from, to)));
                std::copy_n(Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                                  b.begin() + static_cast<std::ptrdiff_t>(from + n))
                                .begin(),
                            n, b.begin() + static_cast<std::ptrdiff_t>(to));
                break;
            }
            default:  // a random byte
                if (!b.empty()) b[below(b.size())] = static_cast<std::uint8_t>(rng_());
        }
    }

    std::mt19937_64 rng_;
};

// The process's resident memory now, from /proc/self/statm. Under
// AddressSanitizer freed blocks wait in a quarantine (256 MB by default), so
// a bound on growth must allow for it.
inline std::size_t residentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long size = 0, resident = 0;
    const int got = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return got == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// What the mutation tests allow the resident memory to grow by over a whole
// run: room for the sanitizer's quarantine, far below what one input asking
// for a wild length would take if it were believed.
inline constexpr std::size_t mutationMemoryBound = 400u << 20;

}  // namespace testsupport
