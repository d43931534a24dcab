#include "tags/TagTypes.h"

#include <array>

namespace tavrinox {

namespace {

struct Member {
    TagTypes set;
    const char* text;
    mnemix::TagType type;
};

constexpr std::array<Member, 9> members{{
    {TagTypes::screenshot, "Screenshot", mnemix::TagType::capture},
    {TagTypes::tag, "Tag", mnemix::TagType::tag},
    {TagTypes::like, "Like", mnemix::TagType::like},
    {TagTypes::interesting, "Interesting", mnemix::TagType::interesting},
    {TagTypes::want, "Want", mnemix::TagType::want},
    {TagTypes::todo, "Todo", mnemix::TagType::todo},
    {TagTypes::purchase, "Purchase", mnemix::TagType::purchase},
    {TagTypes::install, "Install", mnemix::TagType::install},
    {TagTypes::update, "Update", mnemix::TagType::update},
}};

const Member* single(TagTypes set) {
    for (const auto& m : members)
        if (m.set == set) return &m;
    return nullptr;
}

}  // namespace

std::string TagTypes::description() const {
    if (*this == all) return "All";
    const Member* m = single(*this);
    return m ? m->text : "";
}

std::optional<mnemix::TagType> TagTypes::tagType() const {
    const Member* m = single(*this);
    if (!m) return std::nullopt;
    return m->type;
}

}  // namespace tavrinox
