#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "db/Folder.h"

namespace tavrinox {

class FolderManager;

// Which screen of the tag folder picker is shown.
struct TagFoldersViewState {
    enum class Kind {
        search,  // `text` (never empty) is in the search field; its hits are listed
        folder,  // `folder` is shown with its path, subfolders and commands
        select,  // `folder` was chosen; lasts until the next turn of the main loop
        initial  // the search field, the last-used and the top-level folders
    };

    Kind kind = Kind::initial;
    QString text;
    std::optional<mnemix::Folder> folder;

    static TagFoldersViewState initialState() { return {}; }
    // An empty text gives the initial state; any other (blanks too) search.
    static TagFoldersViewState searchState(const QString& text);
    static TagFoldersViewState folderState(const mnemix::Folder& folder);
    static TagFoldersViewState selectState(const mnemix::Folder& folder);

    // The search field's text: that of `search`, empty in every other state.
    QString searchText() const { return kind == Kind::search ? text : QString(); }

    // Same kind, text and folder (by id, parent, name and date).
    bool operator==(const TagFoldersViewState& other) const;
};

// The state the picker's screens share and change. Entering `initial`
// reloads the folders; entering `select` hands the folder to the action at
// once, then on the next turn records it as last used and goes back to
// `initial`. Main thread only.
class TagFolderPickerModel : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void(const mnemix::Folder&)>;

    TagFolderPickerModel(FolderManager& folders, Action action, QObject* parent = nullptr);

    FolderManager& folders() const { return folders_; }
    const TagFoldersViewState& state() const { return state_; }
    void setState(TagFoldersViewState state);

    // The search field's two-way binding.
    QString searchText() const { return state_.searchText(); }
    void setSearchText(const QString& text);

    // The rows of each screen.
    void chooseRecent(const mnemix::Folder& folder);  // select
    void openFolder(
        const mnemix::Folder& folder);  // folder (top-level row, search hit, subfolder, path item, parent)
    void fileHere();                    // select the shown folder
    void folderCreated(const std::optional<mnemix::Folder>& folder);  // folder, when one was made

    // The folder page is about to appear: back to the first screen.
    void pageWillAppear();
    // The folder page's back button: true when it stayed on the page (a
    // folder was shown and the first screen is back), false when the page
    // should be left.
    bool back();

    // Whether the add row is offered on the current folder screen (or, on
    // the first screen, at the top level).
    bool canAddFolderHere() const;

signals:
    void stateChanged();

private:
    FolderManager& folders_;
    Action action_;
    TagFoldersViewState state_;
};

}  // namespace tavrinox
