#include "timeline/strip/MnemixIntervalsCollectionView.h"

#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

#include "timeline/strip/MnemixIntervalItem.h"

namespace tavrinox {

MnemixIntervalsScrollView::MnemixIntervalsScrollView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet("background: transparent;");
}

void MnemixIntervalsScrollView::wheelEvent(QWheelEvent* event) {
    event->accept();
}

bool MnemixIntervalsScrollView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        event->accept();
        return true;
    }
    return QScrollArea::viewportEvent(event);
}

MnemixIntervalsCollectionView::MnemixIntervalsCollectionView(MnemixIntervalsScrollView* scrollView)
    : scrollView_(scrollView) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    scrollView_->setWidget(this);
    connect(scrollView_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { tile(); });
    connect(scrollView_->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { tile(); });
    // Laid out while its window is hidden, the scroll view sizes its
    // viewport only once shown; the scroll range may stay the same then.
    scrollView_->viewport()->installEventFilter(this);
}

bool MnemixIntervalsCollectionView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scrollView_->viewport() && event->type() == QEvent::Resize) tile();
    return QWidget::eventFilter(watched, event);
}

QRect MnemixIntervalsCollectionView::frameInContent(int index) const {
    const double x0 = inset_ + index * itemSize_.width();
    const int left = static_cast<int>(std::lround(x0));
    const int right = static_cast<int>(std::lround(x0 + itemSize_.width()));
    return {left, 0, right - left, static_cast<int>(std::lround(itemSize_.height()))};
}

void MnemixIntervalsCollectionView::resizeContent() {
    const int w = static_cast<int>(std::lround(2 * inset_ + count_ * itemSize_.width()));
    resize(std::max(w, 0), static_cast<int>(std::lround(itemSize_.height())));
}

void MnemixIntervalsCollectionView::enqueue(int index) {
    auto it = visible_.find(index);
    if (it == visible_.end()) return;
    MnemixIntervalItem* item = it->second;
    visible_.erase(it);
    item->hide();
    reusable_.push_back(item);
}

void MnemixIntervalsCollectionView::reloadData() {
    while (!visible_.empty()) enqueue(visible_.begin()->first);
    selection_.clear();
    count_ = dataSource ? std::max(0, dataSource->numberOfItems(this, 0)) : 0;
    resizeContent();
    tile();
}

void MnemixIntervalsCollectionView::setHeld(bool held) {
    if (std::exchange(held_, held) && !held) tile();
}

MnemixIntervalItem* MnemixIntervalsCollectionView::makeItem(IndexPath) {
    if (!reusable_.empty()) {
        MnemixIntervalItem* item = reusable_.back();
        reusable_.pop_back();
        item->prepareForReuse();
        return item;
    }
    return new MnemixIntervalItem(this);
}

