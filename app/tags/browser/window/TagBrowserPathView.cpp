#include "tags/browser/window/TagBrowserPathView.h"

#include <QVBoxLayout>

#include "tags/folders/TagFolderRows.h"

namespace tavrinox {

TagBrowserPathView::TagBrowserPathView(const std::vector<mnemix::Folder>& path, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("TagBrowserPathView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setPath(path);
}

void TagBrowserPathView::setPath(const std::vector<mnemix::Folder>& path) {
    if (row_ && path.size() == path_.size() &&
        std::equal(path.begin(), path.end(), path_.begin(),
                   [](const auto& a, const auto& b) { return a.id == b.id && a.name == b.name; }))
        return;
    path_ = path;
    delete row_;
    // The picker's bar, its names shown but not opened: the folder columns
    // choose the folder here.
    row_ = new TagFolderPathView(path_, {}, this);
    layout()->addWidget(row_);
}

}  // namespace tavrinox
