#pragma once

#include <QScrollArea>
#include <QWidget>
#include <compare>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tavrinox {

class MnemixIntervalItem;
class MnemixIntervalsCollectionView;

// A place in the strip: `section` is the interval; `item` is the interval
// in section 0 of the collection view, or a bar of interval `section`.
struct IndexPath {
    int item = 0;
    int section = 0;
    auto operator<=>(const IndexPath&) const = default;
};

// What the strip's collection view asks of its owner.
class MnemixIntervalsCollectionViewDataSource {
public:
    virtual ~MnemixIntervalsCollectionViewDataSource() = default;
    virtual int numberOfItems(MnemixIntervalsCollectionView* view, int section) = 0;
    // A configured item, made with makeItem().
    virtual MnemixIntervalItem* itemForRepresentedObject(MnemixIntervalsCollectionView* view,
                                                         IndexPath indexPath) = 0;
};

// The collection view's selection calls plus those the strip's cells and
// wheel use to reach its controller.
class MnemixIntervalsCollectionViewDelegate {
public:
    using ScrollCompletion = std::function<void(bool changed, int first, int last)>;

    virtual ~MnemixIntervalsCollectionViewDelegate() = default;
    virtual std::set<IndexPath> shouldSelectItems(MnemixIntervalsCollectionView* view,
                                                  const std::set<IndexPath>& indexPaths) = 0;
    virtual void didSelectItems(MnemixIntervalsCollectionView* view,
                                const std::set<IndexPath>& indexPaths) = 0;
    virtual void didDeselectItems(MnemixIntervalsCollectionView* view,
                                  const std::set<IndexPath>& indexPaths) = 0;
    virtual void scrollIntervals(int by, bool animated, ScrollCompletion completion) = 0;
    virtual void selectBar(IndexPath at, bool notify) = 0;
    virtual void selectInterval(int at) = 0;
};

// The scroll view around the strip: no scroll bars, and the wheel never
// scrolls it (the strip pages by whole screens instead).
class MnemixIntervalsScrollView : public QScrollArea {
public:
    explicit MnemixIntervalsScrollView(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;
};

// The strip: one row of equal items, edge to edge between two margins,
// one section. Only the items on screen exist; they are reused as the strip
// scrolls. A click selects an item; one item is selected at most. It never
// takes the keyboard focus, and a horizontal wheel movement pages the strip
// through its delegate.
class MnemixIntervalsCollectionView : public QWidget {
public:
    explicit MnemixIntervalsCollectionView(MnemixIntervalsScrollView* scrollView);

    MnemixIntervalsCollectionViewDataSource* dataSource = nullptr;  // not owned
    MnemixIntervalsCollectionViewDelegate* delegate = nullptr;      // not owned

    // Forgets every item and asks the data source again; the selection goes.
    void reloadData();
    // While held no item is made (nor its date texts formatted): the strip
    // of a timeline made hidden at start-up. Letting go makes the items on
    // screen.
    void setHeld(bool held);

    // A fresh or reused item for the index path.
    MnemixIntervalItem* makeItem(IndexPath indexPath);
    // The item on screen at the index path, or null.
    MnemixIntervalItem* item(IndexPath indexPath) const;
    // Index paths of the items on screen, ascending.
    std::vector<IndexPath> indexPathsForVisibleItems() const;
    std::optional<IndexPath> indexPathForItem(QPointF at) const;

    const std::set<IndexPath>& selectionIndexPaths() const { return selection_; }
    // Changes the selection without scrolling and without delegate calls.
    void selectItems(const std::set<IndexPath>& indexPaths);
    void deselectAll();

    // The flow layout's item size and the scroll view's side insets.
    QSizeF itemSize() const { return itemSize_; }
    void setItemSize(QSizeF size);
    void setContentInset(double inset);
    // The frame of an item in the strip's own coordinates (x 0 at the first
    // item's left); none past the end.
    std::optional<QRectF> layoutAttributesFrame(IndexPath indexPath) const;

    // The strip's x at the scroll view's left margin.
    double scrollOffset() const;
    void scrollTo(double x);
    void scrollToItem(IndexPath indexPath);

    // A click on the item at `index` (from the item itself).
    void userClicked(int index);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect frameInContent(int index) const;
    void resizeContent();
    void tile();
    void enqueue(int index);

    MnemixIntervalsScrollView* scrollView_;
    int count_ = 0;
    QSizeF itemSize_{0, 0};
    double inset_ = 0;
    std::set<IndexPath> selection_;
    std::map<int, MnemixIntervalItem*> visible_;
    std::vector<MnemixIntervalItem*> reusable_;
    bool tiling_ = false;
    bool held_ = false;
};

}  // namespace tavrinox
