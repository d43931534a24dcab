#include "ui/ImageHelpers.h"

#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QWidget>
#include <cmath>

#include "platform/x11/Displays.h"
#include "platform/x11/ScreenCapture.h"
#include "platform/x11/WindowList.h"

namespace tavrinox {

std::optional<QImage> resizedToFill(const QImage& image, double width, double height) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
    const double scale = std::max(width / image.width(), height / image.height());
    return resized(image, std::floor(image.width() * scale), std::floor(image.height() * scale));
}

std::optional<QImage> resized(const QImage& image, double width, double height) {
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    if (image.isNull() || w <= 0 || h <= 0) return std::nullopt;
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, w, h), image);
    painter.end();
    return out;
}

std::optional<QByteArray> bitmapData(const QImage& image, const char* fileType) {
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, fileType);
    // JPEG has no alpha: flatten over white rather than black.
    QImage source = image;
    if (qstricmp(fileType, "JPEG") == 0 && image.hasAlphaChannel()) {
        source = QImage(image.size(), QImage::Format_RGB32);
        source.fill(Qt::white);
        QPainter painter(&source);
        painter.drawImage(0, 0, image);
    }
    if (!writer.write(source)) return std::nullopt;
    return bytes;
}

std::optional<QByteArray> pngData(const QImage& image) {
    return bitmapData(image, "PNG");
}

namespace {

// The system symbols the app draws, by their icon-theme names, and the
// style's own picture of each where the theme has none.
struct SymbolName {
    const char* symbol;
    const char* themeName;
    QStyle::StandardPixmap standIn;
    int degrees = 0;  // turned clockwise, for a symbol the theme has only upright
};
constexpr SymbolName symbolNames[] = {
    {"exclamationmark.triangle.fill", "dialog-warning", QStyle::SP_MessageBoxWarning},
    {"xmark.octagon.fill", "dialog-error", QStyle::SP_MessageBoxCritical},
    {"arrow.down.circle.fill", "go-down", QStyle::SP_ArrowDown},
    {"arrow.trianglehead.2.clockwise", "view-refresh", QStyle::SP_BrowserReload},
    {"arrow.trianglehead.2.clockwise.rotate.90", "view-refresh", QStyle::SP_BrowserReload, 90},
};

QImage turned(const QImage& image, int degrees) {
    return degrees ? image.transformed(QTransform().rotate(degrees)) : image;
}

}  // namespace

std::optional<QImage> symbolImage(const std::string& name, const QColor& color, double pointSize) {
    const SymbolName* known = nullptr;
    for (const auto& each : symbolNames)
        if (name == each.symbol) known = &each;
    const QString iconName = known ? QString::fromLatin1(known->themeName) : QString::fromStdString(name);
    const int side = std::max(1, static_cast<int>(std::lround(pointSize)));
    if (iconName.isEmpty()) return std::nullopt;
    if (!QIcon::hasThemeIcon(iconName)) {
        // The style's picture as it is: in one colour its marks (the "!" of
        // the warning) would vanish into the shape.
        QStyle* style =
            qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::style() : nullptr;
        if (!known || !style) return std::nullopt;
        const QImage picture = style->standardIcon(known->standIn).pixmap(QSize(side, side)).toImage();
        if (picture.isNull()) return std::nullopt;
        return turned(picture, known->degrees);
    }
    const QImage shape = QIcon::fromTheme(iconName).pixmap(QSize(side, side)).toImage();
    if (shape.isNull()) return std::nullopt;
    // One colour: the symbol's shape filled with it.
    QImage tinted = shape.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    painter.end();
    return turned(tinted, known ? known->degrees : 0);
}

QPixmap drawnImage(int side, const std::function<void(QPainter&)>& draw) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    draw(p);
    return pixmap;
}

std::optional<QImage> windowImageExcludingOwnWindows(const QRectF& rect) {
    const auto main = platform::mainScreen();
    if (!main) return std::nullopt;
    const QRect area = rect.toAlignedRect();
    if (area.isEmpty()) return std::nullopt;
    // Window-bounds space is the root's, moved by the main screen's offset.
    const QPoint mainOrigin = main->rootGeometry.topLeft();
    static platform::ScreenCapturer capturer;
    auto screen = capturer.grab(area.translated(mainOrigin));
    if (!screen) return std::nullopt;
    // The grab is clipped to the root: where its origin lies in
    // window-bounds space.
    const QPoint rootOrigin = area.topLeft() + mainOrigin;
    const QPoint grabOrigin = QPoint(std::max(rootOrigin.x(), 0), std::max(rootOrigin.y(), 0)) - mainOrigin;
    const auto ownPid = static_cast<std::int32_t>(::getpid());
    std::vector<platform::FrameWindow> frontToBack;
    for (const auto& info : platform::windowInfoList(platform::windowListOptionOnScreenOnly)) {
        const auto bounds = platform::boundsFromDictionary(info.value(platform::WindowKey::bounds));
        if (!bounds) continue;
        const QVariant pid = info.value(platform::WindowKey::ownerPID);
        platform::FrameWindow window;
        window.number = info.value(platform::WindowKey::number).toUInt();
        window.rect = bounds->toAlignedRect().translated(-grabOrigin);
        window.keep = !(pid.isValid() && pid.toInt() == ownPid);
        frontToBack.push_back(window);
    }
    // Made once: while it exists other windows keep off-screen copies, so
    // parts covered by our own windows can be painted.
    static platform::WindowImageSource images;
    // Every window from its own copy: a window of ours closed just before
    // (the previous tour step's callout) would otherwise leave a black
    // place in the picture, where the server had not yet repainted what
    // lay under it.
    platform::composeFrame(
        *screen, frontToBack, [](std::uint32_t number) { return images.image(number); }, Qt::black, true);
    return screen;
}

PercentageOffset::PercentageOffset(QWidget* widget, double x, double y)
    : QObject(widget), widget_(widget), x_(x), y_(y) {
    if (!widget) return;
    base_ = widget->pos();
    widget->installEventFilter(this);
    if (widget->isVisible()) {
        size_ = widget->size();
        apply();
    }
}

bool PercentageOffset::eventFilter(QObject* watched, QEvent* event) {
    if (watched != widget_) return false;
    if (event->type() == QEvent::Show && size_.isEmpty() && !widget_->size().isEmpty()) {
        size_ = widget_->size();
        apply();
    } else if (event->type() == QEvent::Move && !moving_) {
        // Placed anew by its layout or owner: that is the new base.
        base_ = widget_->pos();
        apply();
    }
    return false;
}

void PercentageOffset::apply() {
    if (!widget_) return;
    const QPoint offset(static_cast<int>(std::lround(x_ * size_.width())),
                        static_cast<int>(std::lround(y_ * size_.height())));
    moving_ = true;
    widget_->move(base_ + offset);
    moving_ = false;
}

QPainterPath roundedPath(const QRectF& rect, double radius) {
    QPainterPath path;
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    if (r > 0)
        path.addRoundedRect(rect, r, r);
    else
        path.addRect(rect);
    return path;
}

}  // namespace tavrinox
