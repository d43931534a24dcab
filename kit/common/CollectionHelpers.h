#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mnemix {

// Each value once, at the place of its first occurrence. Equality only, so
// quadratic in the number of distinct values.
template <class Sequence>
auto uniqueElements(const Sequence& sequence) {
    using T = std::decay_t<decltype(*std::begin(sequence))>;
    std::vector<T> result;
    for (const auto& element : sequence)
        if (std::find(result.begin(), result.end(), element) == result.end()) result.push_back(element);
    return result;
}

// A new dictionary of the pairs `transform(key, value)` gives, visiting the
// source in its own order; a later pair replaces an earlier one that maps to
// the same key. An exception of `transform` reaches the caller and nothing
// is returned.
template <class Dictionary, class Transform>
auto mapEntries(const Dictionary& source, Transform transform) {
    using Pair = std::decay_t<std::invoke_result_t<Transform&, const typename Dictionary::key_type&,
                                                   const typename Dictionary::mapped_type&>>;
    std::map<typename Pair::first_type, typename Pair::second_type> result;
    for (const auto& [key, value] : source) {
        auto [newKey, newValue] = transform(key, value);
        result.insert_or_assign(std::move(newKey), std::move(newValue));
    }
    return result;
}

// How often each distinct value occurs.
template <class T, class Hash = std::hash<T>>
std::unordered_map<T, std::size_t, Hash> histogram(const std::vector<T>& array) {
    std::unordered_map<T, std::size_t, Hash> counts;
    for (const auto& element : array) ++counts[element];
    return counts;
}

// --- Sorting by a key ---------------------------------------------------------
// `keyPath` is anything std::invoke takes with an element: a member pointer
// (&Frame::date), a member function pointer or a callable. Equal keys keep no
// guaranteed order.

// Orders by `compare(key(a), key(b))`; an exception of `compare` reaches the caller.
template <class Sequence, class KeyPath, class Compare>
auto sorted(const Sequence& sequence, KeyPath keyPath, Compare compare) {
    std::vector<std::decay_t<decltype(*std::begin(sequence))>> result(std::begin(sequence),
                                                                      std::end(sequence));
    std::sort(result.begin(), result.end(), [&](const auto& a, const auto& b) {
        return compare(std::invoke(keyPath, a), std::invoke(keyPath, b));
    });
    return result;
}

// Ascending by key.
template <class Sequence, class KeyPath>
auto sorted(const Sequence& sequence, KeyPath keyPath) {
    return sorted(sequence, keyPath, std::less<>{});
}

// Sorts the array in place, ascending by key.
template <class T, class KeyPath>
void sort(std::vector<T>& array, KeyPath keyPath) {
    std::sort(array.begin(), array.end(),
              [&](const T& a, const T& b) { return std::invoke(keyPath, a) < std::invoke(keyPath, b); });
}

}  // namespace mnemix
