#pragma once

#include <QPainterPath>
#include <QWidget>

namespace tavrinox {

// Shows a freehand drawing as an orange stroke with round joins and caps,
// 10 wide at the size it was drawn at: frame width / sourceWidth x 10 (10
// while sourceWidth is 0).
class DrawDisplayView : public QWidget {
public:
    explicit DrawDisplayView(QWidget* parent = nullptr);

    // In the view's own coordinates.
    QPainterPath path;
    // The width the path was drawn over, in its own units.
    double sourceWidth = 0;

    double lineWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The pen: a press starts a subpath, each drag adds a line to the pointer.
class DrawView : public DrawDisplayView {
public:
    using DrawDisplayView::DrawDisplayView;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

// Strokes `path` as the drawing views do, `width` wide.
void strokeDrawing(QPainter& painter, const QPainterPath& path, double width);

}  // namespace tavrinox
