#include "tags/popover/TagCreationController.h"

#include "tags/folders/FolderManager.h"
#include "tags/support/TaggingImages.h"
#include "ui/TextViews.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

// The options of the type list; each id is its kind's raw value.
std::vector<TagOption> tagOptions() {
    struct Row {
        TaggingKind kind;
        const char* title;
        const char* image;
    };
    constexpr Row rows[] = {
        {TaggingKind::tag, "Tag", "tagging_tag1"},
        {TaggingKind::like, "Like", "tagging_like1"},
        {TaggingKind::interesting, "Interesting", "tagging_interesting1"},
        {TaggingKind::want, "Want", "tagging_want1"},
        {TaggingKind::todo, "Todo", "tagging_todo1"},
        {TaggingKind::purchase, "Purchase", "tagging_shopping1"},
    };
    std::vector<TagOption> options;
    for (const Row& row : rows)
        options.push_back({rawValue(row.kind), QString::fromLatin1(row.title), taggingImage(row.image)});
    return options;
}

}  // namespace

TagCreationController::TagCreationController(QWidget* parent)
    : QStackedWidget(parent),
      action_(new TagActionController(this)),
      types_(new TagTypeController(this)),
      folders_(new TagFolderController(FolderManager::shared(), this)) {
    setObjectName(QStringLiteral("TagCreationController"));
    applyAppearance(this, Appearance::dark);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, popoverBackground());
    setPalette(palette);
    setAutoFillBackground(true);
    addWidget(action_);
    addWidget(types_);
    addWidget(folders_);
    // The six 48-point rows of the type list fit without scrolling.
    setFixedSize(320, 360);
    action_->delegate = this;
    types_->delegate = this;
    folders_->delegate = this;
    types_->items = tagOptions();
    types_->reloadData();
    setCurrentIndex(actionTab);
}

std::string TagCreationController::noteText() const {
    return action_->noteField->toPlainText().trimmed().toStdString();
}

void TagCreationController::folderDidChange() {
    action_->folder = folder;
    action_->updateFolderLabel();
}

void TagCreationController::selectTag() {
    setCurrentIndex(typeListTab);
    types_->selectedId = rawValue(actionKind);
    // The kinds the list does not offer select no row.
    types_->updateSelection();
}

void TagCreationController::selectFolder() {
    setCurrentIndex(folderTab);
}

void TagCreationController::save() {
    if (delegate) delegate->tagCreationControllerDidSave(this);
}

void TagCreationController::cancel() {
    if (delegate) delegate->tagCreationControllerDidCancel(this);
}

void TagCreationController::tagTypeDidChange(TagTypeController* controller) {
    if (const auto kind = taggingKindFromRawValue(controller->selectedId)) {
        actionKind = *kind;
        action_->actionKind = *kind;
        action_->updateForActionKind();
    }
    setCurrentIndex(actionTab);
}

void TagCreationController::back() {
    setCurrentIndex(actionTab);
}

void TagCreationController::folderChosen(const mnemix::Folder& chosen) {
    folder = chosen;
    folderDidChange();
    setCurrentIndex(actionTab);
}

}  // namespace tavrinox
