#pragma once

#include <QWidget>
#include <memory>

namespace tavrinox {

class TagBrowserDetailViewManager;
class TagBrowserState;

// The bar under a tag's detail: the entry's kind (icon and name) and its
// notes. Made for one selection; it reads the state once.
class TagBrowserDetailBottom : public QWidget {
    Q_OBJECT

public:
    TagBrowserDetailBottom(TagBrowserState& state, std::shared_ptr<TagBrowserDetailViewManager> manager,
                           QWidget* parent = nullptr);
};

}  // namespace tavrinox
