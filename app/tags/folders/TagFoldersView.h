#pragma once

#include <QWidget>
#include <optional>
#include <vector>

#include "db/Folder.h"
#include "tags/folders/TagFoldersViewState.h"

class QVBoxLayout;

namespace tavrinox {

class FolderManager;
class TagAddFolderView;
class TransparentTextField;

// The picker's search field, bound both ways to the search text of the
// picker's state: typing into it switches between the first screen and the
// search screen. Return does nothing. Dimmed while not being edited.
class FolderSearchField : public QWidget {
public:
    FolderSearchField(TagFolderPickerModel& state, QWidget* parent);

    // Shows the state's search text (empty outside the search screen).
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TagFolderPickerModel& state_;
    TransparentTextField* field_;
    QWidget* box_;
};

// One folder's screen: the path bar, "Parent folder" (when the parent is
// loaded), "File here", the subfolders and, while the tree may grow below
// it, `addRow`.
class TagFolderView : public QWidget {
public:
    TagFolderView(TagFolderPickerModel& state, const mnemix::Folder& folder,
                  const std::vector<mnemix::Folder>& path, const std::optional<mnemix::Folder>& parentFolder,
                  TagAddFolderView* addRow, QWidget* parent);
};

// The folder picker of the tagging popover: the first screen (search field,
// "Last used folders", "All folders", the add row), the search screen and
// one folder's screen; a chosen folder goes to `action`. Its screens are
// redrawn whenever the state or the manager's lists change.
class TagFoldersView : public QWidget {
public:
    TagFoldersView(FolderManager& folders, TagFolderPickerModel::Action action, QWidget* parent = nullptr);

    TagFolderPickerModel& state() { return state_; }

private:
    void rebuild();
    QWidget* initialScreen();
    QWidget* searchScreen(const QString& text);

    TagFolderPickerModel state_;
    FolderSearchField* searchField_;
    // Kept across redraws, so an open field and its name stay.
    TagAddFolderView* topAddRow_;
    TagAddFolderView* folderAddRow_;
    QVBoxLayout* layout_;
    QWidget* screen_ = nullptr;
};

}  // namespace tavrinox
