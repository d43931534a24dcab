// test-labels: display
// Lays every shared control out in its states, in the light and the dark
// appearance, and saves one screenshot per block for review.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStandardItemModel>
#include <map>
#include <set>

#include "EventLoop.h"
#include "NamedChild.h"
#include "UiTestSupport.h"
#include "ui/AppControlStyle.h"
#include "ui/Buttons.h"
#include "ui/ColorTheme.h"
#include "ui/GradientFrame.h"
#include "ui/ImageHelpers.h"
#include "ui/LayerViews.h"
#include "ui/LogView.h"
#include "ui/MnemixSpacesView.h"
#include "ui/MouseTrackingButton.h"
#include "ui/Popover.h"
#include "ui/TextFields.h"
#include "ui/TextViews.h"
#include "ui/Theme.h"
#include "ui/WindowHelpers.h"

using namespace tavrinox;

namespace {

// disabledHover: the pointer over a disabled control.
enum class State { normal, hover, pressed, disabled, disabledHover };
const char* const stateNames[] = {"normal", "hover", "pressed", "disabled", "disabled hover"};

QIcon dot(QColor colour) {
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(2, 2, 16, 16);
    return QIcon(pixmap);
}

QImage colourful(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor(255, 90, 60));
    g.setColorAt(0.5, QColor(250, 220, 60));
    g.setColorAt(1, QColor(40, 120, 255));
    painter.fillRect(image.rect(), g);
    painter.setPen(QPen(Qt::white, 4));
    for (int x = 0; x < size.width(); x += 24) painter.drawLine(x, 0, x + size.height(), size.height());
    painter.setFont(systemFont(28, QFont::Bold));
    painter.drawText(image.rect(), Qt::AlignCenter, "Pilvar");
    return image;
}

// Puts a made widget into a state the way input would.
void applyState(QWidget* widget, State state) {
    auto* button = qobject_cast<QAbstractButton*>(widget);
    auto* painted = dynamic_cast<PaintedButton*>(widget);
    if (state == State::disabled || state == State::disabledHover) widget->setEnabled(false);
    if (state == State::hover || state == State::pressed || state == State::disabledHover) {
        if (painted) painted->mouseEntered();
        if (auto* tracking = dynamic_cast<TrackingButtonBackground*>(widget)) tracking->highlight();
    }
    if (state == State::pressed && button) button->setDown(true);
}

using Factory = std::function<QWidget*(State state, Appearance appearance)>;
// What each made widget showed, by appearance and state.
using Shots = std::map<std::pair<Appearance, State>, QImage>;

// One window: a row per appearance, a column per state.
Shots gallery(const std::string& name, QSize cell, const Factory& make,
              std::vector<State> states = {State::normal, State::hover, State::pressed, State::disabled}) {
    QWidget window;
    window.setWindowTitle(QString::fromStdString(name));
    auto* grid = new QGridLayout(&window);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    std::map<std::pair<Appearance, State>, QWidget*> made;
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        int column = 0;
        for (State state : states) {
            auto* panel = new QWidget;
            applyAppearance(panel, appearance);
            auto* box = new QVBoxLayout(panel);
            box->setContentsMargins(12, 8, 12, 12);
            auto* caption = new QLabel(QString("%1 · %2").arg(
                appearance == Appearance::dark ? "dark" : "light", stateNames[static_cast<int>(state)]));
            caption->setFont(systemFont(10));
            box->addWidget(caption);
            auto* holder = new QWidget;
            holder->setFixedSize(cell);
            QWidget* widget = make(state, appearance);
            widget->setParent(holder);
            if (widget->size().isEmpty() || widget->size() == QSize(100, 30) ||
                widget->size() == QSize(640, 480))
                widget->setGeometry(QRect(QPoint(0, 0), cell));
            box->addWidget(holder);
            grid->addWidget(panel, row, column++);
            applyState(widget, state);
            made[{appearance, state}] = holder;
        }
        ++row;
    }
    Shots shots;
    EXPECT_TRUE(uitest::showAndWait(window)) << name;
    testsupport::spin(120);
    EXPECT_FALSE(uitest::shot(window, "GalleryTest/" + name).empty()) << name;
    for (const auto& [key, holder] : made)
        shots[key] = holder->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return shots;
}

