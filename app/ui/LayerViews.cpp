#include "ui/LayerViews.h"

#include <QCursor>
#include <QEnterEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "common/views/ViewLayout.h"
#include "ui/HoverTracking.h"
#include "ui/ImageHelpers.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

bool isClear(const QColor& color) {
    return !color.isValid() || color.alpha() == 0;
}

}  // namespace

// --- LayerBackedView ---

LayerBackedView::LayerBackedView(QWidget* parent) : QWidget(parent) {}

void LayerBackedView::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    markLayerStale();
}

void LayerBackedView::setBorderWidth(double width) {
    borderWidth_ = width;
    markLayerStale();
}

void LayerBackedView::setBorderColor(const QColor& color) {
    borderColor_ = color;
    markLayerStale();
}

void LayerBackedView::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    markLayerStale();
}

void LayerBackedView::setGradientTop(const QColor& color) {
    gradientTop_ = color;
    markLayerStale();
}

void LayerBackedView::setGradientBottom(const QColor& color) {
    gradientBottom_ = color;
    markLayerStale();
}

void LayerBackedView::updateLayer() {
    if (layerUpdated_) return;
    layer_ = Layer{cornerRadius_, borderWidth_, borderColor_, backgroundColor_};
    if (isClear(gradientTop_) && isClear(gradientBottom_)) {
        gradientLayer_.reset();
    } else {
        if (!gradientLayer_) gradientLayer_ = std::make_unique<GradientLayer>();
        gradientLayer_->frame = QRectF(rect());
        gradientLayer_->top = gradientTop_;
        gradientLayer_->bottom = gradientBottom_;
        gradientLayer_->cornerRadius = cornerRadius_;
    }
    layerUpdated_ = true;
}

void LayerBackedView::paintEvent(QPaintEvent*) {
    updateLayer();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    const QPainterPath shape = roundedPath(bounds, layer_.cornerRadius);
    if (!isClear(layer_.background)) painter.fillPath(shape, layer_.background);
    if (gradientLayer_) {
        const QRectF frame = gradientLayer_->frame;
        // Start point (0.5, 0) of the y-up unit square: the bottom edge.
        QLinearGradient gradient(QPointF(frame.center().x(), frame.bottom()),
                                 QPointF(frame.center().x(), frame.top()));
        gradient.setColorAt(0, gradientLayer_->top);
        gradient.setColorAt(1, gradientLayer_->bottom);
        painter.fillPath(roundedPath(frame, gradientLayer_->cornerRadius), gradient);
    }
    if (layer_.borderWidth > 0 && !isClear(layer_.borderColor)) {
        // A layer's border lies inside its bounds.
        const double half = layer_.borderWidth / 2;
        QPen pen(layer_.borderColor, layer_.borderWidth);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(roundedPath(bounds.adjusted(half, half, -half, -half),
                                     std::max(0.0, layer_.cornerRadius - half)));
    }
}

void LayerBackedView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The gradient follows the new size.
    if (gradientLayer_) {
        markLayerStale();
        update();
    }
}

void LayerBackedView::mousePressEvent(QMouseEvent* event) {
    if (!acceptsFirstMouse_ && !isActiveWindow()) {
        // The click only brings the window forward.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

// --- TrackingButtonBackground ---

TrackingButtonBackground::TrackingButtonBackground(QWidget* parent) : LayerBackedView(parent) {}

void TrackingButtonBackground::awakeFromNib() {
    tracking_ = true;
    if (mouseIsInside(this)) highlight();
}

// Highlighted under a still pointer at the start, the view hears of the
// pointer's entry later: a second highlight would save the highlight colour
// as the normal one, and leaving would keep it.
void TrackingButtonBackground::highlight() {
    if (std::exchange(highlighted_, true)) return;
    normalBackground_ = backgroundColor();
    setBackgroundColor(highlightColor_);
    update();
}

void TrackingButtonBackground::unhighlight() {
    if (!std::exchange(highlighted_, false)) return;
    setBackgroundColor(normalBackground_);
    update();
}

void TrackingButtonBackground::enterEvent(QEnterEvent* event) {
    LayerBackedView::enterEvent(event);
    if (tracking_) highlight();
}

void TrackingButtonBackground::leaveEvent(QEvent* event) {
    LayerBackedView::leaveEvent(event);
    if (tracking_) unhighlight();
}

// --- GradientCapsule ---

GradientCapsule::GradientCapsule(QWidget* parent) : QWidget(parent) {}

void GradientCapsule::setColors(std::vector<QColor> colors) {
    colors_ = std::move(colors);
    update();
}

void GradientCapsule::paintEvent(QPaintEvent*) {
    if (colors_.empty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    // (0, 0) to (1, 1) of the y-up unit square: lower-left to upper-right.
    QLinearGradient gradient(bounds.bottomLeft(), bounds.topRight());
    if (colors_.size() == 1) {
        gradient.setColorAt(0, colors_.front());
        gradient.setColorAt(1, colors_.front());
    } else {
        for (std::size_t i = 0; i < colors_.size(); ++i)
            gradient.setColorAt(static_cast<double>(i) / static_cast<double>(colors_.size() - 1), colors_[i]);
    }
    painter.fillPath(roundedPath(bounds, bounds.height() / 2), gradient);
}

// --- BlurredBackgroundView ---

BlurredBackgroundView::BlurredBackgroundView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame);
    source_ = [](const QRect& globalRect) { return windowImageExcludingOwnWindows(QRectF(globalRect)); };
    if (parent) {
        watchedParent_ = parent;
        parent->installEventFilter(this);
    }
}

BlurredBackgroundView::~BlurredBackgroundView() = default;

void BlurredBackgroundView::setBackdropSource(BackdropSource source) {
    source_ = std::move(source);
    if (isVisible()) refreshBackdrop();
}

QColor BlurredBackgroundView::tint() {
    return QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.2f);
}

