#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPointF>
#include <functional>
#include <optional>
#include <utility>

namespace tavrinox {

// The app's own buttons are painted by hand from a small look (fill,
// border, gradient, title, image, opacity). Hover tracking: a class that
// installs its tracking area hears mouseEntered()/mouseExited() when the
// pointer crosses its bounds; installing the area, and showing the button
// in a window, tests where the pointer is, so a button that appears under
// the pointer starts hovered. Main thread only. No button of the app draws
// a focus ring (see AppControlStyle).
class PaintedButton : public QAbstractButton {
public:
    explicit PaintedButton(QWidget* parent = nullptr);

    // The hover mark of the classes that keep one: 1 while hovered.
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    bool hasTrackingArea() const { return tracking_; }
    // Whether the pointer is inside, as hover tracking last saw it.
    bool mouseInside() const { return pointerInside_; }

    // The pointer handlers; owners may call them to force a look.
    virtual void mouseEntered() {}
    virtual void mouseExited() {}

    // What is drawn.
    struct Look {
        QColor fill = Qt::transparent;
        double cornerRadius = 0;
        bool capsule = false;  // corner radius half the height
        double borderWidth = 0;
        QColor borderColor = Qt::transparent;
        // A two-colour gradient over the bounds between unit points of the
        // y-up unit square; none when both colours are invalid.
        QColor gradientStart;
        QColor gradientEnd;
        QPointF gradientFrom{0, 1};
        QPointF gradientTo{1, 0};
        // Invalid: the palette's button text colour.
        QColor titleColor;
        std::optional<QFont> titleFont;
        bool underline = false;
        double opacity = 1.0;
        // The image after the title instead of before it.
        bool imageTrailing = false;
    };
    const Look& look() const { return look_; }

    QIcon image() const { return image_; }
    void setImage(const QIcon& image);
    // The alpha of the whole drawing, as a layer's opacity.
    void setOpacity(double opacity);

    QSize sizeHint() const override;

protected:
    // Starts tracking and shows the look the pointer's position gives.
    void installTrackingArea();
    void removeTrackingArea() { tracking_ = false; }
    // The look for where the pointer is when tracking is installed; by
    // default entering when inside.
    virtual void trackingInstalled(bool inside);

    Look& mutableLook() { return look_; }
    // Extra width of sizeHint on each side.
    virtual double horizontalMargin() const { return 0; }

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Look look_;
    QIcon image_;
    int tag_ = 0;
    bool tracking_ = false;
    bool pointerInside_ = false;
};

// A capsule filled with `bgColor`, at 0.8 alpha while hovered; without a
// colour a plain borderless button whose hover changes only the tag.
class RoundedButton : public PaintedButton {
public:
    explicit RoundedButton(QWidget* parent = nullptr);

    void setBgColor(std::optional<QColor> color);
    void setHovered(bool hovered);

    void mouseEntered() override { setHovered(true); }
    void mouseExited() override { setHovered(false); }

protected:
    void trackingInstalled(bool inside) override { setHovered(inside); }

private:
    std::optional<QColor> bgColor_;
};

// A capsule whose fill switches between `backgroundColor` and
// `highlightColor` on hover, wider by `margins` on each side. Its fill and
// tracking come with awakeFromNib(), as for one loaded from an interface.
class FilledHighlightButton : public PaintedButton {
public:
    explicit FilledHighlightButton(QWidget* parent = nullptr);

    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color) { backgroundColor_ = color; }
    void setHighlightColor(const QColor& color) { highlightColor_ = color; }
    void setMargins(double margins);

    void awakeFromNib();

    void mouseEntered() override;
    void mouseExited() override;

protected:
    void trackingInstalled(bool inside) override;
    double horizontalMargin() const override { return margins_; }

private:
    QColor backgroundColor_ = Qt::transparent;
    QColor highlightColor_ = Qt::transparent;
    double margins_ = 0;
    bool layerBacked_ = false;
};

// A text-only button whose title colour changes on hover. Clicks act
// without asking for the window to be brought forward (a window manager
// may still raise it).
class CleanClickableButton : public PaintedButton {
public:
    explicit CleanClickableButton(QWidget* parent = nullptr);

    QString title() const { return text(); }
    void setTitle(const QString& title);

    void setHoverOptionDisabled(bool disabled);
    // Default: the system text colour at 0.8 alpha.
    QColor textColor() const;
    void setTextColor(const QColor& color);
    // Default: the system text colour.
    QColor hoveredTextColor() const;
    void setHoveredTextColor(const QColor& color);
    QFont textFont() const { return textFont_; }
    void setTextFont(const QFont& font);

    void setHovered(bool hovered);
    void applyTitle();
    // As for one loaded from an interface: tracking unless hover is off.
    void awakeFromNib();

    void mouseEntered() override { setHovered(true); }
    void mouseExited() override { setHovered(false); }

protected:
    void trackingInstalled(bool inside) override { setHovered(inside); }
    void changeEvent(QEvent* event) override;

private:
    void applyColour();

    bool hoverOptionDisabled_ = false;
    std::optional<QColor> textColor_;
    std::optional<QColor> hoveredTextColor_;
    QFont textFont_;
};

// A button with the pointing-hand cursor (also when disabled).
class HandPointedButton : public PaintedButton {
public:
    explicit HandPointedButton(QWidget* parent = nullptr);

    void setPreventWindowOrdering(bool prevent) { preventWindowOrdering_ = prevent; }

private:
    bool preventWindowOrdering_ = false;
};

// Drawn at alpha 0.65, at full alpha while hovered; tracking comes with
// awakeFromNib().
class ImageDimButton : public PaintedButton {
public:
    explicit ImageDimButton(QWidget* parent = nullptr);

