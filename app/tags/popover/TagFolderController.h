#pragma once

#include <QWidget>

#include "db/Folder.h"

namespace tavrinox {

class FolderManager;
class TagFoldersView;

// What the folder page asks of the form that owns it.
class TagFolderControllerDelegate {
public:
    virtual ~TagFolderControllerDelegate() = default;
    // Takes the picked folder as the tag's and shows the action page.
    virtual void folderChosen(const mnemix::Folder& folder) = 0;
    // Shows the action page.
    virtual void back() = 0;
};

// The tagging popover's folder page: the folder picker under a back button.
// It opens on the folder list every time; back from inside a folder returns
// to that list, back from anywhere else leaves the page.
class TagFolderController : public QWidget {
public:
    explicit TagFolderController(FolderManager& folders, QWidget* parent = nullptr);

    TagFolderControllerDelegate* delegate = nullptr;  // not owned

    // The picker's action.
    void folderSelected(const mnemix::Folder& folder);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void backAction();

    TagFoldersView* foldersView_;
};

}  // namespace tavrinox
