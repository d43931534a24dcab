#pragma once

#include <cstddef>
#include <optional>

namespace mnemix {

// Binary searches over arrays ordered so that a condition is monotone, such as
// time-ordered frame lists. Each halving calls the condition once, the final
// one-element step once more: about log2(n) + 1 calls. With a condition that
// is not monotone the result is some index for which it holds, or none.
//
// The slice forms search the indices lo ..< hi of `array` and return indices
// of `array` itself, as a slice keeps its base's indices.

// The first index for which `where` holds, when it is false for a leading run
// and true for the rest.
template <class Array, class Where>
std::optional<std::size_t> binaryFirstIndex(const Array& array, std::size_t lo, std::size_t hi,
                                            Where&& where) {
    for (;;) {
        if (hi <= lo) return std::nullopt;
        if (hi - lo == 1) return where(array[lo]) ? std::optional<std::size_t>(lo) : std::nullopt;
        const std::size_t mid = lo + (hi - lo) / 2;
        if (where(array[mid - 1]))
            hi = mid;
        else
            lo = mid;
    }
}

template <class Array, class Where>
std::optional<std::size_t> binaryFirstIndex(const Array& array, Where&& where) {
    return binaryFirstIndex(array, 0, array.size(), where);
}

// The last index for which `where` holds, when it is true for a leading run
// and false for the rest.
template <class Array, class Where>
std::optional<std::size_t> binaryLastIndex(const Array& array, std::size_t lo, std::size_t hi,
                                           Where&& where) {
    for (;;) {
        if (hi <= lo) return std::nullopt;
        if (hi - lo == 1) return where(array[lo]) ? std::optional<std::size_t>(lo) : std::nullopt;
        const std::size_t mid = lo + (hi - lo) / 2;
        if (where(array[mid]))
            lo = mid;
        else
            hi = mid;
    }
}

template <class Array, class Where>
std::optional<std::size_t> binaryLastIndex(const Array& array, Where&& where) {
    return binaryLastIndex(array, 0, array.size(), where);
}

}  // namespace mnemix
