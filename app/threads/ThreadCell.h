#pragma once

#include <QLabel>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QVariantAnimation>
#include <memory>

#include "common/views/VisualEffectView.h"
#include "threads/ViewArchive.h"
#include "ui/Buttons.h"
#include "ui/LayerViews.h"
#include "ui/TextFields.h"

class QListWidget;
class QListWidgetItem;

namespace tavrinox {

// The owner of the thread cards (the threads panel): told which card's
// close button was pressed.
class ThreadCellDelegate {
public:
    virtual ~ThreadCellDelegate() = default;
    virtual void closeThread(int itemIndex) = 0;
};

// A card's close button: a red disc with a cross, drawn at the opacity the
// card's hover gives it (0 at first).
class ThreadCloseButton : public PaintedButton {
public:
    explicit ThreadCloseButton(QWidget* parent);

protected:
    bool hitButton(const QPoint& pos) const override;
};

// One card of the threads panel: a thumbnail, a pill with the number of
// tabs, a title bar, and a close button in the top-left corner that fades
// in on hover when `allowDeletion` is set. Made in code only.
class ThreadCellView : public LayerBackedView {
public:
    static constexpr double fadeInSeconds = 0.35;
    static constexpr double fadeOutSeconds = 0.4;

    ThreadCellView();
    // Refuses: "init(coder:) has not been implemented".
    explicit ThreadCellView(const ViewArchive& archive);

    AspectFillImageView* const thumbnail;
    mnemix::VisualEffectView* const tabsContainer;
    QLabel* const tabsLabel;
    QLabel* const tabsIcon;
    LayerBackedView* const titleBar;
    TailTruncatingLabel* const titleLabel;
    ThreadCloseButton* const closeButton;
    // The close button shows on hover only when set.
    bool allowDeletion = false;

    void showCloseButton();
    void hideCloseButton();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupStyle();
    void setupLayout();
    void layOut();
    void fadeCloseButton(double to, double seconds);

    QPointer<QVariantAnimation> fade_;
    // Draws the border above the parts.
    QWidget* border_ = nullptr;
};

// A card of the threads panel's collection: made for the thread at
// `itemIndex`, it appends its view to the collection as an item and follows
// that item's selection with a blue border. The card belongs to its view,
// which the collection owns; owners keep a QPointer.
class ThreadCell : public QObject {
public:
    static constexpr const char* identifier = "ThreadCell";

    ThreadCell(QListWidget& collectionView, int itemIndex);

    // Index of the thread in the owner's list, reported on close.
    int itemIndex = 0;
    std::weak_ptr<ThreadCellDelegate> delegate;
    ThreadCellView* const cellView;
    // The owner's flag that the thread may be closed; the owner sets the
    // cell view's flag with it.
    bool allowDeletion = false;

    // Makes cellView the item's view and points the close button at
    // closeClicked().
    void loadView();
    // Tells the delegate, when there is one, to close thread itemIndex.
    void closeClicked();
    // Blue (64, 209, 255) border when selected, clear otherwise.
    void setSelected(bool selected);

private:
    QListWidget& collectionView_;
    QPersistentModelIndex index_;
};

}  // namespace tavrinox
