#include "tags/browser/filters/TagBrowserTypesFilter.h"

#include "tags/support/TaggingImages.h"

namespace tavrinox {

TagBrowserTypesFilter::TagBrowserTypesFilter(FilterBinding<TagTypes> tagTypes, QWidget* parent)
    : TagFilterPopup("TagBrowserTypesFilter", parent) {
    struct Choice {
        TagTypes type;
        const char* label;
        const char* icon;
    };
    static const Choice choices[] = {
        {TagTypes::tag, "Tag", "tagging_tag1"},
        {TagTypes::like, "Like", "tagging_like1"},
        {TagTypes::interesting, "Interesting", "tagging_interesting1"},
        {TagTypes::want, "Want", "tagging_want1"},
        {TagTypes::todo, "Todo", "tagging_todo1"},
        {TagTypes::purchase, "Purchase", "tagging_shopping1"},
        {TagTypes::install, "Install", "tagging_install"},
        {TagTypes::update, "Update", "tagging_update"},
    };
    for (const Choice& c : choices) {
        const TagTypes type = c.type;
        addRow(
            "TagBrowserTypeItem", QString::fromUtf8(c.label), taggingImage(c.icon),
            [tagTypes, type] { return tagTypes.get().contains(type); },
            [tagTypes, type] {
                const TagTypes now = tagTypes.get();
                tagTypes.set(now.contains(type) ? TagTypes(now.rawValue & ~type.rawValue) : now | type);
            });
    }
}

}  // namespace tavrinox
