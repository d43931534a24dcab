#pragma once

#include <QSizeF>
#include <QWidget>
#include <optional>
#include <vector>

#include "history/WindowDebug.h"

namespace mnemix::history {

// Strokes window rectangles over a picture of the screens (placed over a
// recorded frame). The owner sets the fields and calls update(); nothing is
// drawn while the presentation size is empty. Never takes the focus.
class WindowBoundsOverlayView : public QWidget {
    Q_OBJECT

public:
    explicit WindowBoundsOverlayView(QWidget* parent = nullptr);

    // Size, in screen points, of the area the view presents.
    std::optional<QSizeF> presentationSize;
    // Screen coordinates, each with its colour.
    std::vector<WindowBound> windowBounds;
    std::vector<QRectF> screenFrames;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace mnemix::history
