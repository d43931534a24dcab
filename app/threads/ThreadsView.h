#pragma once

#include <QLabel>
#include <QListWidget>
#include <QWidget>

#include "common/views/VisualEffectView.h"
#include "threads/ViewArchive.h"
#include "ui/Buttons.h"
#include "ui/LayerViews.h"
#include "ui/TextViews.h"

namespace tavrinox {

// The threads panel's view: a dark rounded card grid (200 × 150 cards, 14
// apart) over a toolbar with the title text view, the tab count, the
// "# Add Tag" button and "Press [ ↵ ] to File". The panel's controller
// fills it and acts on it; this view only builds, styles and places its
// parts. Made in code only.
class ThreadsView : public QWidget {
public:
    static constexpr QSize itemSize{200, 150};
    static constexpr int itemSpacing = 14;

    ThreadsView();
    // Refuses: "Must use empty initializer for ThreadsView.".
    explicit ThreadsView(const ViewArchive& archive);

    mnemix::VisualEffectView* const blurView;
    // The frame the card grid scrolls in.
    QWidget* const scrollView;
    // The cards (ThreadCell items), several selectable at once.
    QListWidget* const collectionView;
    LayerBackedView* const toolbarContainer;
    PlaceholderDelegateTextView* const textField;
    LayerBackedView* const tabsContainer;
    QLabel* const tabsLabel;
    QLabel* const tabsIcon;
    RoundedGradientBtn* const tagButton;
    QLabel* const tagTitle;
    CleanClickableButton* const enterButton;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setupStyle();
    void layOut();
};

}  // namespace tavrinox
