#pragma once

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/views/VisualEffectView.h"

namespace tavrinox {

// A view drawn from a few layer settings: corner radius, border, background
// and an optional two-colour gradient. Setters only mark the settings stale;
// they show at the view's next display, as a layer's would (owners that want
// them at once call update()). The gradient runs from its start point, which
// on the Mac's y-up layer is the bottom edge, so `gradientTop` shows at the
// bottom and `gradientBottom` at the top.
class LayerBackedView : public QWidget {
public:
    // The gradient sublayer: made when a gradient colour is first set,
    // reused after, removed when both colours are clear again.
    struct GradientLayer {
        QRectF frame;
        QColor top;
        QColor bottom;
        double cornerRadius = 0;
    };

    explicit LayerBackedView(QWidget* parent = nullptr);

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    void setBorderWidth(double width);
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor& color);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    void setGradientTop(const QColor& color);
    void setGradientBottom(const QColor& color);
    // Whether a click into an inactive window acts on the view at once;
    // false: that click only activates the window.
    void setAcceptsFirstMouse(bool accepts) { acceptsFirstMouse_ = accepts; }

    bool layerUpdated() const { return layerUpdated_; }
    // The gradient sublayer, or null.
    const GradientLayer* gradientLayer() const { return gradientLayer_.get(); }
    // Applies stale settings to the layer; the next display runs it.
    void updateLayer();

protected:
    void markLayerStale() { layerUpdated_ = false; }
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    QColor borderColor_ = Qt::transparent;
    QColor backgroundColor_ = Qt::transparent;
    QColor gradientTop_ = Qt::transparent;
    QColor gradientBottom_ = Qt::transparent;
    bool acceptsFirstMouse_ = false;
    bool layerUpdated_ = false;
    // What the layer shows (the settings as of the last update).
    struct Layer {
        double cornerRadius = 0;
        double borderWidth = 0;
        QColor borderColor = Qt::transparent;
        QColor background = Qt::transparent;
    } layer_;
    std::unique_ptr<GradientLayer> gradientLayer_;
};

// A layer-backed view that shows `highlightColor` as its background while
// the pointer is over it. Hover tracking starts with awakeFromNib().
class TrackingButtonBackground : public LayerBackedView {
public:
    explicit TrackingButtonBackground(QWidget* parent = nullptr);

    void setHighlightColor(const QColor& color) { highlightColor_ = color; }
    QColor normalBackground() const { return normalBackground_; }

    // Starts hover tracking; highlights at once when the pointer is inside.
    void awakeFromNib();
    void highlight();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void unhighlight();

    QColor highlightColor_ = Qt::transparent;
    QColor normalBackground_ = Qt::transparent;
    bool tracking_ = false;
    bool highlighted_ = false;
};

// A diagonal gradient from the lower-left to the upper-right corner in a
// capsule (corner radius half the height).
class GradientCapsule : public QWidget {
public:
    explicit GradientCapsule(QWidget* parent = nullptr);

    const std::vector<QColor>& colors() const { return colors_; }
    void setColors(std::vector<QColor> colors);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QColor> colors_;
};

// Shows what lies behind it blurred (radius 7) at 75 % saturation under a
// 20 % grey, and always covers its parent. There is no compositor to blur
// behind a window on X11: the backdrop is a grab of the screen below the
// view made of other programs' windows, taken when the view is shown or
// resized.
class BlurredBackgroundView : public QWidget {
public:
    // The picture behind a rectangle of the screen (window-bounds space).
    using BackdropSource = std::function<std::optional<QImage>(const QRect& globalRect)>;

    static constexpr double blurRadius = 7;
    static constexpr double saturation = 0.75;
    static constexpr double appearDuration = 0.8;

    explicit BlurredBackgroundView(const QRect& frame, QWidget* parent = nullptr);
    ~BlurredBackgroundView() override;

    bool animateOnAppear() const { return animateOnAppear_; }
    void setAnimateOnAppear(bool animate) { animateOnAppear_ = animate; }
    // Default: windowImageExcludingOwnWindows.
    void setBackdropSource(BackdropSource source);

    // The grey tint over the blurred backdrop: white 0.5 at alpha 0.2.
    static QColor tint();
    // `image` blurred by `radius` (a Gaussian's standard deviation) with its
    // colours brought towards grey by `saturation` (1 keeps them).
    static QImage filtered(const QImage& image, double radius, double saturation);

    // Between 0 and 1 while appearing; 1 once shown.
    double appearProgress() const { return progress_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void coverParent();
    void refreshBackdrop();
    void animateAppearance();

    bool animateOnAppear_ = false;
    BackdropSource source_;
    QImage sharp_;
    QImage blurred_;
    double progress_ = 1.0;
    QPointer<QWidget> watchedParent_;
    QPointer<QVariantAnimation> animation_;
};

// Puts a blurred picture of the rest of the screen behind the view's
// content: the other programs' windows over the view's screen, stretched to
// the view, and a BlurredBackgroundView over it (`animateOnAppear` as
// given), both behind every earlier child. Nothing without a shown window,
// its screen or a picture. Every call adds a new pair.
void addBlurredScreenBackground(QWidget& view, bool animateOnAppear);

// One image filling the view with its aspect ratio kept, centred.
class AspectFillImageView : public QWidget {
public:
    explicit AspectFillImageView(QWidget* parent = nullptr);

    const std::optional<QImage>& image() const { return image_; }
    void setImage(std::optional<QImage> image);
    // Where the image is drawn, in the view's coordinates.
    QRectF imageRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QImage> image_;
};

// One line of text centred vertically: drawn as at the top of the bounds,
// then moved down by verticalOffset().
class TextLayer : public QWidget {
public:
    explicit TextLayer(QWidget* parent = nullptr);

    // (height − fontSize) × 0.5 − fontSize ÷ 10.
    static double verticalOffset(double height, double fontSize);

    QString text() const { return text_; }
    void setText(const QString& text);
    void setFontSize(double size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    double fontSize_ = 36;
    const QColor color_ = Qt::white;
    const Qt::Alignment alignment_ = Qt::AlignLeft;
};

// A table row with no behaviour of its own (separator rows).
class SeparatorCell : public QWidget {
public:
    using QWidget::QWidget;
};

// Views that act on the first click into an inactive window. X11 delivers
// that click to the client, so they only say so.
class ClickThroughView : public QWidget {
public:
    using QWidget::QWidget;
};
class ClickThroughImage : public QLabel {
public:
    using QLabel::QLabel;
};
class ClickThroughEffect : public mnemix::VisualEffectView {
public:
    using mnemix::VisualEffectView::VisualEffectView;
};
class ClickThroughText : public QLabel {
public:
    using QLabel::QLabel;
};

// The content of a popover that gives the popover's frame a dark backing of
// its own: each time it moves into a window it adds a dark effect view to
// that window, below everything else and filling it.
class PopoverContentView : public QWidget {
public:
    explicit PopoverContentView(QWidget* parent = nullptr);

    // The backings added so far (for checks).
    const std::vector<QPointer<mnemix::VisualEffectView>>& backings() const { return backings_; }

protected:
    bool event(QEvent* event) override;

private:
    void viewDidMoveToWindow();

    std::vector<QPointer<mnemix::VisualEffectView>> backings_;
};

}  // namespace tavrinox
