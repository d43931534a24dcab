#include "tags/capture/TaggingKind.h"

namespace tavrinox {

namespace {

struct Row {
    TaggingKind kind;
    const char* raw;
    mnemix::TagType type;
};

constexpr std::array<Row, 9> rows{{
    {TaggingKind::tag, "tag", mnemix::TagType::tag},
    {TaggingKind::like, "like", mnemix::TagType::like},
    {TaggingKind::interesting, "interesting", mnemix::TagType::interesting},
    {TaggingKind::want, "want", mnemix::TagType::want},
    {TaggingKind::todo, "todo", mnemix::TagType::todo},
    {TaggingKind::purchase, "purchase", mnemix::TagType::purchase},
    {TaggingKind::followUp, "followUp", mnemix::TagType::followUp},
    {TaggingKind::setMarker, "setMarker", mnemix::TagType::setMarker},
    {TaggingKind::readLater, "readLater", mnemix::TagType::readLater},
}};

const Row& row(TaggingKind kind) {
    return rows[static_cast<std::size_t>(kind)];
}

}  // namespace

const char* rawValue(TaggingKind kind) {
    return row(kind).raw;
}

std::optional<TaggingKind> taggingKindFromRawValue(std::string_view text) {
    for (const Row& r : rows)
        if (text == r.raw) return r.kind;
    return std::nullopt;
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
