#pragma once

#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace tavrinox {

class DropShadowView;

// A black shadow under a child view (opacity 0.35, blur radius 6, 3 points
// down), drawn by a sibling just behind it that follows the view's place,
// size and visibility. X11 draws no layer shadows, and a shadow cannot be
// painted outside the view itself. The blurred picture is made once per
// size and shape when it is first drawn, so moving or repainting the view
// costs nothing more.
class DropShadow : public QObject {
public:
    static constexpr double opacity = 0.35;
    static constexpr double radius = 6;
    static constexpr double offsetDown = 3;

    explicit DropShadow(QWidget* view);
    ~DropShadow() override;

    // The shape that casts the shadow, in the view's coordinates; none:
    // the view's bounds.
    void setShadowPath(std::optional<QPainterPath> path);
    const std::optional<QPainterPath>& shadowPath() const { return path_; }
    // The sibling that draws the shadow; null while the view has no parent.
    QWidget* shadowView() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();

    QWidget* view_;
    std::optional<QPainterPath> path_;
    QPointer<DropShadowView> shadow_;
};

// Gives the view its shadow (once; later calls return the same object).
// Nothing is drawn for a window of its own.
DropShadow* applyDropShadow(QWidget* view);

}  // namespace tavrinox
