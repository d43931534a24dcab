#pragma once

#include <functional>
#include <optional>

#include "db/Folder.h"
#include "tags/folders/TagAddFolderView.h"

namespace tavrinox {

// The last row of the tag browser's folder list: makes a folder at the top
// level (no parent) or inside the opened folder, and once the recorder
// stored it sets the browser's folder selection to it. Disabled under a
// folder whose chain from the top already holds three folders, so the tree
// stays three levels deep.
class TagBrowserNewFolder : public TagAddFolderView {
public:
    // `panelState` sets the tag browser's folder selection to a folder.
    TagBrowserNewFolder(std::function<void(const mnemix::Folder&)> panelState,
                        std::optional<mnemix::Folder> parent, QWidget* parentWidget = nullptr);

    // Fixed when the row is made, from the folders loaded then.
    const bool disabled;
};

}  // namespace tavrinox
