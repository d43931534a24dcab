// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "EventLoop.h"
#include "NamedChild.h"
#include "alerts/Alert.h"

using tavrinox::Alert;
using testsupport::spin;
using testsupport::spinUntil;

namespace {

void xdotool(const QStringList& args) {
    ASSERT_EQ(QProcess::execute("xdotool", args), 0) << args.join(' ').toStdString();
}

std::shared_ptr<Alert> makeAlert(std::vector<Alert::Button> buttons = {}, bool dismissOnClickOutside = false,
                                 std::optional<std::string> checkbox = std::nullopt) {
    return std::make_shared<Alert>("Title", "Some information", checkbox, std::move(buttons),
                                   dismissOnClickOutside);
}

// The window the X server sends keys to now.
QString xFocus() {
    QProcess query;
    query.start("xdotool", {"getwindowfocus"});
    query.waitForFinished(testsupport::hangGuardMs);
    return QString::fromLatin1(query.readAllStandardOutput()).trimmed();
}

// Keys reach `window` once the X server and the toolkit both have it in
// front: the toolkit keeps a window active a while after the X focus left
// it, and a loaded window manager still acts on earlier requests.
bool inFront(QWidget& window) {
    return window.isActiveWindow() && xFocus() == QString::number(window.winId());
}

// A window not mapped yet refuses the focus, and a busy window manager can
// move it back: the focus is asked for again until it is there. Without
// --sync, whose wait for the focus would hold this event loop meanwhile.
void focusWindow(QWidget& window) {
    bool askedBefore = false;
    ASSERT_TRUE(testsupport::askUntil(
        [&] {
            // A window manager far behind can drop the request to map a
            // window (seen: openbox left it unmanaged, without a frame, while
            // the toolkit held it shown): shown again, it is asked anew.
            if (askedBefore && window.isVisible() && !window.windowHandle()->isExposed()) {
                window.hide();
                window.show();
            }
            askedBefore = true;
            QProcess::execute("xdotool", {"windowfocus", QString::number(window.winId())});
        },
        [&] { return inFront(window); }, testsupport::hangGuard, std::chrono::seconds(5),
        std::chrono::milliseconds(50)))
        << "the X focus is on " << xFocus().toStdString() << ", not on " << window.winId();
}

// The focus is in this app's panel once it is shown. The panel asks for it
// once, and a loaded window manager can act on that request after a later
// one or drop it: asked again here.
void showAndFocus(Alert& alert) {
    alert.show();
    focusWindow(*alert.window());
}

// Another client's window, to hold the focus or take a click.
class OtherClient {
public:
    OtherClient() {
        process_.start("xmessage", {"-geometry", "300x100+20+20", "-name", "alertTestOther", "other client"});
        process_.waitForStarted();
        // A search can end empty-handed while the new window is being
        // mapped (a window that goes away under it ends the search): ask again.
        spinUntil(
            [&] {
                QProcess search;
                search.start("xdotool",
                             {"search", "--sync", "--onlyvisible", "--classname", "alertTestOther"});
                search.waitForFinished(testsupport::hangGuardMs);
                window_ = QString::fromLatin1(search.readAllStandardOutput()).split('\n').value(0).trimmed();
                return !window_.isEmpty();
            },
            testsupport::hangGuard);
    }
    ~OtherClient() {
        process_.kill();
        process_.waitForFinished();
    }
    // The window manager may still be acting on this app's own earlier
    // activation requests: ask until the focus stays over there.
    void activate() {
        ASSERT_FALSE(window_.isEmpty());
        // Qt marks the app inactive only after a delay of its own, which a
        // loaded machine stretches: give each attempt a few seconds.
        ASSERT_TRUE(testsupport::askUntil(
            [&] {
                xdotool({"windowfocus", "--sync", window_});
            },
            [] { return QGuiApplication::applicationState() != Qt::ApplicationActive; },
            testsupport::hangGuard, std::chrono::seconds(5)))
            << "the other client never kept the focus";
    }

private:
    QProcess process_;
    QString window_;
};

// Counts Escape presses that reach a window of this app.
class EscapeCounter : public QWidget {
public:
    int escapes = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) ++escapes;
    }
};

