#include "tags/browser/folders/TagBrowserView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <vector>

#include "tags/browser/TagBrowserNewFolder.h"
#include "tags/browser/TagBrowserState.h"
#include "tags/browser/folders/TagBrowserFolderItem.h"
#include "tags/folders/FolderManager.h"
#include "tags/folders/TagFolderRows.h"
#include "ui/StackViews.h"

namespace tavrinox {

namespace {

const QColor folderListFill(51, 51, 63);
const QColor subtreeFill(71, 71, 82);
const QColor folderDividerTint(196, 196, 196, 51);  // grey 196 at 0.2
// 24 above the scrolled list, 80 above its first row.
constexpr int firstRowTop = 24 + 80;

QWidget* filledFolderColumn(const char* objectName, const QColor& fill, QWidget* parent) {
    auto* column = new QWidget(parent);
    column->setObjectName(QString::fromLatin1(objectName));
    column->setFixedWidth(TagBrowserView::columnWidth);
    QPalette palette = column->palette();
    palette.setColor(QPalette::Window, fill);
    column->setPalette(palette);
    column->setAutoFillBackground(true);
    return column;
}

// The column's scrolled rows, from 104 below its top; returns the stack the
// rows go into. The column's layout keeps room under it for a new-folder row.
QVBoxLayout* rowsOfColumn(QWidget* column, QVBoxLayout*& columnLayout) {
    columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    QVBoxLayout* scrolled = nullptr;
    columnLayout->addWidget(scrollingColumn(column, scrolled), 1);
    scrolled->setContentsMargins(0, firstRowTop, 0, 0);
    auto* rows = new QWidget(scrolled->parentWidget());
    rows->setObjectName(QStringLiteral("folderRows"));
    auto* stack = new QVBoxLayout(rows);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    scrolled->addWidget(rows);
    scrolled->addStretch(1);
    return stack;
}

}  // namespace

FolderItemDivider::FolderItemDivider(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FolderItemDivider"));
    setFixedHeight(1);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FolderItemDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), folderDividerTint);
}

TagBrowserView::TagBrowserView(FolderManager& folders, TagBrowserState& state, QWidget* content,
                               QWidget* parent)
    : QWidget(parent), folders_(folders), state_(state) {
    setObjectName(QStringLiteral("TagBrowserView"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QWidget* folderList = filledFolderColumn("folderList", folderListFill, this);
    QVBoxLayout* folderListLayout = nullptr;
    folderRows_ = rowsOfColumn(folderList, folderListLayout);
    folderListLayout->addWidget(new TagBrowserNewFolder(
        [&state](const mnemix::Folder& folder) {
            state.setFolderState(BrowserFolderState::inFolder(folder));
        },
        std::nullopt, folderList));
    layout->addWidget(folderList);

    subtree_ = filledFolderColumn("subtree", subtreeFill, this);
    subtreeRows_ = rowsOfColumn(subtree_, subtreeLayout_);
    layout->addWidget(subtree_);

    if (content) {
        content->setParent(this);
        layout->addWidget(content, 1);
    } else {
        layout->addStretch(1);
    }

    connect(&state_, &TagBrowserState::folderStateChanged, this, [this] { fillSubtree(); });
    connect(&folders_, &FolderManager::foldersChanged, this, [this] {
        // The chosen folder renamed: the header shows its new name.
        const BrowserFolderState& chosen = state_.folderState();
        if (chosen.scope == BrowserFolderState::Scope::folder && chosen.folder) {
            const auto map = folders_.foldersMap();
            if (auto now = map.find(chosen.folder->id); now != map.end())
                state_.setFolderState(BrowserFolderState::inFolder(now->second));
        }
        evaluate();
    });
    connect(&folders_, &FolderManager::topFoldersChanged, this, [this] { fillFolderList(); });
    evaluate();
}

void TagBrowserView::evaluate() {
    fillFolderList();
    fillSubtree();
}

void TagBrowserView::fillFolderList() {
    QWidget* rows = folderRows_->parentWidget();
    std::vector<QWidget*> views;
    const auto addRow = [&](BrowserFolderState state) {
        views.push_back(new TagBrowserFolderItem(std::move(state), state_, false, false, rows));
        views.push_back(new FolderItemDivider(rows));
    };
    addRow(BrowserFolderState::all());
    addRow(BrowserFolderState::unsorted());
    for (const mnemix::Folder& folder : folders_.topFolders()) addRow(BrowserFolderState::inFolder(folder));
    replaceArrangedSubviews(*folderRows_, views);
}

void TagBrowserView::fillSubtree() {
    const BrowserFolderState& choice = state_.folderState();
    if (choice.scope != BrowserFolderState::Scope::folder || !choice.folder) {
        subtree_->hide();
        replaceArrangedSubviews(*subtreeRows_, {});
        return;
    }
    const mnemix::Folder& opened = *choice.folder;
    const std::vector<mnemix::Folder> path = choice.folderPath(folders_);
    const QUuid root = path.empty() ? opened.id : path.front().id;
    QWidget* rows = subtreeRows_->parentWidget();
    std::vector<QWidget*> views;
    const auto childrenOf = [this](const QUuid& id) {
        std::vector<mnemix::Folder> children;
        for (const mnemix::Folder& folder : folders_.allFolders())
            if (folder.parentId == id) children.push_back(folder);
        return children;
    };
    for (const mnemix::Folder& child : childrenOf(root)) {
        views.push_back(
            new TagBrowserFolderItem(BrowserFolderState::inFolder(child), state_, true, false, rows));
        views.push_back(new FolderItemDivider(rows));
        for (const mnemix::Folder& grandchild : childrenOf(child.id)) {
            views.push_back(new TagBrowserFolderItem(BrowserFolderState::inFolder(grandchild), state_, false,
                                                     true, rows));
            views.push_back(new FolderItemDivider(rows));
        }
    }
    replaceArrangedSubviews(*subtreeRows_, views);
    // The new-folder row fixes its parent and its nesting rule when made.
    if (!subtreeNewFolder_ || subtreeParent_ != opened.id) {
        if (subtreeNewFolder_) {
            subtreeNewFolder_->hide();
            subtreeNewFolder_->setParent(nullptr);
            subtreeNewFolder_->deleteLater();
        }
        subtreeNewFolder_ = new TagBrowserNewFolder(
            [this](const mnemix::Folder& folder) {
                state_.setFolderState(BrowserFolderState::inFolder(folder));
            },
            opened, subtree_);
        subtreeParent_ = opened.id;
        subtreeLayout_->addWidget(subtreeNewFolder_);
    }
    subtree_->show();
}

}  // namespace tavrinox
