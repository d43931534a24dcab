#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>
#include <vector>

namespace tavrinox {

// The popover's round marker where its pointer meets the thing explained:
// a disc of a diagonal two-colour gradient inside a translucent ring of the
// same gradient. Square; the disc follows the width.
class TourContactPoint : public QWidget {
public:
    // One of the two painted gradient layers (ring first, then disc).
    struct GradientLayer {
        QRectF frame;
        QColor start;
        QColor end;
    };

    explicit TourContactPoint(QWidget* parent = nullptr);

    QColor bcgColor1 = Qt::transparent;
    QColor bcgColor2 = Qt::transparent;
    double borderWidth = 0;
    double borderColorAlpha = 0.3;

    // The layers of the last draw: rebuilt, never added to, on each one.
    const std::vector<GradientLayer>& layers() const { return layers_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildLayers();
    std::vector<GradientLayer> layers_;
};

}  // namespace tavrinox