namespace {

// A Gaussian of standard deviation `radius` over `reach` pixels each side,
// in weights that sum to exactly 1 << 16: a blurred channel never exceeds
// the largest it was blurred from, so premultiplied colours stay under
// their alpha.
std::vector<std::uint32_t> gaussianWeights(double radius, int reach) {
    std::vector<double> exact(2 * reach + 1);
    double sum = 0;
    for (int i = -reach; i <= reach; ++i)
        sum += exact[i + reach] = std::exp(-(i * i) / (2 * radius * radius));
    std::vector<std::uint32_t> weights(exact.size());
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < exact.size(); ++i)
        total += weights[i] = static_cast<std::uint32_t>(std::lround(exact[i] / sum * 65536));
    weights[reach] += 65536 - total;
    return weights;
}

// Integer arithmetic on the bytes of each line, with no call per tap: the
// blur runs on every shadow and backdrop the app shows, and in the
// sanitizer builds a call per tap made it most of the tests' time.
QImage gaussianBlurred(const QImage& in, double radius) {
    const int reach = static_cast<int>(std::ceil(radius * 3));
    const std::vector<std::uint32_t> weights = gaussianWeights(radius, reach);
    const int taps = 2 * reach + 1;
    const int w = in.width(), h = in.height();
    const int lineBytes = 4 * w;
    constexpr std::uint32_t half = 1u << 15;

    // Along each line, over a copy with its end pixels repeated.
    QImage across(in.size(), in.format());
    std::vector<std::uint8_t> padded(4 * (w + 2 * reach));
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = in.constScanLine(y);
        for (int x = 0; x < reach; ++x) {
            std::memcpy(&padded[4 * x], src, 4);
            std::memcpy(&padded[4 * (reach + w + x)], src + lineBytes - 4, 4);
        }
        std::memcpy(&padded[4 * reach], src, lineBytes);
        std::uint8_t* dst = across.scanLine(y);
        const std::uint8_t* window = padded.data();
        for (int b = 0; b < lineBytes; ++b, ++window) {
            std::uint32_t acc = half;
            for (int i = 0; i < taps; ++i) acc += weights[i] * window[4 * i];
            dst[b] = static_cast<std::uint8_t>(acc >> 16);
        }
    }

    // Down each column, a whole line at a time; end lines repeated.
    QImage out(in.size(), in.format());
    std::vector<std::uint32_t> acc(lineBytes);
    for (int y = 0; y < h; ++y) {
        std::fill(acc.begin(), acc.end(), half);
        for (int i = 0; i < taps; ++i) {
            const int sy = std::clamp(y + i - reach, 0, h - 1);
            const std::uint8_t* src = across.constScanLine(sy);
            const std::uint32_t k = weights[i];
            std::uint32_t* a = acc.data();
            for (int b = 0; b < lineBytes; ++b) a[b] += k * src[b];
        }
        std::uint8_t* dst = out.scanLine(y);
        for (int b = 0; b < lineBytes; ++b) dst[b] = static_cast<std::uint8_t>(acc[b] >> 16);
    }
    return out;
}

}  // namespace

QImage BlurredBackgroundView::filtered(const QImage& image, double radius, double saturation) {
    if (image.isNull()) return image;
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Colour controls first: each colour towards its luminance. Saturation 1
    // keeps every colour as it is.
    if (saturation != 1.0) {
        for (int y = 0; y < out.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < out.width(); ++x) {
                const QRgb p = line[x];
                const int r = qRed(p), g = qGreen(p), b = qBlue(p), a = qAlpha(p);
                const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
                auto mix = [&](int c) {
                    return std::clamp(static_cast<int>(std::lround(luma + (c - luma) * saturation)), 0, a);
                };
                line[x] = qRgba(mix(r), mix(g), mix(b), a);
            }
        }
    }
    if (radius <= 0) return out;
    return gaussianBlurred(out, radius);
}

bool BlurredBackgroundView::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        if (watchedParent_) watchedParent_->removeEventFilter(this);
        watchedParent_ = parentWidget();
        if (watchedParent_) watchedParent_->installEventFilter(this);
        coverParent();
        animateAppearance();
    }
    return QWidget::event(event);
}

