#pragma once

#include <QLabel>
#include <QObject>
#include <QWidget>

#include "common/views/VisualEffectView.h"

class QGraphicsOpacityEffect;

namespace tavrinox {

// The look of one desktop-space tile: a dark panel with the space's icon
// and name on the first line and a clock with the time spent on the second.
// Made in code only.
class MnemixSpaceCellView : public QWidget {
public:
    static constexpr int inset = 12;
    static constexpr int iconSide = 16;
    static constexpr int borderWidth = 2;
    static constexpr int cornerRadius = 5;

    explicit MnemixSpaceCellView(QWidget* parent = nullptr);

    QLabel* nameLabel() const { return nameLabel_; }
    QLabel* timeLabel() const { return timeLabel_; }

    // 1 is opaque; the tile is drawn through the rest.
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyStyle();
    void layOut();

    mnemix::VisualEffectView* blurView_;
    QLabel* spaceIcon_;
    QLabel* nameLabel_;
    QLabel* timeIcon_;
    QLabel* timeLabel_;
    QGraphicsOpacityEffect* opacity_;
    double alpha_ = 1.0;
};

// One item of the desktop-space strip: its view and whether the space is
// among the selected ones. The strip makes one per row; its owner fills the
// labels, the highlight and the view's transparency.
class MnemixSpaceCell : public QObject {
    Q_OBJECT
public:
    static inline const char* reuseIdentifier = "MnemixSpaceCell";

    // The view goes to `parent`; the item lives as long as its view.
    explicit MnemixSpaceCell(QWidget* parent = nullptr);

    MnemixSpaceCellView* cellView() const { return cellView_; }
    QLabel* nameLabel() const { return cellView_->nameLabel(); }
    QLabel* timeLabel() const { return cellView_->timeLabel(); }

    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { highlighted_ = highlighted; }

    // The item whose view this is, if any.
    static MnemixSpaceCell* of(const QWidget* view);

private:
    MnemixSpaceCellView* cellView_;
    bool highlighted_ = false;
};

}  // namespace tavrinox
