#include "tags/browser/TagBrowserNewFolder.h"

#include "tags/folders/FolderManager.h"

namespace tavrinox {

TagBrowserNewFolder::TagBrowserNewFolder(std::function<void(const mnemix::Folder&)> panelState,
                                         std::optional<mnemix::Folder> parent, QWidget* parentWidget)
    : TagAddFolderView(FolderManager::shared(), std::move(panelState), parentWidget),
      disabled(!FolderManager::shared().canAddSubfolder(parent)) {
    setObjectName(QStringLiteral("TagBrowserNewFolder"));
    setParentFolder(parent);
    // The button cannot open the name field.
    setEnabled(!disabled);
}

}  // namespace tavrinox
