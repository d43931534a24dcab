#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "timeline/strip/IntervalViews.h"
#include "timeline/strip/MnemixIntervalGraph.h"

class QHBoxLayout;

namespace tavrinox {

class LayerBackedView;
class MnemixIntervalsCollectionView;
struct IndexPath;

// One interval of the activity strip: its bars with a row of labels under
// them, ticks between groups of bars, an optional caption above, an
// optional daylight band behind, a background while the pointer is over it
// and a gradient ring while selected. Made and reused by the strip's
// collection view; the strip's controller fills it.
class MnemixIntervalItem : public QWidget, public MnemixIntervalGraphDelegate {
public:
    explicit MnemixIntervalItem(QWidget* parent = nullptr);

    // The parts, owned by the item.
    LayerBackedView* background() const { return background_; }
    MnemixIntervalGraph* graph() const { return graph_; }
    MnemixIntervalScale* scale() const { return scale_; }
    MnemixIntervalDaylight* daylight() const { return daylight_; }

    // The index path of the item found at the centre of this item's frame
    // in its collection view; none outside one.
    std::optional<IndexPath> indexPath() const;

    void setTopText(const std::optional<std::string>& text);
    // The texts of the legend's labels, in order.
    std::vector<std::string> legend() const;
    void setLegend(const std::vector<std::string>& texts);

    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool mouseEntered() const { return mouseEntered_; }
    // Takes the hover look from what lies under the pointer now (also when
    // the strip scrolled the item under a pointer that did not move).
    void updateHover();

    // Back to a fresh item before the collection view reuses it.
    void prepareForReuse();
    // Places the parts for the current size; runs on every resize.
    void layoutParts();

    // MnemixIntervalGraphDelegate
    void graphDidClickBar(int index) override;
    void graphDidLayoutBars(double xMargin, double barWidth, double spacing) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    MnemixIntervalsCollectionView* collectionView() const;
    void setLegendInsets(double inset);

    LayerBackedView* background_;
    MnemixIntervalDaylight* daylight_;
    LayerBackedView* separator_;
    LayerBackedView* separator2_;
    MnemixIntervalGraph* graph_;
    MnemixIntervalScale* scale_;
    QWidget* legendStack_;
    QHBoxLayout* legendLayout_;
    LayerBackedView* topLabelContainer_;
    QLabel* topLabel_;
    MnemixIntervalFrame* focusFrame_;
    bool mouseEntered_ = false;
    bool selected_ = false;
    // The press began on the graph, so the release goes to it.
    bool pressOnGraph_ = false;
};

}  // namespace tavrinox