// Alerts left shown keep themselves alive: closes them and lets the
// window system objects they leave behind go.
class AlertTest : public testing::Test {
protected:
    std::shared_ptr<Alert> keep(std::shared_ptr<Alert> alert) {
        made_.push_back(alert);
        return alert;
    }
    void TearDown() override {
        for (auto& alert : made_) alert->dismiss();
        made_.clear();
        spin(20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    std::vector<std::shared_ptr<Alert>> made_;
};

}  // namespace

TEST_F(AlertTest, ContentShowsOnlyWhatIsGivenAndStaysWithinWidthBounds) {
    struct Case {
        const char* name;
        std::string title;
        std::string info;
        std::optional<std::string> checkbox;
        int buttons;
        bool titleShown, infoShown, checkboxShown, rowShown;
    };
    const std::string longInfo(60, 'x');
    const Case cases[] = {
        {"everything", "Title", "Info", "Don't ask again", 2, true, true, true, true},
        {"info only, as the start-up message", "", "Preparing Pilvar...", std::nullopt, 0, false, true, false,
         false},
        {"empty checkbox title is hidden", "Title", "", "", 1, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Alert::Button> buttons;
        for (int i = 0; i < c.buttons; ++i) buttons.push_back({"B" + std::to_string(i), true, "", {}});
        auto alert = std::make_shared<Alert>(c.title, c.info, c.checkbox, buttons, false);
        alert->show();
        spin(20);
        EXPECT_EQ(alert->view()->titleLabel()->isVisible(), c.titleShown);
        EXPECT_EQ(alert->view()->infoLabel()->isVisible(), c.infoShown);
        EXPECT_EQ(testsupport::namedChild<QCheckBox>(alert->view(), "checkbox")->isVisible(),
                  c.checkboxShown);
        EXPECT_EQ(testsupport::namedChild<QWidget>(alert->view(), "buttonStack")->isVisible(), c.rowShown);
        EXPECT_EQ(testsupport::namedChildren<QPushButton>(*alert->view(), "alertButton").size(),
                  static_cast<qsizetype>(c.buttons));
        EXPECT_GE(alert->view()->width(), 275);
        EXPECT_LE(alert->view()->width(), 450);
        alert->dismiss();
    }
}

TEST_F(AlertTest, LongInfoWrapsAtTheMaximumWidthAndGrowsInHeight) {
    auto shortAlert =
        keep(std::make_shared<Alert>("T", "Short", std::nullopt, std::vector<Alert::Button>{}, false));
    std::string words;
    for (int i = 0; i < 60; ++i) words += "wrapping ";
    auto longAlert =
        keep(std::make_shared<Alert>("T", words, std::nullopt, std::vector<Alert::Button>{}, false));
    shortAlert->show();
    longAlert->show();
    spin(20);
    EXPECT_EQ(longAlert->view()->width(), 450);
    EXPECT_GT(longAlert->view()->height(), shortAlert->view()->height() + 40);
    EXPECT_LE(longAlert->window()->width(), 450);
    EXPECT_TRUE(shortAlert->isShown()) << "several alerts may be shown at once";
}

TEST_F(AlertTest, TwoButtonPanelIsDrawnDarkAndCentred) {
    auto alert = keep(makeAlert({{"Export Log", true, "\r", {}}, {"Cancel", true, "", {}}}));
    alert->show();
    spin(50);
    const QImage image = alert->view()->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelColor(12, image.height() / 2), QColor(51, 51, 63));
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE((alert->window()->frameGeometry().center() - centre).manhattanLength(), 4);
    EXPECT_TRUE(testsupport::namedChildren<QPushButton>(*alert->view(), "alertButton").at(0)->isDefault());
    // openbox alone blends nothing: the panel is cut to its rounded shape
    // rather than showing black corners.
    const QRegion shape = alert->window()->mask();
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    EXPECT_TRUE(shape.contains(alert->window()->rect().center()));
}

TEST_F(AlertTest, ReturnClicksTheReturnButtonWithTheCheckboxStateBeforeClosing) {
    struct Seen {
        bool checkbox = false;
        bool shownDuringAction = false;
        int returnClicks = 0;
        int otherClicks = 0;
    } seen;
    std::shared_ptr<Alert> alert;
    alert = keep(makeAlert({{"Cancel", true, "", [&](bool) { ++seen.otherClicks; }},
                            {"Confirm", true, "\r",
                             [&](bool on) {
                                 ++seen.returnClicks;
                                 seen.checkbox = on;
                                 seen.shownDuringAction = alert->isShown();
                             }}},
                           false, "Remember"));
    showAndFocus(*alert);
    testsupport::namedChild<QCheckBox>(alert->view(), "checkbox")->click();
    xdotool({"key", "Return"});
    ASSERT_TRUE(spinUntil([&] { return !alert->isShown(); }));
    EXPECT_EQ(seen.returnClicks, 1);
    EXPECT_EQ(seen.otherClicks, 0);
    EXPECT_TRUE(seen.checkbox);
    EXPECT_TRUE(seen.shownDuringAction);
}

TEST_F(AlertTest, ButtonsCloseThePanelOnlyWhenTheyDismissIt) {
    int clicks = 0;
    auto alert = keep(makeAlert({{"Keep", false, "", [&](bool) { ++clicks; }}, {"Close", true, "", {}}}));
    alert->show();
    testsupport::namedChildren<QPushButton>(*alert->view(), "alertButton").at(0)->click();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(alert->isShown());
    EXPECT_TRUE(alert->hasLocalKeyObserver());
    testsupport::namedChildren<QPushButton>(*alert->view(), "alertButton").at(1)->click();
    EXPECT_FALSE(alert->isShown());
    EXPECT_FALSE(alert->hasGlobalKeyObserver());
    EXPECT_FALSE(alert->hasLocalKeyObserver());
}

TEST_F(AlertTest, EscapeInAnotherClientClosesThePanel) {
    OtherClient other;
    auto alert = keep(makeAlert());
    showAndFocus(*alert);
    other.activate();
    ASSERT_TRUE(alert->isShown());
    xdotool({"key", "Escape"});
    EXPECT_TRUE(spinUntil([&] { return !alert->isShown(); }));
}

TEST_F(AlertTest, EscapeInThisAppClosesThePanelAndReachesNoOtherWindow) {
    EscapeCounter other;
    other.setFocusPolicy(Qt::StrongFocus);
    other.setGeometry(40, 40, 200, 100);
    auto alert = keep(makeAlert());
    other.show();
    showAndFocus(*alert);
    focusWindow(other);
    xdotool({"key", "Escape"});
    ASSERT_TRUE(spinUntil([&] { return !alert->isShown(); }));
    spin(100);
    EXPECT_EQ(other.escapes, 0);

    // Closed, the panel no longer takes Escape.
    focusWindow(other);
    xdotool({"key", "Escape"});
    EXPECT_TRUE(spinUntil([&] { return other.escapes == 1; }));
}

TEST_F(AlertTest, ClickOutsideClosesOnlyWhenAskedAndNeverFromInside) {
    OtherClient other;
    auto asked = keep(makeAlert({}, true));
    auto notAsked = keep(makeAlert({}, false));
    notAsked->show();
    asked->show();
    spin(100);
    EXPECT_FALSE(notAsked->hasMouseClickMonitor());
    ASSERT_TRUE(asked->hasMouseClickMonitor());

    // A loaded window manager maps the panel late, and a click before that
    // lands outside it: the X server must show the panel under the point.
    QPoint inside;
    ASSERT_TRUE(spinUntil(
        [&] {
            inside = asked->window()->frameGeometry().center();
            return QApplication::widgetAt(inside) != nullptr;
        },
        testsupport::hangGuard, std::chrono::milliseconds(50)));
    xdotool({"mousemove", "--sync", QString::number(inside.x()), QString::number(inside.y())});
    xdotool({"click", "1"});
    spin(200);
    EXPECT_TRUE(asked->isShown());

    xdotool({"mousemove", "--sync", "60", "60"});
    xdotool({"click", "1"});
    EXPECT_TRUE(spinUntil([&] { return !asked->isShown(); }));
    spin(100);
    EXPECT_TRUE(notAsked->isShown());
}

TEST_F(AlertTest, TimersCloseAndShownAlertsKeepThemselvesAlive) {
    std::weak_ptr<Alert> timed;
    {
        auto alert = makeAlert();
        alert->show(0.2);
        timed = alert;
    }
    ASSERT_FALSE(timed.expired()) << "a shown alert holds itself";
    EXPECT_TRUE(timed.lock()->isShown());
    EXPECT_TRUE(spinUntil([&] { return timed.expired(); }));

    auto untimed = keep(makeAlert());
    untimed->show();
    spin(300);
    EXPECT_TRUE(untimed->isShown());
    EXPECT_FALSE(untimed->hasHideTimer());
}

TEST_F(AlertTest, FadeInReachesFullOpacityAndFadesOutAfterItsTime) {
    auto alert = keep(makeAlert());
    alert->fadeIn(2, 0.1);
    EXPECT_LT(alert->window()->windowOpacity(), 0.5);
    // Looked at all along until it is gone: a loaded machine can hold this
    // loop past the time the panel is fully opaque.
    double peak = 0;
    ASSERT_TRUE(spinUntil([&] {
        peak = std::max(peak, alert->window()->windowOpacity());
        return !alert->isShown();
    }));
    EXPECT_GT(peak, 0.99);
    EXPECT_FALSE(alert->hasGlobalKeyObserver());

    auto message =
        std::make_shared<Alert>("", "Preparing Pilvar...", std::nullopt, std::vector<Alert::Button>{}, false);
    message->fadeIn(std::nullopt, 0.2);
    spin(50);
    message->fadeOut(0.1);
    EXPECT_TRUE(message->isShown()) << "fading out";
    EXPECT_TRUE(spinUntil([&] { return !message->isShown(); }));
}

TEST_F(AlertTest, OwnerDroppingTheAlertFromItsActionIsSafe) {
    // Not shown, so the owner's reference is the last one.
    std::shared_ptr<Alert> owned;
    owned = makeAlert({{"Done", true, "", [&](bool) { owned.reset(); }}});
    testsupport::namedChildren<QPushButton>(*owned->view(), "alertButton").at(0)->click();
    EXPECT_FALSE(owned);
    spin(50);
}
