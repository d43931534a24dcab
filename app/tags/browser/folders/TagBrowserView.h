#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

#include "db/Folder.h"

class QVBoxLayout;

namespace tavrinox {

class FolderManager;
class TagBrowserNewFolder;
class TagBrowserState;

// The thin line under every row of the folder list.
class FolderItemDivider : public QWidget {
public:
    explicit FolderItemDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The root of the tag browser window, left to right: the folder list ("All",
// "Unsorted", the top-level folders, then the new-folder row), the opened
// folder's subtree (only while a folder is the browser's choice: the two
// levels under its top-level folder) and `content`, which takes the rest.
// The rows set the browser's folder; this view only decides which rows
// exist, again on each change of that choice and of the folders.
class TagBrowserView : public QWidget {
public:
    static constexpr int columnWidth = 230;

    TagBrowserView(FolderManager& folders, TagBrowserState& state, QWidget* content,
                   QWidget* parent = nullptr);

private:
    void evaluate();
    void fillFolderList();
    void fillSubtree();

    FolderManager& folders_;
    TagBrowserState& state_;
    QWidget* subtree_ = nullptr;
    QVBoxLayout* folderRows_ = nullptr;
    QVBoxLayout* subtreeRows_ = nullptr;
    QVBoxLayout* subtreeLayout_ = nullptr;
    // Kept while the same folder stays open, so a typed name survives.
    QPointer<TagBrowserNewFolder> subtreeNewFolder_;
    std::optional<QUuid> subtreeParent_;
};

}  // namespace tavrinox
