#include "tags/folders/TagFoldersView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "tags/folders/FolderManager.h"
#include "tags/folders/TagAddFolderView.h"
#include "tags/folders/TagFolderRows.h"
#include "tags/support/TaggingImages.h"
#include "ui/TextFields.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

using Kind = TagFoldersViewState::Kind;

QLabel* sectionTitle(const char* objectName, const QString& title, QWidget* parent) {
    auto* label = new QLabel(title, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setFont(systemFont(14, QFont::Medium));
    label->setContentsMargins(16, 0, 16, 0);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    return label;
}

// A screen's layout: the scrolling list, then room for a row below it.
QVBoxLayout* listAboveRow(QWidget* screen, QVBoxLayout*& column) {
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(scrollingColumn(screen, column), 1);
    return layout;
}

FolderItem* folderRow(const char* objectName, const mnemix::Folder& folder, const char* hoverImage,
                      QWidget* parent) {
    auto* row = new FolderItem(folder, hoverImage, parent);
    row->setObjectName(QString::fromLatin1(objectName));
    return row;
}

}  // namespace

FolderSearchField::FolderSearchField(TagFolderPickerModel& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("FolderSearchField"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 6, 16, 6);
    box_ = new QWidget(this);
    box_->setFixedHeight(40);
    auto* row = new QHBoxLayout(box_);
    row->setContentsMargins(10, 0, 10, 0);
    auto* icon = new QLabel(box_);
    icon->setPixmap(QPixmap::fromImage(taggingImage("tagging_folder")));
    TransparentTextField::Configuration configuration;
    configuration.placeholder = QCoreApplication::translate("FolderSearchField", "Search folders");
    configuration.font = systemFont(12, QFont::Medium);
    field_ = new TransparentTextField(std::move(configuration), box_);
    field_->setObjectName(QStringLiteral("searchText"));
    field_->installEventFilter(this);
    row->addWidget(icon);
    row->addWidget(field_, 1);
    outer->addWidget(box_);
    auto* dim = new QGraphicsOpacityEffect(this);
    dim->setOpacity(0.6);
    setGraphicsEffect(dim);
    connect(field_, &QLineEdit::textEdited, this,
            [this](const QString& text) { state_.setSearchText(text); });
}

void FolderSearchField::refresh() {
    // An equal text is left alone, so the caret stays where it is.
    if (field_->text() != state_.searchText()) field_->setText(state_.searchText());
}

bool FolderSearchField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        static_cast<QGraphicsOpacityEffect*>(graphicsEffect())
            ->setOpacity(event->type() == QEvent::FocusIn ? 1.0 : 0.6);
    return QWidget::eventFilter(watched, event);
}

void FolderSearchField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(box_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(shape, QColor(71, 71, 82));
    painter.setPen(QPen(Qt::white, 1));
    painter.drawPath(shape);
}

TagFolderView::TagFolderView(TagFolderPickerModel& state, const mnemix::Folder& folder,
                             const std::vector<mnemix::Folder>& path,
                             const std::optional<mnemix::Folder>& parentFolder, TagAddFolderView* addRow,
                             QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("TagFolderView"));
    QVBoxLayout* column = nullptr;
    QVBoxLayout* layout = listAboveRow(this, column);
    QWidget* rows = column->parentWidget();
    column->addWidget(new TagFolderPathView(
        path, [&state](const mnemix::Folder& folder) { state.openFolder(folder); }, rows));
    if (parentFolder) {
        auto* up = new FolderAction("tagging_folder_parent", QStringLiteral("Parent folder"), rows);
        up->setObjectName(QStringLiteral("parentFolder"));
        connect(up, &QAbstractButton::clicked, this, [&state, p = *parentFolder] { state.openFolder(p); });
        column->addWidget(up);
    }
    auto* here = new FolderAction("tagging_folder_here", QStringLiteral("File here"), rows);
    here->setObjectName(QStringLiteral("fileHere"));
    connect(here, &QAbstractButton::clicked, this, [&state] { state.fileHere(); });
    column->addWidget(here);
    for (const mnemix::Folder& sub : state.folders().allFolders()) {
        if (sub.parentId != folder.id) continue;
        auto* row = folderRow("subfolderItem", sub, "", rows);
        connect(row, &QAbstractButton::clicked, this, [&state, sub] { state.openFolder(sub); });
        column->addWidget(row);
    }
    column->addStretch(1);
    // The tree made here stays three levels deep.
    if (state.folders().canAddSubfolder(folder)) {
        addRow->setParentFolder(folder);
        addRow->setParent(this);
        layout->addWidget(addRow);
        addRow->show();
    }
}

