#pragma once

#include <QWidget>
#include <vector>

#include "db/Folder.h"

namespace tavrinox {

// The breadcrumb of the browser's folder: its folders from the top one
// down, each followed by a separator; an empty path shows none.
class TagBrowserPathView : public QWidget {
public:
    explicit TagBrowserPathView(const std::vector<mnemix::Folder>& path = {}, QWidget* parent = nullptr);

    void setPath(const std::vector<mnemix::Folder>& path);

private:
    std::vector<mnemix::Folder> path_;
    QWidget* row_ = nullptr;
};

}  // namespace tavrinox