// The share of pixels (0...1) that two pictures of one size do not share.
double changedShare(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 1.0;
    qint64 changed = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++changed;
    return double(changed) / double(qint64(a.width()) * a.height());
}

// The looks a control must show: in both appearances each state of
// `differ` looks unlike its normal look, each of `same` like it; others are
// not the control's own concern (the toolkit's).
void expectLooks(const Shots& shots, const std::string& name, const std::set<State>& differ,
                 const std::set<State>& same = {}) {
    constexpr double visible = 0.01;
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        const auto normal = shots.find({appearance, State::normal});
        ASSERT_NE(normal, shots.end()) << name;
        for (const auto& [key, image] : shots) {
            if (key.first != appearance || key.second == State::normal) continue;
            const double share = changedShare(normal->second, image);
            const std::string what = name + " " + stateNames[static_cast<int>(key.second)];
            if (differ.count(key.second)) {
                EXPECT_GT(share, visible) << what << " looks like normal";
            } else if (same.count(key.second)) {
                EXPECT_LE(share, visible) << what << " differs from normal";
            }
        }
    }
}

// States that must look alike in both appearances.
void expectAlike(const Shots& shots, const std::string& name, State a, State b) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        const auto first = shots.find({appearance, a});
        const auto second = shots.find({appearance, b});
        ASSERT_TRUE(first != shots.end() && second != shots.end()) << name;
        EXPECT_LE(changedShare(first->second, second->second), 0.01)
            << name << " " << stateNames[static_cast<int>(a)] << " looks unlike "
            << stateNames[static_cast<int>(b)];
    }
}

// Mean brightness (0...1) of a picture.
double brightness(const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
    return image.isNull() ? 0 : sum / (255.0 * image.width() * image.height());
}

QWidget* sized(QWidget* widget, QSize size) {
    widget->resize(size);
    return widget;
}

class GalleryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QApplication::setStyle(new AppControlStyle()); }
    void SetUp() override { uitest::pointerAway(); }
};

