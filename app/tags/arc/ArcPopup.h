#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;
class QPainter;

namespace tavrinox {

// The tagging flow hears the chosen item through it.
class ArcControllerDelegate {
public:
    virtual ~ArcControllerDelegate() = default;
    virtual void didChooseItem(int index) = 0;
};

// What a key press does on the popup: passed on, or consumed, leaving
// `selectedIndex` highlighted and choosing it when `choose` is set.
struct ArcKeyEffect {
    bool consumed = false;
    int selectedIndex = -1;
    bool choose = false;
};
// Up and down move (and wrap), the digits 1 to 9 of the main row and of
// the keypad pick an existing item, Return chooses the selection. Keys
// with Shift, Ctrl, Alt or Meta, and digits past the items, pass.
ArcKeyEffect arcKeyEffect(int key, Qt::KeyboardModifiers modifiers, int selectedIndex, int itemCount);

// Where the popup goes, in the desktop's points with y down: its left edge
// on the selection's right edge, centred on it vertically, kept left of the
// screen's right edge and below its top, and never left of 0 nor below
// `desktopBottom` (the main screen's bottom edge, the desktop's y-up 0).
QPointF arcPopupOrigin(const QRectF& selection, const QRectF& screen, const QSizeF& panel,
                       double desktopBottom);

// The curved band of six kinds with their digits, icons and labels; the
// view and its controller in one. Its own coordinates are y down; the
// angles below are anticlockwise on screen.
class ArcPopupController : public QWidget {
public:
    struct Geometry {
        double arcWidth = 180;
        double arcInnerRadius = 280;
        double smallArcWidth = 40;
        double fontSize = 14;
        double keyFontSize = 13;
        double rightMargin = 10;
        double leftTextMargin = 10;
        QRectF bbox{0, 0, 240, 440};
    };
    struct Item {
        QString label;
        QImage image;
    };
    // One item as laid out: turned by `rotation` radians about the arc's
    // centre, it covers the rectangle (0, 0, arcWidth, 24) of its own
    // coordinates, mapped to the view's by `transform`.
    struct ArcItemLayer {
        QString digit;
        double rotation = 0;
        QTransform transform;
        bool isSelected = false;
    };

    explicit ArcPopupController(QWidget* parent = nullptr);
    ~ArcPopupController() override;

    const Geometry geometry;
    ArcControllerDelegate* delegate = nullptr;  // not owned
    const std::vector<Item> items;
    // −1: none.
    int selectedIndex = -1;
    // One per item, in item order.
    std::vector<ArcItemLayer> layers;

    void highlightSelected();
    void unhighlightSelected();
    // The first item whose turned rectangle holds the view's point.
    std::optional<int> itemIndex(QPointF at) const;
    void selectNext();
    void selectPrevious();
    void chooseSelected();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutItems();
    void drawLayers(QPainter& painter) const;
    void installTracking();
    void select(int index);
    void choose(int index);
    bool handleKeyDown(const QKeyEvent& event);
};

// The floating panel of the radial popup (level 1000), sized by its
// controller's view.
class ArcPopup : public QWidget {
public:
    static constexpr int level = 1000;

    ArcPopup();

    ArcPopupController* contentViewController() const { return controller_; }

    // Shows the panel beside `rect` (in `view`'s coordinates) and gives it
    // the keyboard; centred on the screen when `view` is in no window.
    using QWidget::show;
    void show(QWidget* view, const QRectF& rect);

private:
    ArcPopupController* controller_;
};

}  // namespace tavrinox
