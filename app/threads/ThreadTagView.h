#pragma once

#include <QLabel>
#include <QTableWidget>

#include "threads/ViewArchive.h"
#include "ui/LayerViews.h"
#include "ui/TextViews.h"

namespace tavrinox {

// One row of the tag panel's list of kinds: a title over a one-point line
// along the bottom, white on (89, 87, 92) while highlighted, white at 0.66
// on (56, 55, 63) otherwise. Clicks pass through it to the table.
class ThreadAnnotationTypeCell : public LayerBackedView {
public:
    static constexpr const char* identifier = "ThreadAnnotationTypeCell";

    ThreadAnnotationTypeCell();
    // Refuses: "init(coder:) has not been implemented".
    explicit ThreadAnnotationTypeCell(const ViewArchive& archive);

    QLabel* const titleLabel;
    LayerBackedView* const border;
    bool isHighlighted = false;

    // Applies isHighlighted's colours.
    void updateHighlight();

private:
    void setupStyle();
    void setupLayout();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// The thread tag panel, 212 wide: "Select", the 128-high list of kinds, a
// token field for free tags and the return-key hint. Its controller fills
// the list and listens to the field. Made in code only.
class ThreadTagView : public LayerBackedView {
public:
    static constexpr int panelWidth = 212;
    static constexpr int tableHeight = 128;
    // The kinds table's one column.
    static constexpr const char* columnIdentifier = "ThreadSuggestionCell";

    ThreadTagView();
    // Refuses: "Must use empty initializer for ThreadTagView.".
    explicit ThreadTagView(const ViewArchive& archive);

    QLabel* const titleLabel;
    QTableWidget* const tableView;
    AutoSizingTokenField* const tokenField;
    QLabel* const tokenLabel;

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupStyle();
    void setupLayout();
};

}  // namespace tavrinox
