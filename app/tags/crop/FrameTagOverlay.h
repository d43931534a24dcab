#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <optional>

#include "ui/FrameOverlay.h"

namespace tavrinox {

// The outline of the area a moment tagged, over the frame. `cropRect` is in
// the screens' bounding box scaled to its own size, y up from the bottom
// left; the overlay stretches it over itself.
class FrameTagOverlay : public FrameOverlay {
public:
    explicit FrameTagOverlay(QWidget* parent = nullptr);

    QRectF cropRect() const { return cropRect_; }
    void setCropRect(const QRectF& rect);
    // The mark drawn on the crop, in the crop's points (y up); none hides it.
    void setDrawPath(std::optional<QPainterPath> path);

    // The crop in widget coordinates (y down), in whole points.
    QRectF cropWidgetRect() const;
    // The outline's red.
    static QColor outlineColor();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF cropRect_;
    std::optional<QPainterPath> drawPath_;
};

}  // namespace tavrinox
