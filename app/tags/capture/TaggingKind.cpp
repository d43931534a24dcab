#include "tags/capture/TaggingKind.h"

namespace tavrinox {

namespace {

struct Row {
    TaggingKind kind;
    mnemix::TagType type;
};

constexpr std::array<Row, 9> rows{{
    {TaggingKind::tag, mnemix::TagType::tag},
    {TaggingKind::like, mnemix::TagType::like},
    {TaggingKind::interesting, mnemix::TagType::interesting},
    {TaggingKind::want, mnemix::TagType::want},
    {TaggingKind::todo, mnemix::TagType::todo},
    {TaggingKind::purchase, mnemix::TagType::purchase},
    {TaggingKind::followUp, mnemix::TagType::followUp},
    {TaggingKind::setMarker, mnemix::TagType::setMarker},
    {TaggingKind::readLater, mnemix::TagType::readLater},
}};

const Row& row(TaggingKind kind) {
    return rows[static_cast<std::size_t>(kind)];
}

}  // namespace

const char* rawValue(TaggingKind kind) {
    return RawValues<TaggingKind>::values[static_cast<std::size_t>(kind)].data();
}

std::optional<TaggingKind> taggingKindFromRawValue(std::string_view text) {
    return fromRawValue<TaggingKind>(text);
}

mnemix::TagType tagType(TaggingKind kind) {
    return row(kind).type;
}

std::optional<TaggingKind> taggingKind(mnemix::TagType type) {
    for (const Row& r : rows)
        if (r.type == type) return r.kind;
    return std::nullopt;
}

}  // namespace tavrinox
