#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPainter;
class QWidget;

namespace tavrinox {

// The image scaled, aspect kept, so that it covers a width × height box
// (scale = the larger of the two ratios, sizes floored). Cropping to the box
// is the caller's. None for an image with an empty size.
std::optional<QImage> resizedToFill(const QImage& image, double width, double height);
// The image redrawn at width × height; none for a null image or an empty size.
std::optional<QImage> resized(const QImage& image, double width, double height);

// The image encoded in `fileType` ("PNG", "JPEG") at the default quality;
// none when it cannot be encoded.
std::optional<QByteArray> bitmapData(const QImage& image, const char* fileType);
std::optional<QByteArray> pngData(const QImage& image);

// A symbol drawn in one colour, `pointSize` high: the app's system-symbol
// names ("exclamationmark.triangle.fill") through their icon-theme names,
// other names as icon-theme names. Where the theme lacks one of the app's
// symbols, the style's own picture of it, in its colours; none for a name
// neither knows.
std::optional<QImage> symbolImage(const std::string& name, const QColor& color, double pointSize);

// A clear square picture `side` points wide at the screen's pixel ratio,
// drawn by `draw` with antialiasing and no pen.
QPixmap drawnImage(int side, const std::function<void(QPainter&)>& draw);

// What the screen shows in `rect` (window-bounds space: origin at the main
// screen's top-left, y down) made of the windows of every other process:
// where a window of this process lies, the windows behind it show. None
// without a display or when the area lies off the screen.
std::optional<QImage> windowImageExcludingOwnWindows(const QRectF& rect);

// Moves a widget by a share of its own size: x × width, y × height. The
// size is measured once, when the widget is first shown; until then the
// offset is zero. Held by the widget; the widget's own placement (by its
// layout or owner) stays the base the offset is added to.
class PercentageOffset : public QObject {
public:
    PercentageOffset(QWidget* widget, double x, double y);

    double x() const { return x_; }
    double y() const { return y_; }
    // Zero until measured.
    QSize size() const { return size_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();

    QPointer<QWidget> widget_;
    double x_;
    double y_;
    QSize size_;
    QPoint base_;
    bool moving_ = false;
};

// The index of the element that is the same object as `item` (identity, not
// equal contents); none without `item` or when it is not in the list. The
// thread-suggestion list selects its row with it.
template <class T>
std::optional<std::size_t> indexOfSameObject(const std::vector<std::shared_ptr<T>>& list,
                                             const std::shared_ptr<T>& item) {
    if (!item) return std::nullopt;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == item.get()) return i;
    return std::nullopt;
}

// A rectangle with corners of that radius, cut to half its shorter side; a
// plain rectangle for none.
QPainterPath roundedPath(const QRectF& rect, double radius);

}  // namespace tavrinox
