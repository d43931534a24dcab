#pragma once

#include "tags/browser/TagBrowserState.h"
#include "tags/folders/TagFolderRows.h"

namespace tavrinox {

// One row of the tag browser's folder list: "All", "Unsorted" or a folder.
// A click shows that entry's tags. Lit while hovered, while it is the
// browser's folder, and on the top-level folder above the browser's folder.
class TagBrowserFolderItem : public FolderHighlightRow {
public:
    static constexpr int rowHeight = 54;

    // `expanded`: its subfolders are listed under it (the open icon);
    // `indent`: a subfolder, set further in.
    TagBrowserFolderItem(BrowserFolderState state, TagBrowserState& browser, bool expanded, bool indent,
                         QWidget* parent);

    bool isHighlighted() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BrowserFolderState state_;
    TagBrowserState& browser_;
};

}  // namespace tavrinox
