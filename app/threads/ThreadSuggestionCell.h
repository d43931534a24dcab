#pragma once

#include <QLabel>

#include "threads/ViewArchive.h"
#include "ui/LayerViews.h"

namespace tavrinox {

// One row of the thread suggestions: the thread's title, its number of tabs
// and the tabs icon over a one-point line along the bottom. The list sets
// the texts and isHighlighted, then calls updateColors(). Clicks pass
// through it to the list.
class ThreadSuggestionCell : public LayerBackedView {
public:
    static constexpr const char* reuseIdentifier = "ThreadSuggestionCell";

    ThreadSuggestionCell();
    // Refuses: "init(coder:) has not been implemented".
    explicit ThreadSuggestionCell(const ViewArchive& archive);

    QLabel* const titleLabel;
    QLabel* const tabsLabel;
    QLabel* const tabsIcon;
    LayerBackedView* const border;
    bool isHighlighted = false;

    // White on (89, 87, 92) while highlighted, white at 0.66 on
    // (56, 55, 63) otherwise.
    void updateColors();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOut();
};

}  // namespace tavrinox
