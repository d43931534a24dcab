#pragma once

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>

namespace tavrinox {

// What the area selection reaches of the rest of the app.
struct CropOverlayServices {
    // The floating button's window, faded out while the overlay is up;
    // none skips the fade.
    std::function<QWidget*()> floatingButtonWindow;
    // The selected area, in points of the main screen from its lower-left
    // corner, y up. Default: the tag maker's capture.
    std::function<void(const QRectF& rect)> cropMoment;
};

// The area-selection view: the dimmed screen, the outline, the crosshair
// and the pointer's coordinates while the user drags. Its coordinates are
// the screen's own with y up: the rectangle handed on and the labels use
// them.
class CroppingView : public QWidget {
public:
    // Called on a release after a drag (the rectangle may be empty), and on
    // Escape with none.
    using Finished = std::function<void(std::optional<QRectF> rect)>;
    CroppingView(const QImage& screen, Finished finished, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The event's place in the view's y-up points, each rounded half away
    // from zero.
    QPointF upPoint(const QPointF& widgetPoint) const;
    QRectF toWidget(const QRectF& up) const;
    void dragTo(QPointF c);

    QImage screen_;
    Finished finished_;
    // Chosen once: the masks do not follow a later change of the look.
    QColor maskColor_, outlineColor_;
    std::optional<QPointF> startPoint_;
    std::optional<QPointF> pointer_;
    std::optional<QRectF> selectedRect_;
    bool dragging_ = false;
    QLabel* xPositionLabel_;
    QLabel* yPositionLabel_;
};

// The mask rectangles around a selection between the start s and pointer c
// in a view of W x H, y up: bottom, top, left, right.
struct CropMasks {
    QRectF bottom, top, left, right;
};
CropMasks cropMasks(QPointF s, QPointF c, double width, double height);
// A coordinate as the labels show it: rounded half away from zero.
QString cropLabelText(double value);

// The full-screen window of area capture over the main screen; at most one
// at a time. It takes the keyboard while it is up; when the app goes
// inactive it closes as on Escape. Its windows belong to this process, so
// the X server drops them and their grabs should the app end.
class CropOverlay : public QWidget {
public:
    static constexpr int level = 1000;

    // Opens the overlay unless one is up; returns the live one.
    static CropOverlay* show(CropOverlayServices services = {});
    static CropOverlay* current();

    ~CropOverlay() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Keys the grab brings while the view lacks the focus.
    void keyPressEvent(QKeyEvent* event) override;

private:
    explicit CropOverlay(CropOverlayServices services);
    void finish(std::optional<QRectF> rect);
    void fadeButton(double to);

    CropOverlayServices services_;
    CroppingView* view_ = nullptr;
    QMetaObject::Connection resignObserver_;
    bool finished_ = false;
};

}  // namespace tavrinox
