#pragma once

#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class QLabel;

namespace tavrinox {

// Where a popup attaches itself to its anchor view: the named point of its
// bottom edge at the same point of the view's top edge, its centre on the
// view's centre, or `bottomAuto`, which picks among the first three.
enum class PopupAnchor { bottomCenter, bottomRight, bottomLeft, bottomAuto, center };

struct PopupFrame {
    QRectF frame;
    // The frame had to move sideways to stay on the screen.
    bool moved = false;
};

// Distance kept from the screen's sides when a popup is moved onto it.
inline constexpr double popupScreenInset = 20;

// The popup's frame in global coordinates (y down) for an anchor view at
// `anchorRect` (global) and the popup's size. When the view's window is on
// a screen, a frame crossing its right edge moves left to end 20 inside it,
// else one left of 0 moves right to begin at 20.
PopupFrame popupFrame(PopupAnchor anchor, const QRectF& anchorRect, QSizeF size,
                      const std::optional<QRectF>& screen);

// The anchor a popup uses and its frame: `bottomAuto` tries bottomCenter,
// then bottomLeft, then takes bottomRight whether or not it had to move;
// every other anchor is used as it is.
std::pair<PopupAnchor, PopupFrame> placePopup(PopupAnchor anchor, const QRectF& anchorRect, QSizeF size,
                                              const std::optional<QRectF>& screen);

// The bubble's outline in a popup of `size`: a rounded rectangle over the
// top (height - 8) with radius min(that / 2, 20) and, with an anchor view,
// an arrow pointing down from its bottom edge at W - anchor width / 2
// (bottomRight), anchor width / 2 (bottomLeft) or W / 2 (any other).
QPainterPath statusPopupShape(QSizeF size, PopupAnchor anchor, std::optional<double> anchorViewWidth);

// A popup draws light while the timeline is on screen and the app looks
// dark, and dark while the timeline is on screen and the app looks light;
// otherwise it follows the app.
bool popupDarkLook(bool appLooksDark, bool timelineVisible);

// The status popup: a speech bubble with a short message, a frameless
// window above the others that never takes the focus. A click closes it,
// or with an action says "Ok!", runs the action and closes half a second
// later. Closing deletes it. Main thread only.
class OverlayStatusPopup : public QWidget {
    Q_OBJECT
public:
    OverlayStatusPopup(const QString& message, std::function<void()> action, bool darkLook);

    QString message() const;
    PopupAnchor anchor() const { return anchor_; }
    QWidget* anchorView() const { return anchorView_; }

    // Places the popup next to the view (its arrow towards it) and shows it,
    // fading in while rising 6 pixels.
    void showRelativeTo(QWidget* view, PopupAnchor anchor);
    // Centred on a rectangle of the screen, without an arrow.
    void showCentredOn(const QRectF& area);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void setMessage(const QString& message);
    void showAt(const QRectF& frame);
    QPainterPath shape() const;
    // X11 without a compositor shows a translucent window's empty pixels
    // black: the window is cut to the bubble.
    void updateMask();

    QLabel* label_;
    std::function<void()> action_;
    bool dark_;
    PopupAnchor anchor_ = PopupAnchor::bottomCenter;
    QPointer<QWidget> anchorView_;
    std::optional<QRectF> centredArea_;
};

}  // namespace tavrinox