TagFoldersView::TagFoldersView(FolderManager& folders, TagFolderPickerModel::Action action, QWidget* parent)
    : QWidget(parent),
      state_(folders, std::move(action)),
      searchField_(new FolderSearchField(state_, this)),
      topAddRow_(new TagAddFolderView(state_, this)),
      folderAddRow_(new TagAddFolderView(state_, this)),
      layout_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("TagFoldersView"));
    topAddRow_->setObjectName(QStringLiteral("topAddFolder"));
    folderAddRow_->setObjectName(QStringLiteral("folderAddFolder"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addWidget(searchField_);
    connect(&state_, &TagFolderPickerModel::stateChanged, this, [this] { rebuild(); });
    connect(&folders, &FolderManager::foldersChanged, this, [this] { rebuild(); });
    connect(&folders, &FolderManager::recentFoldersChanged, this, [this] { rebuild(); });
    connect(&folders, &FolderManager::topFoldersChanged, this, [this] { rebuild(); });
    rebuild();
}

void TagFoldersView::rebuild() {
    // The kept rows leave the old screen before it goes (and get the
    // keyboard back after); the old screen goes later, since a click of one
    // of its rows may have led here.
    QPointer<QWidget> typing = QApplication::focusWidget();
    if (typing && !topAddRow_->isAncestorOf(typing) && !folderAddRow_->isAncestorOf(typing)) typing = nullptr;
    for (TagAddFolderView* row : {topAddRow_, folderAddRow_}) {
        row->hide();
        row->setParent(this);
    }
    if (screen_) {
        layout_->removeWidget(screen_);
        screen_->hide();
        screen_->deleteLater();
        screen_ = nullptr;
    }
    const TagFoldersViewState& shown = state_.state();
    searchField_->setVisible(shown.kind == Kind::initial || shown.kind == Kind::search);
    searchField_->refresh();
    switch (shown.kind) {
        case Kind::initial:
            screen_ = initialScreen();
            break;
        case Kind::search:
            screen_ = searchScreen(shown.text);
            break;
        case Kind::folder: {
            const FolderManager& folders = state_.folders();
            screen_ = new TagFolderView(state_, *shown.folder, folders.path(*shown.folder),
                                        folders.parent(*shown.folder), folderAddRow_, this);
            break;
        }
        case Kind::select:
            screen_ = new QWidget(this);
            screen_->setObjectName(QStringLiteral("selectScreen"));
            break;
    }
    layout_->addWidget(screen_, 1);
    screen_->show();
    if (typing && typing->isVisible()) typing->setFocus(Qt::OtherFocusReason);
}

QWidget* TagFoldersView::initialScreen() {
    auto* screen = new QWidget(this);
    screen->setObjectName(QStringLiteral("initialScreen"));
    QVBoxLayout* column = nullptr;
    QVBoxLayout* layout = listAboveRow(screen, column);
    QWidget* rows = column->parentWidget();
    const FolderManager& folders = state_.folders();
    if (!folders.recentFolders().empty()) {
        column->addWidget(sectionTitle("lastUsedTitle", QStringLiteral("Last used folders"), rows));
        for (const mnemix::Folder& folder : folders.recentFolders()) {
            auto* row = folderRow("recentFolderItem", folder, "tagging_folder_here", rows);
            connect(row, &QAbstractButton::clicked, this, [this, folder] { state_.chooseRecent(folder); });
            column->addWidget(row);
        }
    }
    column->addWidget(sectionTitle("allFoldersTitle", QStringLiteral("All folders"), rows));
    for (const mnemix::Folder& folder : folders.topFolders()) {
        auto* row = folderRow("topFolderItem", folder, "", rows);
        connect(row, &QAbstractButton::clicked, this, [this, folder] { state_.openFolder(folder); });
        column->addWidget(row);
    }
    column->addStretch(1);
    topAddRow_->setParentFolder(std::nullopt);
    topAddRow_->setParent(screen);
    layout->addWidget(topAddRow_);
    topAddRow_->show();
    return screen;
}

QWidget* TagFoldersView::searchScreen(const QString& text) {
    QVBoxLayout* column = nullptr;
    QScrollArea* screen = scrollingColumn(this, column);
    screen->setObjectName(QStringLiteral("searchScreen"));
    QWidget* rows = column->parentWidget();
    const FolderManager& folders = state_.folders();
    for (const mnemix::Folder& folder : folders.search(text)) {
        auto* row = new SearchFolderItem(folder, folders.pathNames(folder), rows);
        connect(row, &QAbstractButton::clicked, this, [this, folder] { state_.openFolder(folder); });
        column->addWidget(row);
    }
    column->addStretch(1);
    return screen;
}

}  // namespace tavrinox
