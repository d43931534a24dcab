#pragma once

#include <QColor>
#include <QMargins>
#include <functional>
#include <string>
#include <vector>

#include "db/Folder.h"
#include "ui/Buttons.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tavrinox {

// A vertical list that scrolls inside the width offered, on its parent's
// background; the rows go into the returned column.
QScrollArea* scrollingColumn(QWidget* parent, QVBoxLayout*& column);

// A row of the folder picker that lights up under the pointer: `rest` and
// `hover` fill the bounds less `inset`, rounded by `radius`. It has no click
// of its own; its user connects to clicked().
class FolderHighlightRow : public PaintedButton {
public:
    FolderHighlightRow(QColor rest, QColor hover, double radius, QMargins inset, QWidget* parent);

    // What its layout of labels needs, not a button title's size.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    void mouseEntered() override { hoverChanged(true); }
    void mouseExited() override { hoverChanged(false); }

protected:
    virtual void hoverChanged(bool hover);
    void paintEvent(QPaintEvent* event) override;

private:
    QColor rest_;
    QColor hover_;
    double radius_;
    QMargins inset_;
};

// One folder: its icon and name; `hoverImage` ("" for none) at the trailing
// end while the pointer is over it.
class FolderItem : public FolderHighlightRow {
public:
    FolderItem(const mnemix::Folder& folder, const char* hoverImage, QWidget* parent);

protected:
    void hoverChanged(bool hover) override;

private:
    QLabel* hoverImage_ = nullptr;
};

// A command row of the folder screen: an icon and its title.
class FolderAction : public FolderHighlightRow {
public:
    FolderAction(const char* image, const QString& title, QWidget* parent);
};

// One folder name of the path bar.
class TagFolderPathItem : public FolderHighlightRow {
public:
    TagFolderPathItem(const QString& text, QWidget* parent);
};

// The breadcrumb above a folder's contents: every folder of `path` with a
// separator after it; a click on a name hands that folder to `open` (none:
// the names are not clickable).
class TagFolderPathView : public QWidget {
public:
    TagFolderPathView(const std::vector<mnemix::Folder>& path,
                      std::function<void(const mnemix::Folder&)> open, QWidget* parent);
};

// A search hit: its ancestors (or a lone separator for a top-level folder)
// on the first line, the folder on the second.
class SearchFolderItem : public FolderHighlightRow {
public:
    SearchFolderItem(const mnemix::Folder& folder, const std::vector<std::string>& path, QWidget* parent);
};

}  // namespace tavrinox