TEST_F(GalleryTest, Buttons) {
    const QSize cell(150, 34);
    expectLooks(gallery("RoundedButton", cell,
                        [](State, Appearance) {
                            auto* b = new RoundedButton;
                            b->setText("Close");
                            b->setBgColor(QColor(0, 122, 255));
                            b->setStyleSheet({});
                            b->setPalette(appearancePalette(Appearance::dark));
                            return b;
                        }),
                "RoundedButton", {State::hover});
    expectLooks(gallery("FilledHighlightButton", cell,
                        [](State, Appearance) {
                            auto* b = new FilledHighlightButton;
                            b->setText("Continue");
                            b->setBackgroundColor(QColor(120, 120, 130));
                            b->setHighlightColor(QColor(0, 122, 255));
                            b->setMargins(10);
                            b->awakeFromNib();
                            return b;
                        }),
                "FilledHighlightButton", {State::hover});
    expectLooks(gallery("CleanClickableButton", cell,
                        [](State, Appearance) {
                            auto* b = new CleanClickableButton;
                            b->setTitle("Reply to this step");
                            return b;
                        }),
                "CleanClickableButton", {State::hover});
    expectLooks(gallery("HandPointedButton", cell,
                        [](State, Appearance) {
                            auto* b = new HandPointedButton;
                            b->setText("Sign up");
                            return b;
                        }),
                "HandPointedButton", {}, {State::hover});
    expectLooks(gallery("ImageDimButton", cell,
                        [](State, Appearance) {
                            auto* b = new ImageDimButton;
                            b->setImage(dot(QColor(255, 90, 60)));
                            b->setText("Dim");
                            b->awakeFromNib();
                            return b;
                        }),
                "ImageDimButton", {State::hover});
    expectLooks(gallery("MultiStateButton", cell,
                        [](State state, Appearance) {
                            auto* b = new MultiStateButton(dot(Qt::gray), dot(QColor(0, 122, 255)),
                                                           dot(QColor(52, 199, 89)), {});
                            b->setText(state == State::pressed ? "on" : "toolbar");
                            if (state == State::pressed) b->setOn(true);
                            return b;
                        }),
                "MultiStateButton", {State::pressed});
    expectLooks(gallery("RoundedGradientBtn", cell,
                        [](State state, Appearance) {
                            auto* b = new RoundedGradientBtn;
                            const auto [first, second] = colors(TNColorTheme::purple);
                            b->bcgColor1 = first;
                            b->bcgColor2 = second;
                            b->isSelected = state == State::pressed;
                            b->setText("Capture");
                            return b;
                        }),
                "RoundedGradientBtn", {State::pressed});
    const std::vector<State> withDisabledHover = {State::normal, State::hover, State::pressed,
                                                  State::disabled, State::disabledHover};
    const Shots customButton = gallery(
        "CustomButton", cell,
        [](State, Appearance) {
            auto* b = new CustomButton;
            b->setTitle("Menu item");
            b->setBackgroundColor(QColor(60, 60, 70));
            b->setHighlightColor(QColor(0, 122, 255));
            b->setTintColor(QColor(220, 220, 225));
            b->setHighlightTintColor(Qt::white);
            b->setCornerRadius(6);
            return b;
        },
        withDisabledHover);
    // A disabled menu item keeps its look under the pointer.
    expectLooks(customButton, "CustomButton", {State::hover});
    expectAlike(customButton, "CustomButton", State::disabledHover, State::disabled);
    const Shots webVisit = gallery(
        "WebVisitButton", cell,
        [](State, Appearance) {
            auto* b = new WebVisitButton;
            b->setMainTitle("example.org/article");
            b->setAlternateTitle("Open in browser");
            return b;
        },
        withDisabledHover);
    // A disabled link never shows its underlined alternate title.
    expectLooks(webVisit, "WebVisitButton", {State::hover});
    expectAlike(webVisit, "WebVisitButton", State::disabledHover, State::disabled);
    expectLooks(gallery("MouseTrackingButton", cell,
                        [](State, Appearance) {
                            auto* b = new MouseTrackingButton;
                            b->setImage(dot(Qt::gray));
                            b->setAlternateImage(dot(QColor(255, 59, 48)));
                            b->setText("Close");
                            b->setHandCursor(true);
                            return b;
                        }),
                "MouseTrackingButton", {State::hover});
}