    void awakeFromNib();

    void mouseEntered() override;
    void mouseExited() override;

protected:
    void trackingInstalled(bool inside) override;
};

// An image button with a normal, a hover and an on image.
class MultiStateButton : public PaintedButton {
public:
    MultiStateButton(std::optional<QIcon> normalImage, std::optional<QIcon> hoverImage,
                     std::optional<QIcon> onImage, std::function<void()> action, QWidget* parent = nullptr);

    void setNormalImage(std::optional<QIcon> image);
    void setHoverImage(std::optional<QIcon> image);
    const std::optional<QIcon>& onImage() const { return onImage_; }
    void setOnImage(std::optional<QIcon> image);
    bool on() const { return on_; }
    void setOn(bool on);

    void setVisible(bool visible) override;
    void updateImage();
    // A badge behind image and title: a capsule over the bounds whose two
    // colours run from its lower left to its upper right; none removes it.
    void setCapsuleGradient(std::optional<std::pair<QColor, QColor>> colors);
    bool hasCapsuleGradient() const { return look().gradientStart.isValid(); }
    void setImageTrailing(bool trailing);
    // Invalid: the palette's.
    void setTitleColor(const QColor& color);
    // Which of the three the button shows; none when it shows no image.
    enum class Shown { none, normal, hover, on };
    Shown shownImage() const { return shown_; }

    void mouseEntered() override { updateImage(); }
    void mouseExited() override { updateImage(); }

protected:
    void trackingInstalled(bool) override { updateImage(); }

private:
    std::optional<QIcon> normalImage_;
    std::optional<QIcon> hoverImage_;
    std::optional<QIcon> onImage_;
    bool on_ = false;
    Shown shown_ = Shown::none;
};

// A capsule with a two-colour gradient and a border that shows selection
// (3 points) or hover (2 points).
class RoundedGradientBtn : public PaintedButton {
public:
    explicit RoundedGradientBtn(QWidget* parent = nullptr);

    QColor bcgColor1 = Qt::transparent;
    QColor bcgColor2 = Qt::transparent;
    // Unit points of the y-up unit square: top-left to bottom-right.
    QPointF startPoint{0, 1};
    QPointF endPoint{1, 0};
    bool highlightable = true;
    bool isSelected = false;

    // The gradient as last rebuilt (on every layer update).
    struct GradientLayer {
        QRectF frame;
        QPointF startPoint;
        QPointF endPoint;
        QColor first;
        QColor second;
    };
    const std::optional<GradientLayer>& gradientLayer() const { return gradientLayer_; }

    static QColor selectedBorderColor();
    static QColor hoverBorderColor();
    // Rebuilds the gradient and the border from the fields.
    void updateLayer();

    void mouseEntered() override { update(); }
    void mouseExited() override { update(); }

protected:
    void trackingInstalled(bool) override { update(); }
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<GradientLayer> gradientLayer_;
};

class CustomButton;

// Told when a CustomButton has shown its hovered or its normal look (the
// first also for a disabled button, whose look stays).
class CustomButtonDelegate {
public:
    virtual ~CustomButtonDelegate() = default;
    virtual void customButtonHovered(CustomButton* button) = 0;
    virtual void customButtonUnhovered(CustomButton* button) = 0;
};

// A button of colours, border, title tint and hover tint with hover
// callbacks to a delegate. Colours compare with clear exactly
// (QColor(Qt::transparent)).
class CustomButton : public PaintedButton {
public:
    explicit CustomButton(QWidget* parent = nullptr);

    // Not owned; the owner clears it before the delegate goes.
    CustomButtonDelegate* delegate = nullptr;

    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    void setHighlightColor(const QColor& color);
    void setTintColor(const QColor& color);
    void setHighlightTintColor(const QColor& color);
    void setFontSize(double size);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    void setMargins(double margins);
    void setHandCursor(bool hand);
    QString title() const { return text(); }
    void setTitle(const QString& title);

    void refreshAppearance();
    virtual void showHighlighted();
    virtual void showNormal();

    void mouseEntered() override { showHighlighted(); }
    void mouseExited() override { showNormal(); }

protected:
    void trackingInstalled(bool) override { refreshAppearance(); }
    double horizontalMargin() const override { return margins_; }
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyTitleColour(const QColor& color);
    void layoutLook();

    QColor backgroundColor_ = Qt::transparent;
    QColor highlightColor_ = Qt::transparent;
    QColor tintColor_ = Qt::transparent;
    QColor highlightTintColor_ = Qt::transparent;
    double fontSize_ = 13;
    double borderWidth_ = 0;
    double cornerRadius_ = 0;
    double margins_ = 0;
    bool handCursor_ = false;
    bool rounded_ = false;
    bool updating_ = false;
};

// A link-style button: its main title normally, the alternate title in
// white and underlined while hovered, the pointing-hand cursor while
// enabled.
class WebVisitButton : public PaintedButton {
public:
    explicit WebVisitButton(QWidget* parent = nullptr);

    QString mainTitle() const { return mainTitle_; }
    void setMainTitle(const QString& title);
    QString alternateTitle() const { return alternateTitle_; }
    void setAlternateTitle(const QString& title);

    virtual void showHoverTitle();
    virtual void showMainTitle();

    void mouseEntered() override { showHoverTitle(); }
    void mouseExited() override { showMainTitle(); }

protected:
    void trackingInstalled(bool) override { refreshTitle(); }
    void changeEvent(QEvent* event) override;

private:
    void refreshTitle();
    void applyCursor();

    QString mainTitle_;
    QString alternateTitle_;
};

}  // namespace tavrinox