bool BlurredBackgroundView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedParent_ && event->type() == QEvent::Resize) coverParent();
    return false;
}

void BlurredBackgroundView::coverParent() {
    if (auto* parent = parentWidget()) setGeometry(parent->rect());
}

void BlurredBackgroundView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    coverParent();
    refreshBackdrop();
}

void BlurredBackgroundView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isVisible()) refreshBackdrop();
}

void BlurredBackgroundView::refreshBackdrop() {
    sharp_ = QImage();
    blurred_ = QImage();
    if (source_ && width() > 0 && height() > 0) {
        const QRect global(mapToGlobal(QPoint(0, 0)), size());
        if (auto image = source_(global); image && !image->isNull()) {
            sharp_ = image->scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // Blurred at half size: the same look for a radius this large,
            // a quarter of the work.
            const QImage small =
                sharp_.scaled(sharp_.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            blurred_ = filtered(small, blurRadius / 2, saturation)
                           .scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    update();
}

void BlurredBackgroundView::animateAppearance() {
    if (!animateOnAppear_) return;
    if (animation_) animation_->stop();
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(static_cast<int>(appearDuration * 1000));
    animation->setEasingCurve(QEasingCurve::OutQuad);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        update();
    });
    connect(animation, &QVariantAnimation::finished, this, [this] {
        progress_ = 1.0;
        update();
    });
    animation_ = animation;
    progress_ = 0.0;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void BlurredBackgroundView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The blur grows in: the sharp picture fades into the blurred one.
    if (!sharp_.isNull() && progress_ < 1.0) painter.drawImage(0, 0, sharp_);
    if (!blurred_.isNull()) {
        painter.setOpacity(progress_);
        painter.drawImage(0, 0, blurred_);
        painter.setOpacity(1.0);
    }
    QColor grey = tint();
    grey.setAlphaF(grey.alphaF() * static_cast<float>(progress_));
    painter.fillRect(rect(), grey);
}

// --- AspectFillImageView ---

AspectFillImageView::AspectFillImageView(QWidget* parent) : QWidget(parent) {}

void AspectFillImageView::setImage(std::optional<QImage> image) {
    image_ = std::move(image);
    update();
}

QRectF AspectFillImageView::imageRect() const {
    if (!image_ || image_->isNull()) return {};
    const QSizeF size = QSizeF(image_->size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatioByExpanding);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void AspectFillImageView::paintEvent(QPaintEvent*) {
    if (!image_ || image_->isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(imageRect(), *image_);
}

// --- TextLayer ---

TextLayer::TextLayer(QWidget* parent) : QWidget(parent) {}

double TextLayer::verticalOffset(double height, double fontSize) {
    return (height - fontSize) * 0.5 - fontSize / 10;
}

void TextLayer::setText(const QString& text) {
    text_ = text;
    update();
}

void TextLayer::setFontSize(double size) {
    fontSize_ = size;
    update();
}

void TextLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(systemFont(fontSize_));
    painter.setPen(color_);
    // As a text layer draws it: one line at the top; then moved down.
    painter.translate(0, verticalOffset(height(), fontSize_));
    painter.drawText(QRectF(0, 0, width(), height()), static_cast<int>(alignment_ | Qt::AlignTop), text_);
}

// --- PopoverContentView ---

PopoverContentView::PopoverContentView(QWidget* parent) : QWidget(parent) {
    if (parent) viewDidMoveToWindow();
}

bool PopoverContentView::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) viewDidMoveToWindow();
    return QWidget::event(event);
}

void PopoverContentView::viewDidMoveToWindow() {
    QWidget* frame = window();
    if (!frame || frame == this) return;
    auto* backing = new mnemix::VisualEffectView(mnemix::VisualEffectView::Material::popover,
                                                 mnemix::VisualEffectView::BlendingMode::withinWindow, frame);
    // The dark popover material: lighter than a dark window, so the
    // popover stands out over one.
    QPalette dark = appearancePalette(Appearance::dark);
    dark.setColor(QPalette::Window, popoverBackground());
    backing->setPalette(dark);
    mnemix::fillSuperview(backing);
    backing->lower();
    backing->show();
    backings_.emplace_back(backing);
}

void addBlurredScreenBackground(QWidget& view, bool animateOnAppear) {
    QWidget* window = view.window();
    if (!window || !window->windowHandle() || !window->isVisible()) return;
    QScreen* screen = window->screen();
    if (!screen) return;
    const std::optional<QImage> image = windowImageExcludingOwnWindows(QRectF(screen->geometry()));
    if (!image || image->isNull()) return;
    auto* picture = new QLabel;
    picture->setObjectName("blurredScreenPicture");
    picture->setScaledContents(true);
    picture->setPixmap(QPixmap::fromImage(*image));
    picture->setGeometry(view.rect());
    auto* blurred = new BlurredBackgroundView(view.rect());
    blurred->setAnimateOnAppear(animateOnAppear);
    blurred->setParent(&view);
    blurred->lower();
    picture->setParent(&view);
    picture->lower();
    blurred->show();
    picture->show();
}

}  // namespace tavrinox