TEST_F(GalleryTest, LayeredViews) {
    expectLooks(gallery("LayerBackedView", {150, 70},
                        [](State, Appearance) {
                            auto* v = new LayerBackedView;
                            v->setCornerRadius(12);
                            v->setBorderWidth(2);
                            v->setBorderColor(QColor(255, 255, 255, 160));
                            v->setBackgroundColor(QColor(40, 40, 48));
                            v->setGradientTop(QColor(0, 122, 255));
                            v->setGradientBottom(QColor(175, 82, 222));
                            return v;
                        }),
                "LayerBackedView", {}, {State::hover, State::pressed, State::disabled});
    expectLooks(gallery("TrackingButtonBackground", {150, 50},
                        [](State, Appearance) {
                            auto* v = new TrackingButtonBackground;
                            v->setCornerRadius(8);
                            v->setBackgroundColor(QColor(120, 120, 128, 90));
                            v->setHighlightColor(QColor(0, 122, 255));
                            return v;
                        }),
                "TrackingButtonBackground", {State::hover});
    gallery("GradientCapsule", {150, 36},
            [](State, Appearance) {
                auto* v = new GradientCapsule;
                const auto [first, second] = colors(TNColorTheme::green);
                v->setColors({first, second});
                return v;
            },
            {State::normal});
    expectLooks(gallery("GradientFrame", {120, 70},
                        [](State state, Appearance) {
                            auto* v = new GradientFrame;
                            if (state == State::hover)
                                v->setTheme(TNColorTheme::green), v->setFrameWidth(5), v->setRadius(0);
                            if (state == State::pressed) v->setFrameWidth(0);
                            return v;
                        },
                        {State::normal, State::hover, State::pressed}),
                "GradientFrame", {State::hover, State::pressed});
    expectLooks(gallery("BlurredBackgroundView", {200, 110},
                        [](State state, Appearance) {
                            auto* holder = new QWidget;
                            holder->resize(200, 110);
                            auto* image = new AspectFillImageView(holder);
                            image->setGeometry(0, 0, 200, 110);
                            image->setImage(colourful({200, 110}));
                            if (state == State::normal) return holder;  // the sharp picture, for comparison
                            auto* blur = new BlurredBackgroundView(QRect(0, 0, 10, 10), holder);
                            const QImage backdrop = colourful({200, 110});
                            blur->setBackdropSource(
                                [backdrop](const QRect&) { return std::optional<QImage>(backdrop); });
                            return holder;
                        },
                        {State::normal, State::hover}),
                "BlurredBackgroundView", {State::hover});
    gallery("AspectFillImageView", {200, 90},
            [](State, Appearance) {
                auto* v = new AspectFillImageView;
                v->setImage(colourful({100, 200}));
                return v;
            },
            {State::normal});
    gallery("TextLayer", {160, 60},
            [](State, Appearance) {
                auto* v = new TextLayer;
                v->setText("Tag");
                v->setFontSize(24);
                return v;
            },
            {State::normal});
}

TEST_F(GalleryTest, TextControls) {
    expectLooks(gallery("PlaceholderTextView", {180, 60},
                        [](State state, Appearance appearance) {
                            auto* v = new PlaceholderTextView;
                            v->setPlaceholder("Add note:", systemFont(12),
                                              appearancePalette(appearance).color(QPalette::PlaceholderText));
                            if (state == State::pressed) v->setPlainText("Buy \"milk\" -- today");
                            return v;
                        },
                        {State::normal, State::pressed, State::disabled}),
                "PlaceholderTextView", {State::pressed});
    gallery("AutoSizingTokenField", {220, 60},
            [](State, Appearance) {
                auto* v = new AutoSizingTokenField;
                v->resize(220, 56);
                v->setObjectValue(QStringList{"work", "reading", "pilvar", "to do"});
                return v;
            },
            {State::normal, State::disabled});
    gallery("RareTextField", {180, 28},
            [](State, Appearance) {
                auto* v = new RareTextField;
                v->setText("SPACED OUT");
                v->kern = 6;
                v->center = true;
                v->awakeFromNib();
                return v;
            },
            {State::normal, State::disabled});
    expectLooks(gallery("TransparentTextField", {180, 26},
                        [](State state, Appearance appearance) {
                            TransparentTextField::Configuration config;
                            config.placeholder = "Add a site";
                            config.placeholderColor =
                                appearancePalette(appearance).color(QPalette::PlaceholderText);
                            config.text = state == State::pressed ? "example.org" : "";
                            config.font = systemFont(13);
                            return new TransparentTextField(config);
                        },
                        {State::normal, State::pressed, State::disabled}),
                "TransparentTextField", {State::pressed});
    expectLooks(gallery("TextViewRepresentable", {200, 60},
                        [](State state, Appearance) {
                            return new TextViewRepresentable(
                                state == State::pressed ? "Remind me about the call" : "", "Reminder text");
                        },
                        {State::normal, State::pressed}),
                "TextViewRepresentable", {State::pressed});
    gallery("ResizeableTextView", {220, 110},
            [](State, Appearance) {
                return sized(new ResizeableTextView("SELECT * FROM frames\nLIMIT 10;", 40, 90), {220, 100});
            },
            {State::normal, State::disabled});
}

