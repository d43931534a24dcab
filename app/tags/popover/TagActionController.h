#pragma once

#include <QWidget>
#include <optional>

#include "db/Folder.h"
#include "tags/capture/TaggingKind.h"

class QLabel;

namespace tavrinox {

class PlaceholderTextView;

// What the action page asks of its owner, the tag creation controller.
class TagActionControllerDelegate {
public:
    virtual ~TagActionControllerDelegate() = default;
    // Shows the type list with the current kind selected.
    virtual void selectTag() = 0;
    // Shows the folder page.
    virtual void selectFolder() = 0;
    virtual void save() = 0;
    virtual void cancel() = 0;
};

// The first page of the tagging popover: the kind about to be made, the
// note, the folder, save and cancel. It stores nothing itself; its
// delegate reads the choices back.
class TagActionController : public QWidget {
public:
    explicit TagActionController(QWidget* parent = nullptr);

    QLabel* actionImage = nullptr;
    QLabel* actionLabel = nullptr;
    PlaceholderTextView* noteField = nullptr;
    QLabel* actionImage2 = nullptr;
    QLabel* actionLabel2 = nullptr;
    QLabel* folderLabel = nullptr;
    TagActionControllerDelegate* delegate = nullptr;  // not owned
    TaggingKind actionKind = TaggingKind::tag;
    std::optional<mnemix::Folder> folder;

    // Shows `actionKind`'s icon and labels; the kinds the popover does not
    // offer leave the page as it was.
    void updateForActionKind();
    // "File to " and the folder's name; no folder leaves the label as it is.
    void updateFolderLabel();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void selectTagAction();
    void selectFolderAction();
    void saveAction();
    void cancelAction();
};

}  // namespace tavrinox
