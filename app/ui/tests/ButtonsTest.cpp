// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <functional>

#include "EventLoop.h"
#include "Screenshots.h"
#include "UiTestSupport.h"
#include "ui/AppControlStyle.h"
#include "ui/Buttons.h"
#include "ui/MouseTrackingButton.h"

using namespace tavrinox;
using testsupport::spinUntil;

namespace {

QIcon square(QColor colour) {
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

class ButtonsTest : public ::testing::Test {
protected:
    void SetUp() override { uitest::pointerAway(); }
    // A window with `button` at (20, 20), 140 × 32.
    std::unique_ptr<QWidget> host(PaintedButton* button) {
        auto w = uitest::window();
        button->setParent(w.get());
        button->setGeometry(20, 20, 140, 32);
        EXPECT_TRUE(uitest::showAndWait(*w));
        return w;
    }
};

// Each class: its look at rest, while the real pointer is over it, and after
// it has left.
TEST_F(ButtonsTest, HoverStatesFollowThePointer) {
    struct Case {
        const char* name;
        std::function<PaintedButton*()> make;
        std::function<bool(PaintedButton*)> hovered;
    };
    const QColor blue(30, 90, 200);
    const Case cases[] = {
        {"RoundedButton",
         [&] {
             auto* b = new RoundedButton;
             b->setBgColor(blue);
             return b;
         },
         [](PaintedButton* b) { return b->tag() == 1 && qFuzzyCompare(b->look().fill.alphaF(), 0.8f); }},
        {"FilledHighlightButton",
         [&] {
             auto* b = new FilledHighlightButton;
             b->setBackgroundColor(Qt::gray);
             b->setHighlightColor(blue);
             b->awakeFromNib();
             return b;
         },
         [&](PaintedButton* b) { return b->look().fill == blue; }},
        {"CleanClickableButton",
         [] {
             auto* b = new CleanClickableButton;
             b->setTitle("Reply");
             return b;
         },
         [](PaintedButton* b) { return b->tag() == 1 && b->look().titleColor.alphaF() == 1.0f; }},
        {"ImageDimButton",
         [] {
             auto* b = new ImageDimButton;
             b->setImage(square(Qt::red));
             b->awakeFromNib();
             return b;
         },
         [](PaintedButton* b) { return b->look().opacity == 1.0; }},
        {"MultiStateButton",
         [] { return new MultiStateButton(square(Qt::gray), square(Qt::green), square(Qt::red), {}); },
         [](PaintedButton* b) {
             return static_cast<MultiStateButton*>(b)->shownImage() == MultiStateButton::Shown::hover;
         }},
        {"RoundedGradientBtn",
         [] {
             auto* b = new RoundedGradientBtn;
             b->bcgColor1 = Qt::red;
             b->bcgColor2 = Qt::blue;
             return b;
         },
         [](PaintedButton* b) {
             static_cast<RoundedGradientBtn*>(b)->updateLayer();
             return b->look().borderWidth == 2 &&
                    b->look().borderColor == RoundedGradientBtn::hoverBorderColor();
         }},
        {"CustomButton",
         [&] {
             auto* b = new CustomButton;
             b->setTitle("Menu");
             b->setBackgroundColor(Qt::gray);
             b->setHighlightColor(blue);
             b->setTintColor(Qt::black);
             b->setHighlightTintColor(Qt::white);
             return b;
         },
         [&](PaintedButton* b) {
             return b->look().fill == blue && b->look().titleColor == QColor(Qt::white);
         }},
        {"WebVisitButton",
         [] {
             auto* b = new WebVisitButton;
             b->setMainTitle("example.org");
             b->setAlternateTitle("Open example.org");
             return b;
         },
         [](PaintedButton* b) { return b->text() == "Open example.org" && b->look().underline; }},
        {"MouseTrackingButton",
         [] {
             auto* b = new MouseTrackingButton;
             b->setImage(square(Qt::gray));
             b->setAlternateImage(square(Qt::green));
             b->awakeFromNib();
             return b;
         },
         [](PaintedButton* b) { return b->tag() == 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PaintedButton* button = c.make();
        auto w = host(button);
        EXPECT_FALSE(c.hovered(button));
        EXPECT_TRUE(uitest::hoverUntil(*button, [&] { return c.hovered(button); })) << "no hovered look";
        uitest::shot(*w, std::string("ButtonsTest/hovered_") + c.name);
        uitest::pointerAway();
        EXPECT_TRUE(spinUntil([&] { return !c.hovered(button); })) << "still hovered after leaving";
    }
}

TEST_F(ButtonsTest, RoundedButtonRepeatedEntryChangesNothingAndNoColourMeansTagOnly) {
    RoundedButton coloured;
    coloured.setBgColor(QColor(200, 40, 40));
    coloured.mouseEntered();
    coloured.mouseEntered();
    EXPECT_EQ(coloured.tag(), 1);
    EXPECT_FLOAT_EQ(coloured.look().fill.alphaF(), 0.8f);
    coloured.mouseExited();
    EXPECT_EQ(coloured.look().fill, QColor(200, 40, 40));

    RoundedButton plain;
    plain.mouseEntered();
    EXPECT_EQ(plain.tag(), 1);
    EXPECT_EQ(plain.look().fill.alpha(), 0);
    EXPECT_FALSE(plain.look().capsule);
}

TEST_F(ButtonsTest, CreatedUnderThePointerStartsHovered) {
    uitest::pointerTo({300, 300});
    auto w = uitest::window({300, 120}, {200, 250});
    auto* rounded = new RoundedButton(w.get());
    rounded->setBgColor(QColor(40, 160, 90));
    rounded->setGeometry(60, 20, 120, 60);  // (260, 270)...(380, 330) on screen
    auto* clean = new CleanClickableButton(w.get());
    clean->setTitle("Under");
    clean->setGeometry(0, 0, 300, 120);
    clean->lower();
    ASSERT_TRUE(uitest::showAndWait(*w));
    EXPECT_TRUE(spinUntil([&] { return rounded->tag() == 1; }));
    EXPECT_TRUE(spinUntil([&] { return clean->tag() == 1; }));
    uitest::shot(*w, "ButtonsTest/created_under_pointer");
}

TEST_F(ButtonsTest, CleanClickableButtonColoursAndDisabledHover) {
    CleanClickableButton button;
    const QColor text = button.palette().color(QPalette::WindowText);
    EXPECT_FLOAT_EQ(button.look().titleColor.alphaF(), 0.8f);
    EXPECT_EQ(button.look().titleColor.rgb(), text.rgb());
    EXPECT_EQ(button.textFont().pixelSize(), 12);
    button.mouseEntered();
    EXPECT_EQ(button.look().titleColor, text);
    button.mouseExited();
    EXPECT_FLOAT_EQ(button.look().titleColor.alphaF(), 0.8f);

    auto* off = new CleanClickableButton;
    off->setTitle("No hover");
    off->setHoverOptionDisabled(true);
    off->awakeFromNib();
    EXPECT_FALSE(off->hasTrackingArea());
    auto w = host(off);
    const QColor before = off->look().titleColor;
    uitest::pointerInto(*off);
    testsupport::spin(150);
    EXPECT_EQ(off->look().titleColor, before);
    EXPECT_EQ(off->tag(), 0);
}

TEST_F(ButtonsTest, MultiStateButtonImageChoice) {
    struct Case {
        const char* name;
        bool hasHover, hasOn, on, pointerInside;
        MultiStateButton::Shown shown;
    };
    using S = MultiStateButton::Shown;
    const Case cases[] = {
        {"on without on image, resting", true, false, true, false, S::normal},
        {"on without on image, hovered", true, false, true, true, S::hover},
        {"no hover image, hovered", false, true, false, true, S::normal},
        {"on with on image, hovered", true, true, true, true, S::on},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uitest::pointerAway();
        auto* b = new MultiStateButton(square(Qt::gray),
                                       c.hasHover ? std::optional(square(Qt::green)) : std::nullopt,
                                       c.hasOn ? std::optional(square(Qt::red)) : std::nullopt, {});
        b->setOn(c.on);
        auto w = host(b);
        if (c.pointerInside) {
            uitest::hoverUntil(*b, [&] { return b->mouseInside(); });
        }
        EXPECT_EQ(b->shownImage(), c.shown);
    }
    // Shown again after hiding, the button takes the image of its state.
    uitest::pointerAway();
    auto* b = new MultiStateButton(square(Qt::gray), std::nullopt, square(Qt::red), {});
    auto w = host(b);
    b->hide();
    b->setOn(true);
    b->setNormalImage(square(Qt::blue));  // refreshed while hidden too
    b->show();
    EXPECT_EQ(b->shownImage(), MultiStateButton::Shown::on);
}

TEST_F(ButtonsTest, RoundedGradientBtnSelectedBorderWinsOverHover) {
    auto make = [](bool selected) {
        auto* b = new RoundedGradientBtn;
        b->bcgColor1 = QColor(255, 144, 108);
        b->bcgColor2 = QColor(255, 229, 160);
        b->isSelected = selected;
        return b;
    };
    std::map<bool, QColor> rowTwo;
    for (bool selected : {false, true}) {
        SCOPED_TRACE(selected ? "selected" : "hovered");
        RoundedGradientBtn* b = make(selected);
        auto w = host(b);
        ASSERT_TRUE(uitest::hoverUntil(*b, [&] { return b->mouseInside(); }));
        b->repaint();
        EXPECT_EQ(b->look().borderWidth, selected ? 3 : 2);
        EXPECT_EQ(b->look().borderColor, selected ? RoundedGradientBtn::selectedBorderColor()
                                                  : RoundedGradientBtn::hoverBorderColor());
        ASSERT_TRUE(b->gradientLayer());
        EXPECT_EQ(b->gradientLayer()->startPoint, QPointF(0, 1));
        EXPECT_EQ(b->gradientLayer()->first, QColor(255, 144, 108));
        // Row 2 at the middle lies in a 3-point border, not in a 2-point one.
        const QImage image = b->grab().toImage();
        rowTwo[selected] = image.pixelColor(b->width() / 2, 2);
        uitest::shot(image,
                     selected ? "ButtonsTest/gradient_selected_hovered" : "ButtonsTest/gradient_hovered");
        uitest::pointerAway();
    }
    // The selected border is a dark blue-grey over the light orange.
    EXPECT_LT(rowTwo[true].lightness(), rowTwo[false].lightness() - 40);
}

class RecordingDelegate : public CustomButtonDelegate {
public:
    void customButtonHovered(CustomButton*) override { ++hovered; }
    void customButtonUnhovered(CustomButton*) override { ++unhovered; }
    int hovered = 0;
    int unhovered = 0;
};

TEST_F(ButtonsTest, CustomButtonLooksAndDelegate) {
    RecordingDelegate delegate;
    CustomButton disabled;
    disabled.setBackgroundColor(Qt::gray);
    disabled.setHighlightColor(Qt::blue);
    disabled.delegate = &delegate;
    disabled.setEnabled(false);
    const auto before = disabled.look().fill;
    disabled.mouseEntered();
    EXPECT_EQ(disabled.look().fill, before);
    EXPECT_EQ(delegate.hovered, 1);
    disabled.delegate = nullptr;

    // Both tints clear: the title keeps its own colour.
    CustomButton plain;
    plain.setTitle("Keep");
    const QColor own = plain.look().titleColor;
    plain.mouseEntered();
    EXPECT_EQ(plain.look().titleColor, own);

    // A border turns the colours into border colours over a clear fill.
    CustomButton bordered;
    bordered.setBackgroundColor(Qt::gray);
    bordered.setHighlightColor(Qt::blue);
    bordered.setBorderWidth(2);
    bordered.mouseEntered();
    EXPECT_EQ(bordered.look().borderColor, QColor(Qt::blue));
    EXPECT_EQ(bordered.look().fill, QColor(Qt::transparent));
    EXPECT_EQ(bordered.look().borderWidth, 2);
    bordered.mouseExited();
    EXPECT_EQ(bordered.look().borderColor, QColor(Qt::gray));

    // A property set from inside the delegate's callback does not recurse.
    struct Resetting : CustomButtonDelegate {
        void customButtonHovered(CustomButton* b) override {
            ++calls;
            b->setTintColor(Qt::red);
        }
        void customButtonUnhovered(CustomButton* b) override {
            ++calls;
            b->setTintColor(Qt::green);
        }
        int calls = 0;
    } resetting;
    CustomButton guarded;
    guarded.delegate = &resetting;
    guarded.refreshAppearance();
    EXPECT_EQ(resetting.calls, 1);
    guarded.delegate = nullptr;
}

TEST_F(ButtonsTest, WebVisitButtonDisabledShowsNoLinkLook) {
    auto* b = new WebVisitButton;
    b->setMainTitle("example.org");
    b->setAlternateTitle("Open");
    b->setEnabled(false);
    auto w = host(b);
    EXPECT_EQ(b->cursor().shape(), Qt::ArrowCursor);
    ASSERT_TRUE(uitest::hoverUntil(*b, [&] { return b->mouseInside(); }));
    EXPECT_EQ(b->text(), "example.org");
    EXPECT_FALSE(b->look().underline);
    b->setEnabled(true);
    EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
    b->mouseEntered();
    EXPECT_EQ(b->text(), "Open");
    EXPECT_EQ(b->look().titleColor, QColor(Qt::white));
}

TEST_F(ButtonsTest, ClicksReachEveryClassAndPressedDarkens) {
    std::vector<PaintedButton*> buttons{
        new RoundedButton, new CleanClickableButton, new HandPointedButton,  new ImageDimButton,
        new CustomButton,  new WebVisitButton,       new RoundedGradientBtn, new MouseTrackingButton};
    int clicked = 0;
    auto w = uitest::window({200, 400});
    int y = 4;
    for (auto* b : buttons) {
        b->setParent(w.get());
        b->setText("Go");
        b->setGeometry(10, y, 120, 30);
        y += 40;
        QObject::connect(b, &QAbstractButton::clicked, [&] { ++clicked; });
    }
    bool fired = false;
    auto* multi = new MultiStateButton(
        square(Qt::gray), std::nullopt, std::nullopt, [&] { fired = true; }, w.get());
    multi->setGeometry(140, 4, 40, 30);
    ASSERT_TRUE(uitest::showAndWait(*w));
    for (auto* b : buttons) {
        const int before = clicked;
        uitest::mouseDown(*b);
        EXPECT_TRUE(spinUntil([&] { return b->isDown(); }));
        uitest::mouseUp();
        EXPECT_TRUE(spinUntil([&] { return clicked == before + 1; }));
    }
    uitest::click(*multi);
    EXPECT_TRUE(spinUntil([&] { return fired; }));
    EXPECT_EQ(clicked, static_cast<int>(buttons.size()));
    EXPECT_EQ(buttons[2]->cursor().shape(), Qt::PointingHandCursor);
}

// No button and no text field draws a focus ring, even with the focus.
TEST_F(ButtonsTest, NoFocusRingOnButtonsOrFields) {
    QApplication::setStyle(new AppControlStyle());
    auto w = uitest::window({300, 120});
    auto* push = new QPushButton("Focus", w.get());
    push->setGeometry(10, 10, 120, 32);
    auto* other = new QPushButton("Other", w.get());
    other->setGeometry(150, 10, 120, 32);
    auto* field = new QLineEdit(w.get());
    field->setGeometry(10, 60, 200, 28);
    ASSERT_TRUE(uitest::showAndWait(*w));
    w->activateWindow();
    ASSERT_TRUE(spinUntil([&] { return w->isActiveWindow(); }, testsupport::hangGuard));
    other->setFocus();
    ASSERT_TRUE(spinUntil([&] { return other->hasFocus(); }));
    const QImage pushAtRest = push->grab().toImage();
    // The field's frame only: the caret blinks inside.
    auto frameOf = [](QLineEdit* f) {
        QImage image = f->grab().toImage();
        QPainter painter(&image);
        painter.fillRect(image.rect().adjusted(3, 3, -3, -3), Qt::black);
        return image;
    };
    const QImage fieldAtRest = frameOf(field);
    // Focus that came from the keyboard: the styles draw a ring for it.
    uitest::key("shift+Tab");
    ASSERT_TRUE(spinUntil([&] { return push->hasFocus(); }));
    testsupport::spin(50);
    EXPECT_EQ(push->grab().toImage(), pushAtRest);
    field->setFocus();
    ASSERT_TRUE(spinUntil([&] { return field->hasFocus(); }));
    EXPECT_EQ(frameOf(field), fieldAtRest);
    uitest::shot(*w, "ButtonsTest/no_focus_ring");
    // The same checks fail under the plain style: they would catch a lost
    // rule.
    QApplication::setStyle(QStringLiteral("Fusion"));
    testsupport::spin(50);
    EXPECT_NE(frameOf(field), fieldAtRest);
    other->setFocus();
    uitest::key("shift+Tab");
    ASSERT_TRUE(spinUntil([&] { return push->hasFocus(); }));
    testsupport::spin(50);
    EXPECT_NE(push->grab().toImage(), pushAtRest);
}

}  // namespace
