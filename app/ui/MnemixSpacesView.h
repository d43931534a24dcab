#pragma once

#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QWidget>

#include "common/views/VisualEffectView.h"

namespace tavrinox {

class MnemixSpaceCell;

// The tiles of the desktop-space strip: a horizontal row of 240 × 75 tiles,
// 15 apart, as wide as its tiles need (it scrolls inside the strip's scroll
// view). Single selection. Each row of the model shows as a
// `MnemixSpaceCell` made here, its name from the row's display text and its
// time from `timeRole`; the strip's owner sets the rest through `item`.
class SpacesCollectionView : public QListView {
public:
    static constexpr int itemWidth = 240;
    static constexpr int itemHeight = 75;
    static constexpr int spacing = 15;
    static constexpr int timeRole = Qt::UserRole + 1;

    explicit SpacesCollectionView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    QSize sizeHint() const override;

    // The item shown for `index`, if any.
    MnemixSpaceCell* item(const QModelIndex& index) const;

private:
    void fitToItems();
    void makeItems();
    void fill(const QModelIndex& index);
};

// The timeline's strip of desktop spaces: a horizontally scrolling row of
// space tiles over a small dark pill naming the current space. The
// desktop-space list fills the tiles and shows the pill with its label.
class MnemixSpacesView : public QWidget {
public:
    static constexpr int captionGap = 10;
    static constexpr int captionHeight = 30;

    // A zero-sized view; its owner's layout sizes it.
    MnemixSpacesView();

    SpacesCollectionView* collectionView() const { return collectionView_; }
    QLabel* currentSpaceLabel() const { return currentSpaceLabel_; }
    QWidget* currentSpaceContainer() const { return currentSpaceContainer_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUpCollectionView();
    void setUpLayout();
    void placeParts();

    QScrollArea* scrollView_;
    SpacesCollectionView* collectionView_;
    mnemix::VisualEffectView* currentSpaceContainer_;
    QLabel* currentSpaceLabel_;
};

}  // namespace tavrinox
