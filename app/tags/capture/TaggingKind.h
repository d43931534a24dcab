#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "ocr/TaggedMoment.h"
#include "ui/RawValues.h"

namespace tavrinox {

// The kinds a user gives a moment while tagging, in the order the tagging
// views offer them (the first six on the radial popup).
enum class TaggingKind { tag, like, interesting, want, todo, purchase, followUp, setMarker, readLater };

inline constexpr std::array<TaggingKind, 9> allTaggingKinds{
    TaggingKind::tag,      TaggingKind::like,      TaggingKind::interesting,
    TaggingKind::want,     TaggingKind::todo,      TaggingKind::purchase,
    TaggingKind::followUp, TaggingKind::setMarker, TaggingKind::readLater};

template <>
struct RawValues<TaggingKind> {
    static constexpr std::string_view values[] = {"tag",      "like",     "interesting", "want",     "todo",
                                                  "purchase", "followUp", "setMarker",   "readLater"};
};

// "tag", "like", ... "readLater".
const char* rawValue(TaggingKind kind);
// Exactly the nine raw texts.
std::optional<TaggingKind> taggingKindFromRawValue(std::string_view text);
// What the kind stores: "purchase" is "tag:shopping".
mnemix::TagType tagType(TaggingKind kind);
// None for capture, install, update, reminder, call and audio.
std::optional<TaggingKind> taggingKind(mnemix::TagType type);

}  // namespace tavrinox