MnemixIntervalItem* MnemixIntervalsCollectionView::item(IndexPath indexPath) const {
    if (indexPath.section != 0) return nullptr;
    auto it = visible_.find(indexPath.item);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<IndexPath> MnemixIntervalsCollectionView::indexPathsForVisibleItems() const {
    std::vector<IndexPath> paths;
    for (const auto& [index, item] : visible_) paths.push_back({index, 0});
    return paths;
}

std::optional<IndexPath> MnemixIntervalsCollectionView::indexPathForItem(QPointF at) const {
    if (itemSize_.width() <= 0 || at.x() < inset_) return std::nullopt;
    const int index = static_cast<int>(std::floor((at.x() - inset_) / itemSize_.width()));
    if (index < 0 || index >= count_ || at.y() < 0 || at.y() >= itemSize_.height()) return std::nullopt;
    return IndexPath{index, 0};
}

void MnemixIntervalsCollectionView::selectItems(const std::set<IndexPath>& indexPaths) {
    for (const IndexPath& p : indexPaths)
        if (p.section == 0 && p.item >= 0 && p.item < count_) selection_.insert(p);
    for (const auto& [index, item] : visible_) item->setSelected(selection_.count({index, 0}) > 0);
}

void MnemixIntervalsCollectionView::deselectAll() {
    selection_.clear();
    for (const auto& [index, item] : visible_) item->setSelected(false);
}

void MnemixIntervalsCollectionView::setItemSize(QSizeF size) {
    itemSize_ = size;
    // Every item takes the new size; the ones on screen are placed again.
    resizeContent();
    for (const auto& [index, item] : visible_) item->setGeometry(frameInContent(index));
    tile();
}

void MnemixIntervalsCollectionView::setContentInset(double inset) {
    inset_ = inset;
    resizeContent();
    for (const auto& [index, item] : visible_) item->setGeometry(frameInContent(index));
    tile();
}

std::optional<QRectF> MnemixIntervalsCollectionView::layoutAttributesFrame(IndexPath indexPath) const {
    if (indexPath.section != 0 || indexPath.item < 0 || indexPath.item >= count_) return std::nullopt;
    return QRectF(indexPath.item * itemSize_.width(), 0, itemSize_.width(), itemSize_.height());
}

double MnemixIntervalsCollectionView::scrollOffset() const {
    return scrollView_->horizontalScrollBar()->value();
}

void MnemixIntervalsCollectionView::scrollTo(double x) {
    scrollView_->horizontalScrollBar()->setValue(static_cast<int>(std::lround(x)));
}

void MnemixIntervalsCollectionView::scrollToItem(IndexPath indexPath) {
    if (auto frame = layoutAttributesFrame(indexPath)) scrollTo(frame->left());
}

void MnemixIntervalsCollectionView::userClicked(int index) {
    const std::set<IndexPath> proposed{{index, 0}};
    if (selection_ == proposed || !delegate) return;
    const std::set<IndexPath> chosen = delegate->shouldSelectItems(this, proposed);
    if (chosen.empty()) return;
    const std::set<IndexPath> old = selection_;
    deselectAll();
    if (!old.empty()) delegate->didDeselectItems(this, old);
    selectItems(chosen);
    delegate->didSelectItems(this, chosen);
}

void MnemixIntervalsCollectionView::tile() {
    // Items made inside a data-source call may scroll; one pass at a time.
    if (tiling_ || held_) return;
    tiling_ = true;
    const double w = itemSize_.width();
    int first = 0, last = -1;
    if (w > 0 && count_ > 0) {
        const double left = scrollOffset() - inset_;
        const double right = left + scrollView_->viewport()->width();
        first = std::clamp(static_cast<int>(std::floor(left / w)), 0, count_ - 1);
        last = std::clamp(static_cast<int>(std::ceil(right / w)) - 1, 0, count_ - 1);
    }
    std::vector<int> gone;
    for (const auto& [index, item] : visible_)
        if (index < first || index > last) gone.push_back(index);
    for (int index : gone) enqueue(index);
    for (int index = first; index <= last && dataSource; ++index) {
        if (visible_.count(index)) continue;
        MnemixIntervalItem* item = dataSource->itemForRepresentedObject(this, {index, 0});
        if (!item) continue;
        // Known to be on screen before it is placed, so its own index path
        // and the reconfigurations find it.
        visible_[index] = item;
        item->setGeometry(frameInContent(index));
        item->setSelected(selection_.count({index, 0}) > 0);
        item->show();
    }
    // Items that scrolled under the pointer or away from it take their
    // hover look without waiting for the pointer to move.
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    for (const auto& [index, item] : visible_)
        if (item->mouseEntered() || item->geometry().contains(pointer)) item->updateHover();
    tiling_ = false;
}

void MnemixIntervalsCollectionView::wheelEvent(QWheelEvent* event) {
    event->accept();
    const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() : event->pixelDelta();
    if (std::abs(delta.x()) <= std::abs(delta.y()) || !delegate) return;
    // Forward in time shows the new screen from its first interval, back in
    // time from its last.
    MnemixIntervalsCollectionViewDelegate* owner = delegate;
    const bool forward = delta.x() < 0;
    owner->scrollIntervals(forward ? 1 : -1, true, [owner, forward](bool changed, int first, int last) {
        if (changed) owner->selectInterval(forward ? first : last);
    });
}

void MnemixIntervalsCollectionView::keyPressEvent(QKeyEvent* event) {
    event->accept();
}

}  // namespace tavrinox
