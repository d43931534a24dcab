#include "tags/folders/TagAddFolderView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "tags/folders/FolderManager.h"
#include "tags/folders/TagFoldersViewState.h"
#include "tags/support/TaggingImages.h"
#include "ui/Buttons.h"
#include "ui/TextFields.h"
#include "ui/Theme.h"

namespace tavrinox {

TagAddFolderView::TagAddFolderView(TagFolderPickerModel& state, QWidget* parent)
    : TagAddFolderView(
          state.folders(), [&state](const mnemix::Folder& folder) { state.folderCreated(folder); }, parent) {}

TagAddFolderView::TagAddFolderView(FolderManager& folders, std::function<void(const mnemix::Folder&)> created,
                                   QWidget* parent)
    : QWidget(parent), folders_(folders), created_(std::move(created)) {
    setObjectName(QStringLiteral("TagAddFolderView"));
    // Light ink on the dark fill, whatever the host's appearance.
    applyAppearance(this, Appearance::dark);
    setFixedHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    forms_ = new QStackedLayout(this);

    button_ = new PaintedButton(this);
    button_->setObjectName(QStringLiteral("createFolder"));
    button_->setFocusPolicy(Qt::TabFocus);
    auto* label = new QHBoxLayout(button_);
    auto* image = new QLabel(button_);
    image->setPixmap(QPixmap::fromImage(taggingImage("tagging_folder_add")));
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* title = new QLabel(QStringLiteral("Create Folder"), button_);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->addStretch(1);
    label->addWidget(image);
    label->addWidget(title);
    label->addStretch(1);
    connect(button_, &QAbstractButton::clicked, this, [this] { setAddFolder(true); });
    forms_->addWidget(button_);

    auto* fieldRow = new QWidget(this);
    // The message goes under the name, inside the row's 48 points.
    auto* fieldLayout = new QVBoxLayout(fieldRow);
    fieldLayout->setContentsMargins(16, 4, 16, 4);
    fieldLayout->setSpacing(0);
    TransparentTextField::Configuration field;
    field.placeholder = QStringLiteral("Folder name");
    field.font = systemFont(12, QFont::Medium);
    field.onCommit = [this] { commit(); };
    field_ = new TransparentTextField(std::move(field), fieldRow);
    field_->setObjectName(QStringLiteral("folderName"));
    message_ = new TailTruncatingLabel(fieldRow);
    message_->setObjectName(QStringLiteral("folderNameMessage"));
    message_->setFont(systemFont(11));
    QPalette palette = message_->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 120, 110));
    message_->setPalette(palette);
    message_->hide();
    fieldLayout->addWidget(field_, 1);
    fieldLayout->addWidget(message_);
    // A changed name is a new attempt: its message goes.
    connect(field_, &QLineEdit::textEdited, message_, &QLabel::hide);
    forms_->addWidget(fieldRow);
}

void TagAddFolderView::setParentFolder(const std::optional<mnemix::Folder>& folder) {
    parent_ = folder;
}

void TagAddFolderView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), QColor(38, 38, 48));
}

void TagAddFolderView::setAddFolder(bool open) {
    forms_->setCurrentIndex(open ? 1 : 0);
    if (open) field_->setFocus(Qt::OtherFocusReason);
}

void TagAddFolderView::commit() {
    // The manager trims the name and decides; the field keeps it as typed.
    const QString name = field_->text();
    message_->hide();
    setAddFolder(false);
    QPointer<TagAddFolderView> self(this);
    folders_.createFolder(
        name, parent_,
        [self](std::optional<mnemix::Folder> folder, std::optional<FolderCreationError> error) {
            if (!self) return;
            if (folder) {
                if (self->created_) self->created_(*folder);
                return;
            }
            if (!error) return;
            self->message_->setText(FolderManager::failureText(*error));
            self->message_->show();
            self->setAddFolder(true);
        });
}

}  // namespace tavrinox
