#pragma once

#include <QStackedWidget>
#include <optional>
#include <string>

#include "db/Folder.h"
#include "tags/capture/TaggingKind.h"
#include "tags/popover/TagActionController.h"
#include "tags/popover/TagFolderController.h"
#include "tags/popover/TagTypeController.h"

namespace tavrinox {

class TagCreationController;

// Makes or abandons the tag once the user saves or cancels.
class TagCreationControllerDelegate {
public:
    virtual ~TagCreationControllerDelegate() = default;
    virtual void tagCreationControllerDidCancel(TagCreationController* controller) = 0;
    virtual void tagCreationControllerDidSave(TagCreationController* controller) = 0;
};

// The tagging popover's content: the action page, the type list and the
// folder page in fixed tabs. It holds the kind, the folder and (through
// the action page) the note until its delegate reads them on save.
class TagCreationController : public QStackedWidget,
                              public TagActionControllerDelegate,
                              public TagTypeControllerDelegate,
                              public TagFolderControllerDelegate {
public:
    static constexpr int actionTab = 0;
    static constexpr int typeListTab = 1;
    static constexpr int folderTab = 2;

    explicit TagCreationController(QWidget* parent = nullptr);

    TagCreationControllerDelegate* delegate = nullptr;  // not owned
    TaggingKind actionKind = TaggingKind::tag;
    std::optional<mnemix::Folder> folder;

    // Tab 0, whose kind the creators set along with `actionKind`.
    TagActionController* actionController() const { return action_; }

    // The note without blanks and line breaks at either end.
    std::string noteText() const;
    // Shows `folder` on the action page.
    void folderDidChange();

    // TagActionControllerDelegate
    void selectTag() override;
    void selectFolder() override;
    void save() override;
    void cancel() override;
    // TagTypeControllerDelegate
    void tagTypeDidChange(TagTypeController* controller) override;
    // Both the type list's and the folder page's.
    void back() override;
    // TagFolderControllerDelegate
    void folderChosen(const mnemix::Folder& folder) override;

private:
    TagActionController* action_;
    TagTypeController* types_;
    TagFolderController* folders_;
};

}  // namespace tavrinox