TEST_F(GalleryTest, WindowsAndPanels) {
    gallery("LogView", {420, 180},
            [](State, Appearance) {
                auto* v = new LogView;
                v->logsPopup()->addItem("recorder");
                v->logTextView()->setPlainText(
                    "12:00:01 recorder started\n12:00:02 frame check: 3 folders\n12:00:04 capture on");
                return sized(v, {420, 180});
            },
            {State::normal});
    gallery("MnemixSpacesView", {560, 130},
            [](State state, Appearance) {
                auto* v = new MnemixSpacesView;
                auto* model = static_cast<QStandardItemModel*>(
                    testsupport::namedChild<SpacesCollectionView>(v, "collectionView")->model());
                for (int i = 0; i < 3; ++i)
                    model->appendRow(new QStandardItem(QString("Desktop %1").arg(i + 1)));
                if (state == State::hover) {
                    testsupport::namedChild<QLabel>(v, "currentSpaceLabel")->setText("Active: Desktop 2");
                    testsupport::namedChild<mnemix::VisualEffectView>(v, "currentSpaceContainer")->show();
                }
                return sized(v, {560, 130});
            },
            {State::normal, State::hover});

    // The progress window and a popover are windows of their own.
    ProgressWindowController progress;
    progress.show("Checking frames...");
    ASSERT_TRUE(uitest::showAndWait(*progress.window()));
    progress.setProgress(0.6);
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return testsupport::namedChild<QProgressBar>(progress.window(), "progressIndicator")->value() == 60;
    }));
    EXPECT_FALSE(uitest::shot(*progress.window(), "GalleryTest/ProgressWindowController").empty());

    // The popover is dark whatever the app's appearance, and looks the same in both.
    std::map<Appearance, QImage> popovers;
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        auto host = uitest::window({300, 200}, {400, 300});
        applyAppearance(host.get(), appearance);
        auto* anchor = new RoundedButton(host.get());
        anchor->setBgColor(QColor(0, 122, 255));
        anchor->setText("Apps");
        anchor->setGeometry(100, 20, 100, 28);
        ASSERT_TRUE(uitest::showAndWait(*host));
        NonDetachablePopover popover(
            anchor,
            [](QWidget* frame) {
                auto* content = new PopoverContentView(frame);
                auto* layout = new QVBoxLayout(content);
                for (const char* name : {"Firefox", "Terminal", "Files"}) {
                    auto* row = new CleanClickableButton;
                    row->setTitle(name);
                    row->setTextColor(QColor(255, 255, 255, 200));
                    row->setHoveredTextColor(Qt::white);
                    row->setFixedSize(140, 22);
                    layout->addWidget(row);
                }
                return content;
            },
            PopoverEdge::top);
        popover.setPresented(true);
        ASSERT_TRUE(uitest::showAndWait(*popover.popup()));
        popover.popup()->repaint();
        testsupport::spin(200);
        ASSERT_TRUE(popover.isPresented());
        const QRect both = host->frameGeometry().united(popover.popup()->frameGeometry());
        const QImage screen = QGuiApplication::primaryScreen()
                                  ->grabWindow(0, both.x(), both.y(), both.width(), both.height())
                                  .toImage();
        EXPECT_FALSE(uitest::shot(screen, std::string("GalleryTest/NonDetachablePopover_") +
                                              (appearance == Appearance::dark ? "dark" : "light"))
                         .empty());
        // Inside the rounded corners, where the window below shows through.
        const QRect own =
            popover.popup()->frameGeometry().translated(-both.topLeft()).adjusted(10, 10, -10, -10);
        popovers[appearance] = screen.copy(own).convertToFormat(QImage::Format_RGB32);
        popover.setPresented(false);
    }
    for (const auto& [appearance, image] : popovers)
        EXPECT_LT(brightness(image), 0.35) << (appearance == Appearance::dark ? "dark" : "light");
    EXPECT_LE(changedShare(popovers[Appearance::light], popovers[Appearance::dark]), 0.01);

    // Symbols of the icon theme in one colour; none for an unknown name.
    EXPECT_FALSE(symbolImage("no-such-symbol-anywhere", Qt::red, 16));
}

}  // namespace
