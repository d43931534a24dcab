#include "ui/Buttons.h"

#include <QEnterEvent>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/HoverTracking.h"
#include "ui/ImageHelpers.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

const QColor clear(Qt::transparent);

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

}  // namespace

// --- PaintedButton ---

PaintedButton::PaintedButton(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
}

void PaintedButton::setImage(const QIcon& image) {
    image_ = image;
    update();
}

QSize PaintedButton::sizeHint() const {
    const QFontMetrics metrics(look_.titleFont.value_or(font()));
    int width = text().isEmpty() ? 0 : metrics.horizontalAdvance(text()) + 16;
    int height = std::max(22, metrics.height() + 8);
    if (!image_.isNull()) {
        width += iconSize().width() + (text().isEmpty() ? 8 : 4);
        height = std::max(height, iconSize().height() + 6);
    }
    return QSize(width + static_cast<int>(2 * horizontalMargin()), height);
}

void PaintedButton::installTrackingArea() {
    tracking_ = true;
    pointerInside_ = mouseIsInside(this);
    trackingInstalled(pointerInside_);
}

void PaintedButton::trackingInstalled(bool inside) {
    if (inside) mouseEntered();
}

void PaintedButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    if (!tracking_ || pointerInside_) return;
    pointerInside_ = true;
    mouseEntered();
}

void PaintedButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    if (!tracking_ || !pointerInside_) return;
    pointerInside_ = false;
    mouseExited();
}

void PaintedButton::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    // Appearing under a resting pointer: the same test as at installation.
    if (!tracking_) return;
    const bool inside = mouseIsInside(this);
    if (inside == pointerInside_) return;
    pointerInside_ = inside;
    inside ? mouseEntered() : mouseExited();
}

void PaintedButton::setOpacity(double opacity) {
    look_.opacity = opacity;
    update();
}

void PaintedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(look_.opacity);
    const QRectF bounds(rect());
    const double radius = look_.capsule ? bounds.height() / 2 : look_.cornerRadius;
    const QPainterPath shape = roundedPath(bounds, radius);
    if (look_.fill.isValid() && look_.fill.alpha() > 0) painter.fillPath(shape, look_.fill);
    if (look_.gradientStart.isValid() || look_.gradientEnd.isValid()) {
        auto point = [&](QPointF unit) {
            return QPointF(bounds.left() + unit.x() * bounds.width(),
                           bounds.top() + (1 - unit.y()) * bounds.height());
        };
        QLinearGradient gradient(point(look_.gradientFrom), point(look_.gradientTo));
        gradient.setColorAt(0, look_.gradientStart.isValid() ? look_.gradientStart : clear);
        gradient.setColorAt(1, look_.gradientEnd.isValid() ? look_.gradientEnd : clear);
        painter.fillPath(shape, gradient);
    }
    // A momentary push-in button darkens while pressed.
    if (isDown()) painter.fillPath(shape, QColor(0, 0, 0, 50));
    if (look_.borderWidth > 0 && look_.borderColor.alpha() > 0) {
        const double half = look_.borderWidth / 2;
        painter.setPen(QPen(look_.borderColor, look_.borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(
            roundedPath(bounds.adjusted(half, half, -half, -half), std::max(0.0, radius - half)));
    }

    QFont titleFont = look_.titleFont.value_or(font());
    titleFont.setUnderline(look_.underline);
    const QString title = text();
    const QFontMetrics metrics(titleFont);
    const int titleWidth = title.isEmpty() ? 0 : metrics.horizontalAdvance(title);
    const QSize imageSize = image_.isNull() ? QSize() : iconSize();
    const int gap = (!title.isEmpty() && !image_.isNull()) ? 4 : 0;
    const double contentWidth = titleWidth + gap + imageSize.width();
    const double left = bounds.center().x() - contentWidth / 2;
    const double imageX = look_.imageTrailing ? left + titleWidth + gap : left;
    const double titleX = look_.imageTrailing ? left : left + imageSize.width() + gap;
    if (!image_.isNull()) {
        const QRect target(static_cast<int>(imageX),
                           static_cast<int>(bounds.center().y() - imageSize.height() / 2.0),
                           imageSize.width(), imageSize.height());
        image_.paint(&painter, target, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    }
    if (!title.isEmpty()) {
        QColor colour = look_.titleColor.isValid() ? look_.titleColor : palette().color(QPalette::ButtonText);
        if (!isEnabled()) colour.setAlphaF(colour.alphaF() * 0.5f);
        painter.setFont(titleFont);
        painter.setPen(colour);
        painter.drawText(QRectF(titleX, bounds.top(), titleWidth + 1, bounds.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, title);
    }
}

// --- RoundedButton ---

RoundedButton::RoundedButton(QWidget* parent) : PaintedButton(parent) {
    installTrackingArea();
}

void RoundedButton::setBgColor(std::optional<QColor> color) {
    bgColor_ = std::move(color);
    auto& look = mutableLook();
    look.capsule = bgColor_.has_value();
    look.fill = bgColor_ ? (tag() == 1 ? withAlpha(*bgColor_, 0.8) : *bgColor_) : clear;
    update();
}

void RoundedButton::setHovered(bool hovered) {
    if (hovered == (tag() == 1)) return;
    if (bgColor_) {
        mutableLook().fill = hovered ? withAlpha(*bgColor_, 0.8) : *bgColor_;
        update();
    }
    setTag(hovered ? 1 : 0);
}

// --- FilledHighlightButton ---

FilledHighlightButton::FilledHighlightButton(QWidget* parent) : PaintedButton(parent) {}

void FilledHighlightButton::setMargins(double margins) {
    margins_ = margins;
    updateGeometry();
}

void FilledHighlightButton::awakeFromNib() {
    layerBacked_ = true;
    mutableLook().capsule = true;
    installTrackingArea();
}

void FilledHighlightButton::trackingInstalled(bool inside) {
    mutableLook().fill = inside ? highlightColor_ : backgroundColor_;
    update();
}

void FilledHighlightButton::mouseEntered() {
    if (!layerBacked_) return;
    mutableLook().fill = highlightColor_;
    update();
}

void FilledHighlightButton::mouseExited() {
    if (!layerBacked_) return;
    mutableLook().fill = backgroundColor_;
    update();
}

// --- CleanClickableButton ---

CleanClickableButton::CleanClickableButton(QWidget* parent)
    : PaintedButton(parent), textFont_(systemFont(12)) {
    applyTitle();
    if (!hoverOptionDisabled_) installTrackingArea();
}

void CleanClickableButton::awakeFromNib() {
    if (!hoverOptionDisabled_) installTrackingArea();
}

void CleanClickableButton::setTitle(const QString& title) {
    setText(title);
    applyTitle();
}

void CleanClickableButton::setHoverOptionDisabled(bool disabled) {
    hoverOptionDisabled_ = disabled;
    if (disabled) removeTrackingArea();
}

QColor CleanClickableButton::textColor() const {
    return textColor_.value_or(withAlpha(systemTextColor(this), 0.8));
}

void CleanClickableButton::setTextColor(const QColor& color) {
    textColor_ = color;
    applyColour();
}

QColor CleanClickableButton::hoveredTextColor() const {
    return hoveredTextColor_.value_or(systemTextColor(this));
}

void CleanClickableButton::setHoveredTextColor(const QColor& color) {
    hoveredTextColor_ = color;
    applyColour();
}

void CleanClickableButton::setTextFont(const QFont& font) {
    textFont_ = font;
    applyColour();
}

void CleanClickableButton::setHovered(bool hovered) {
    if (hovered == (tag() == 1)) return;
    setTag(hovered ? 1 : 0);
    applyColour();
}

void CleanClickableButton::applyTitle() {
    auto& look = mutableLook();
    look.titleColor = textColor();
    look.titleFont = textFont_;
    update();
}

void CleanClickableButton::applyColour() {
    auto& look = mutableLook();
    look.titleColor = tag() == 1 ? hoveredTextColor() : textColor();
    look.titleFont = textFont_;
    update();
}

void CleanClickableButton::changeEvent(QEvent* event) {
    PaintedButton::changeEvent(event);
    // The default colours follow the appearance.
    if (event->type() == QEvent::PaletteChange) applyColour();
}

// --- HandPointedButton ---

HandPointedButton::HandPointedButton(QWidget* parent) : PaintedButton(parent) {
    setCursor(Qt::PointingHandCursor);
}

// --- ImageDimButton ---

ImageDimButton::ImageDimButton(QWidget* parent) : PaintedButton(parent) {}

void ImageDimButton::awakeFromNib() {
    installTrackingArea();
}

void ImageDimButton::trackingInstalled(bool inside) {
    mutableLook().opacity = inside ? 1.0 : 0.65;
    update();
}

void ImageDimButton::mouseEntered() {
    mutableLook().opacity = 1.0;
    update();
}

void ImageDimButton::mouseExited() {
    mutableLook().opacity = 0.65;
    update();
}

// --- MultiStateButton ---

MultiStateButton::MultiStateButton(std::optional<QIcon> normalImage, std::optional<QIcon> hoverImage,
                                   std::optional<QIcon> onImage, std::function<void()> action,
                                   QWidget* parent)
    : PaintedButton(parent),
      normalImage_(std::move(normalImage)),
      hoverImage_(std::move(hoverImage)),
      onImage_(std::move(onImage)) {
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    installTrackingArea();
    updateImage();
}

void MultiStateButton::setNormalImage(std::optional<QIcon> image) {
    normalImage_ = std::move(image);
    updateImage();
}

void MultiStateButton::setHoverImage(std::optional<QIcon> image) {
    hoverImage_ = std::move(image);
    updateImage();
}

void MultiStateButton::setOnImage(std::optional<QIcon> image) {
    onImage_ = std::move(image);
    updateImage();
}

void MultiStateButton::setOn(bool on) {
    on_ = on;
    updateImage();
}

void MultiStateButton::setVisible(bool visible) {
    PaintedButton::setVisible(visible);
    if (visible) updateImage();
}

void MultiStateButton::updateImage() {
    const bool hovered = mouseInside() && hoverImage_;
    Shown shown = hovered ? Shown::hover : (normalImage_ ? Shown::normal : Shown::none);
    if (on_ && onImage_) shown = Shown::on;
    shown_ = shown;
    switch (shown) {
        case Shown::none:
            setImage(QIcon());
            break;
        case Shown::normal:
            setImage(*normalImage_);
            break;
        case Shown::hover:
            setImage(*hoverImage_);
            break;
        case Shown::on:
            setImage(*onImage_);
            break;
    }
}

void MultiStateButton::setCapsuleGradient(std::optional<std::pair<QColor, QColor>> colors) {
    auto& look = mutableLook();
    look.capsule = colors.has_value();
    look.gradientStart = colors ? colors->first : QColor();
    look.gradientEnd = colors ? colors->second : QColor();
    look.gradientFrom = QPointF(0, 0);
    look.gradientTo = QPointF(1, 1);
    update();
}

void MultiStateButton::setImageTrailing(bool trailing) {
    mutableLook().imageTrailing = trailing;
    update();
}

void MultiStateButton::setTitleColor(const QColor& color) {
    mutableLook().titleColor = color;
    update();
}

// --- RoundedGradientBtn ---

RoundedGradientBtn::RoundedGradientBtn(QWidget* parent) : PaintedButton(parent) {
    mutableLook().capsule = true;
    installTrackingArea();
}

QColor RoundedGradientBtn::selectedBorderColor() {
    return QColor::fromRgbF(0.369f, 0.369f, 0.494f, 0.65f);
}

QColor RoundedGradientBtn::hoverBorderColor() {
    return QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.65f);
}

void RoundedGradientBtn::updateLayer() {
    gradientLayer_ = GradientLayer{QRectF(rect()), startPoint, endPoint, bcgColor1, bcgColor2};
    auto& look = mutableLook();
    look.gradientStart = bcgColor1;
    look.gradientEnd = bcgColor2;
    look.gradientFrom = startPoint;
    look.gradientTo = endPoint;
    if (isSelected) {
        look.borderWidth = 3;
        look.borderColor = selectedBorderColor();
    } else if (highlightable && mouseInside()) {
        look.borderWidth = 2;
        look.borderColor = hoverBorderColor();
    } else {
        look.borderWidth = 0;
        look.borderColor = clear;
    }
}

void RoundedGradientBtn::paintEvent(QPaintEvent* event) {
    updateLayer();
    PaintedButton::paintEvent(event);
}

// --- CustomButton ---

CustomButton::CustomButton(QWidget* parent) : PaintedButton(parent) {
    mutableLook().titleFont = systemFont(fontSize_);
    installTrackingArea();
}

void CustomButton::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    refreshAppearance();
}

void CustomButton::setHighlightColor(const QColor& color) {
    highlightColor_ = color;
    refreshAppearance();
}

void CustomButton::setTintColor(const QColor& color) {
    tintColor_ = color;
    refreshAppearance();
}

void CustomButton::setHighlightTintColor(const QColor& color) {
    highlightTintColor_ = color;
    refreshAppearance();
}

void CustomButton::setFontSize(double size) {
    fontSize_ = size;
    setFont(systemFont(size));
    mutableLook().titleFont = font();
    refreshAppearance();
}

void CustomButton::setBorderWidth(double width) {
    borderWidth_ = width;
    layoutLook();
    refreshAppearance();
}

void CustomButton::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    layoutLook();
}

