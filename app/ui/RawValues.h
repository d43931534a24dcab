#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace tavrinox {

// Enumerations whose cases stand for fixed strings (stored values, JSON
// keys, section names). Each specialises RawValues with its strings in
// declaration order; two values are equal exactly when their raw strings
// are, and a value hashes like its raw string.
template <class E>
struct RawValues;

template <class E>
constexpr std::string_view rawValue(E value) {
    return RawValues<E>::values[static_cast<std::size_t>(value)];
}

// The case whose raw value equals `raw` exactly (case-sensitive); none for
// any other string.
template <class E>
constexpr std::optional<E> fromRawValue(std::string_view raw) {
    constexpr std::size_t count = std::size(RawValues<E>::values);
    for (std::size_t i = 0; i < count; ++i)
        if (RawValues<E>::values[i] == raw) return static_cast<E>(i);
    return std::nullopt;
}

template <class E>
std::vector<E> allCases() {
    std::vector<E> cases;
    for (std::size_t i = 0; i < std::size(RawValues<E>::values); ++i) cases.push_back(static_cast<E>(i));
    return cases;
}

// For unordered containers keyed by such an enumeration.
struct RawValueHash {
    template <class E>
    std::size_t operator()(E value) const {
        return std::hash<std::string_view>{}(rawValue(value));
    }
};

// The keys and cases of records that other parts of the app build; each
// record grows its fields in its own subsystem.

// Operations of the assistant's arithmetic tool.
struct ArithmeticTool {
    enum class Operation { add, subtract, multiply, divide, power, log10, ln };
};

template <>
struct RawValues<ArithmeticTool::Operation> {
    static constexpr std::string_view values[] = {"add",   "subtract", "multiply", "divide",
                                                  "power", "log10",    "ln"};
};

}  // namespace tavrinox
