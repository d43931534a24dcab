#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "ocr/TaggedMoment.h"

namespace tavrinox {

// The set of tag kinds the tag browser filters by (its TagTypes): one bit
// per kind, written as a list of its members as well.
struct TagTypes {
    int rawValue = 0;

    constexpr TagTypes() = default;
    constexpr explicit TagTypes(int raw) : rawValue(raw) {}
    constexpr TagTypes(std::initializer_list<TagTypes> members) {
        for (TagTypes m : members) rawValue |= m.rawValue;
    }

    static const TagTypes screenshot, tag, like, interesting, want, todo, purchase, install, update, all;

    constexpr bool contains(TagTypes other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr TagTypes operator|(TagTypes other) const { return TagTypes(rawValue | other.rawValue); }
    constexpr bool operator==(const TagTypes&) const = default;

    // The text of exactly one member or of `all`; empty for any other set.
    std::string description() const;
    // The tag kind of exactly one member; none for `all` and any other set.
    std::optional<mnemix::TagType> tagType() const;
};

inline constexpr TagTypes TagTypes::screenshot{1}, TagTypes::tag{2}, TagTypes::like{4},
    TagTypes::interesting{8}, TagTypes::want{16}, TagTypes::todo{32}, TagTypes::purchase{64},
    TagTypes::install{128}, TagTypes::update{256}, TagTypes::all{511};

}  // namespace tavrinox

template <>
struct std::hash<tavrinox::TagTypes> {
    std::size_t operator()(const tavrinox::TagTypes& t) const noexcept {
        return std::hash<int>()(t.rawValue);
    }
};
