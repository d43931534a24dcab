#pragma once

#include "tags/TagTypes.h"
#include "tags/browser/filters/TagFilterPopup.h"

namespace tavrinox {

// The kinds popup: one check box per kind from Tag to Update (no row for
// screenshots or for all of them); a click adds the kind, or takes it out
// when it is in already.
class TagBrowserTypesFilter : public TagFilterPopup {
public:
    explicit TagBrowserTypesFilter(FilterBinding<TagTypes> tagTypes, QWidget* parent = nullptr);
};

}  // namespace tavrinox