void CustomButton::setMargins(double margins) {
    margins_ = margins;
    updateGeometry();
}

void CustomButton::setHandCursor(bool hand) {
    handCursor_ = hand;
    if (hand)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void CustomButton::setTitle(const QString& title) {
    setText(title);
    refreshAppearance();
}

void CustomButton::refreshAppearance() {
    if (updating_) return;
    updating_ = true;
    if (mouseIsInside(this) || mouseInside())
        showHighlighted();
    else
        showNormal();
    updating_ = false;
}

void CustomButton::applyTitleColour(const QColor& color) {
    if (color == clear) return;  // the title keeps what it has
    auto& look = mutableLook();
    look.titleColor = color;
    look.titleFont = font();
}

void CustomButton::showHighlighted() {
    if (!isEnabled()) {
        if (delegate) delegate->customButtonHovered(this);
        return;
    }
    auto& look = mutableLook();
    if (borderWidth_ > 0) {
        look.borderColor = highlightColor_;
        look.fill = clear;
    } else {
        look.fill = highlightColor_;
    }
    applyTitleColour(highlightTintColor_ == clear ? tintColor_ : highlightTintColor_);
    update();
    if (delegate) delegate->customButtonHovered(this);
}

void CustomButton::showNormal() {
    auto& look = mutableLook();
    if (borderWidth_ > 0) {
        look.borderColor = backgroundColor_;
        look.fill = clear;
    } else {
        look.fill = backgroundColor_;
    }
    applyTitleColour(tintColor_);
    update();
    if (delegate) delegate->customButtonUnhovered(this);
}

void CustomButton::layoutLook() {
    auto& look = mutableLook();
    look.capsule = rounded_;
    look.cornerRadius = rounded_ ? 0 : std::max(0.0, cornerRadius_);
    if (borderWidth_ > 0) look.borderWidth = borderWidth_;
    update();
}

void CustomButton::resizeEvent(QResizeEvent* event) {
    PaintedButton::resizeEvent(event);
    layoutLook();
}

// --- WebVisitButton ---

WebVisitButton::WebVisitButton(QWidget* parent) : PaintedButton(parent) {
    installTrackingArea();
    applyCursor();
}

void WebVisitButton::setMainTitle(const QString& title) {
    mainTitle_ = title;
    refreshTitle();
}

void WebVisitButton::setAlternateTitle(const QString& title) {
    alternateTitle_ = title;
    refreshTitle();
}

void WebVisitButton::refreshTitle() {
    if (mouseIsInside(this) || mouseInside())
        showHoverTitle();
    else
        showMainTitle();
}

void WebVisitButton::showHoverTitle() {
    if (!isEnabled()) return;
    auto& look = mutableLook();
    look.titleColor = Qt::white;
    look.underline = true;
    setText(alternateTitle_);
    update();
}

void WebVisitButton::showMainTitle() {
    auto& look = mutableLook();
    look.titleColor = QColor();
    look.underline = false;
    setText(mainTitle_);
    update();
}

void WebVisitButton::applyCursor() {
    if (isEnabled())
        setCursor(Qt::PointingHandCursor);
    else
        setCursor(Qt::ArrowCursor);
}

void WebVisitButton::changeEvent(QEvent* event) {
    PaintedButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) applyCursor();
}

}  // namespace tavrinox
