#include "tags/folders/TagFoldersViewState.h"

#include <QPointer>

#include "common/MainThread.h"
#include "tags/folders/FolderManager.h"

namespace tavrinox {

TagFoldersViewState TagFoldersViewState::searchState(const QString& text) {
    if (text.isEmpty()) return initialState();
    TagFoldersViewState state;
    state.kind = Kind::search;
    state.text = text;
    return state;
}

TagFoldersViewState TagFoldersViewState::folderState(const mnemix::Folder& folder) {
    TagFoldersViewState state;
    state.kind = Kind::folder;
    state.folder = folder;
    return state;
}

TagFoldersViewState TagFoldersViewState::selectState(const mnemix::Folder& folder) {
    TagFoldersViewState state;
    state.kind = Kind::select;
    state.folder = folder;
    return state;
}

bool TagFoldersViewState::operator==(const TagFoldersViewState& other) const {
    return kind == other.kind && text == other.text && folder == other.folder;
}

TagFolderPickerModel::TagFolderPickerModel(FolderManager& folders, Action action, QObject* parent)
    : QObject(parent), folders_(folders), action_(std::move(action)) {}

void TagFolderPickerModel::setState(TagFoldersViewState state) {
    state_ = std::move(state);
    emit stateChanged();
    switch (state_.kind) {
        case TagFoldersViewState::Kind::initial:
            folders_.reload();
            break;
        case TagFoldersViewState::Kind::select: {
            const mnemix::Folder chosen = *state_.folder;
            if (action_) action_(chosen);
            mnemix::runOnMain([self = QPointer<TagFolderPickerModel>(this), chosen] {
                if (!self) return;
                self->folders_.addLastUsed(chosen);
                self->setState(TagFoldersViewState::initialState());
            });
            break;
        }
        case TagFoldersViewState::Kind::search:
        case TagFoldersViewState::Kind::folder:
            break;
    }
}

void TagFolderPickerModel::setSearchText(const QString& text) {
    setState(TagFoldersViewState::searchState(text));
}

void TagFolderPickerModel::chooseRecent(const mnemix::Folder& folder) {
    setState(TagFoldersViewState::selectState(folder));
}

void TagFolderPickerModel::openFolder(const mnemix::Folder& folder) {
    setState(TagFoldersViewState::folderState(folder));
}

void TagFolderPickerModel::fileHere() {
    if (state_.kind == TagFoldersViewState::Kind::folder)
        setState(TagFoldersViewState::selectState(*state_.folder));
}

void TagFolderPickerModel::folderCreated(const std::optional<mnemix::Folder>& folder) {
    if (folder) openFolder(*folder);
}

void TagFolderPickerModel::pageWillAppear() {
    setState(TagFoldersViewState::initialState());
}

bool TagFolderPickerModel::back() {
    if (state_.kind != TagFoldersViewState::Kind::folder) return false;
    setState(TagFoldersViewState::initialState());
    return true;
}

bool TagFolderPickerModel::canAddFolderHere() const {
    switch (state_.kind) {
        case TagFoldersViewState::Kind::initial:
            return folders_.canAddSubfolder(std::nullopt);
        case TagFoldersViewState::Kind::folder:
            return folders_.canAddSubfolder(state_.folder);
        case TagFoldersViewState::Kind::search:
        case TagFoldersViewState::Kind::select:
            break;
    }
    return false;
}

}  // namespace tavrinox
