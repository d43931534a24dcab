#include "tags/popover/TagFolderController.h"

#include <QShowEvent>
#include <QVBoxLayout>

#include "tags/folders/TagFoldersView.h"
#include "ui/Buttons.h"
#include "ui/Theme.h"

namespace tavrinox {

TagFolderController::TagFolderController(FolderManager& folders, QWidget* parent)
    : QWidget(parent),
      foldersView_(new TagFoldersView(
          folders, [this](const mnemix::Folder& folder) { folderSelected(folder); }, this)) {
    setObjectName(QStringLiteral("TagFolderController"));
    auto* backButton = new CleanClickableButton(this);
    backButton->setObjectName(QStringLiteral("folderBack"));
    backButton->setTitle(QStringLiteral("\u2039 Back"));
    backButton->setTextFont(systemFont(12, QFont::Medium));
    backButton->awakeFromNib();
    connect(backButton, &QAbstractButton::clicked, this, [this] { backAction(); });

    auto* top = new QHBoxLayout;
    top->setContentsMargins(12, 10, 12, 4);
    top->addWidget(backButton);
    top->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(top);
    layout->addWidget(foldersView_, 1);
}

void TagFolderController::folderSelected(const mnemix::Folder& folder) {
    if (delegate) delegate->folderChosen(folder);
}

void TagFolderController::showEvent(QShowEvent* event) {
    // Whatever was browsed last time, the page opens on the folder list (a
    // window coming back from the window manager is no new appearance).
    if (!event->spontaneous()) foldersView_->state().pageWillAppear();
    QWidget::showEvent(event);
}

void TagFolderController::backAction() {
    if (foldersView_->state().back()) return;
    if (delegate) delegate->back();
}

}  // namespace tavrinox
