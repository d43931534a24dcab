#include "tags/popover/TagActionController.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "tags/support/TaggingImages.h"
#include "ui/Buttons.h"
#include "ui/TextViews.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

struct ActionKindLook {
    const char* image;
    const char* label;
    const char* confirmation;
};

// None for the kinds the popover does not offer.
std::optional<ActionKindLook> kindLook(TaggingKind kind) {
    switch (kind) {
        case TaggingKind::tag:
            return ActionKindLook{"tagging_tag1", "Tag", "Marked as tagged"};
        case TaggingKind::like:
            return ActionKindLook{"tagging_like1", "Like", "Marked as liked"};
        case TaggingKind::interesting:
            return ActionKindLook{"tagging_interesting1", "Interesting", "Marked as interesting"};
        case TaggingKind::want:
            return ActionKindLook{"tagging_want1", "Want", "Marked as wanted"};
        case TaggingKind::todo:
            return ActionKindLook{"tagging_todo1", "Todo", "Marked as todo"};
        case TaggingKind::purchase:
            return ActionKindLook{"tagging_shopping1", "Purchase", "Marked as purchase"};
        case TaggingKind::followUp:
        case TaggingKind::setMarker:
        case TaggingKind::readLater:
            break;
    }
    return std::nullopt;
}

QLabel* actionPageImage(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFixedSize(32, 32);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(QPixmap::fromImage(taggingImage("tagging_tag1")));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QLabel* actionPageText(const char* name, const QString& text, double size, QFont::Weight weight,
                       QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(systemFont(size, weight));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// A row of the page that is one control: its labels let clicks through.
HandPointedButton* actionPageRow(const char* name, QWidget* parent) {
    auto* button = new HandPointedButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

}  // namespace

TagActionController::TagActionController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TagActionController"));

    auto* kindRow = actionPageRow("selectTag", this);
    actionImage = actionPageImage("actionImage", kindRow);
    actionLabel = actionPageText("actionLabel", QStringLiteral("Tag"), 14, QFont::DemiBold, kindRow);
    auto* chevron = actionPageText("selectTagChevron", QStringLiteral("\u203A"), 18, QFont::Normal, kindRow);
    auto* kindLayout = new QHBoxLayout(kindRow);
    kindLayout->setContentsMargins(0, 0, 0, 0);
    kindLayout->setSpacing(8);
    kindLayout->addWidget(actionImage);
    kindLayout->addWidget(actionLabel, 1);
    kindLayout->addWidget(chevron);
    kindRow->setMinimumHeight(36);
    connect(kindRow, &QAbstractButton::clicked, this, [this] { selectTagAction(); });

    noteField = new PlaceholderTextView(this);
    noteField->setObjectName(QStringLiteral("noteField"));
    // Tab and Shift-Tab leave it, as they leave a one-line field.
    noteField->setTabChangesFocus(true);
    noteField->setPlaceholder(QStringLiteral("Add note:"), systemFont(12, QFont::Medium),
                              namedColor("tagging-field-placeholder").value_or(Qt::gray));
    noteField->setFont(systemFont(12));
    noteField->setFrameShape(QFrame::NoFrame);
    noteField->setMinimumHeight(72);
    noteField->installEventFilter(this);

    auto* confirmRow = new QWidget(this);
    actionImage2 = actionPageImage("actionImage2", confirmRow);
    actionLabel2 =
        actionPageText("actionLabel2", QStringLiteral("Marked as tagged"), 12, QFont::Normal, confirmRow);
    auto* confirmLayout = new QHBoxLayout(confirmRow);
    confirmLayout->setContentsMargins(0, 0, 0, 0);
    confirmLayout->setSpacing(8);
    confirmLayout->addWidget(actionImage2);
    confirmLayout->addWidget(actionLabel2, 1);

    auto* folderRow = actionPageRow("selectFolder", this);
    folderLabel = actionPageText("folderLabel", QStringLiteral("No folder"), 12, QFont::Normal, folderRow);
    auto* folderLayout = new QHBoxLayout(folderRow);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    folderLayout->addWidget(folderLabel, 1);
    folderRow->setMinimumHeight(24);
    connect(folderRow, &QAbstractButton::clicked, this, [this] { selectFolderAction(); });

    auto* cancelButton = new RoundedButton(this);
    cancelButton->setObjectName(QStringLiteral("cancel"));
    cancelButton->setText(QStringLiteral("Cancel"));
    cancelButton->setBgColor(QColor(84, 84, 92));
    cancelButton->setMinimumSize(84, 28);
    connect(cancelButton, &QAbstractButton::clicked, this, [this] { cancelAction(); });
    auto* saveButton = new RoundedButton(this);
    saveButton->setObjectName(QStringLiteral("save"));
    saveButton->setText(QStringLiteral("Save"));
    saveButton->setBgColor(QColor(10, 132, 255));
    saveButton->setMinimumSize(84, 28);
    connect(saveButton, &QAbstractButton::clicked, this, [this] { saveAction(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    buttons->addWidget(saveButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);
    layout->addWidget(kindRow);
    layout->addWidget(noteField, 1);
    layout->addWidget(confirmRow);
    layout->addWidget(folderRow);
    layout->addLayout(buttons);
}

void TagActionController::updateForActionKind() {
    const auto look = kindLook(actionKind);
    if (!look) return;
    const QPixmap image = QPixmap::fromImage(taggingImage(look->image));
    actionImage->setPixmap(image);
    actionImage2->setPixmap(image);
    actionLabel->setText(QString::fromLatin1(look->label));
    actionLabel2->setText(QString::fromLatin1(look->confirmation));
}

void TagActionController::updateFolderLabel() {
    if (!folder) return;
    folderLabel->setText(QStringLiteral("File to ") + QString::fromStdString(folder->name));
}

void TagActionController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The note takes the keyboard at once.
    noteField->setFocus(Qt::OtherFocusReason);
}

void TagActionController::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        cancelAction();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TagActionController::eventFilter(QObject* watched, QEvent* event) {
    if (watched != noteField || event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
        cancelAction();
        return true;
    }
    // Return makes a new line of the note; it neither saves nor reaches a
    // default button.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        noteField->insertPlainText(QStringLiteral("\n"));
        return true;
    }
    return false;
}

void TagActionController::selectTagAction() {
    if (delegate) delegate->selectTag();
}

void TagActionController::selectFolderAction() {
    if (delegate) delegate->selectFolder();
}

void TagActionController::saveAction() {
    if (delegate) delegate->save();
}

void TagActionController::cancelAction() {
    if (delegate) delegate->cancel();
}

}  // namespace tavrinox
