// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "RecordedAnalytics.h"
#include "analytics/AnalyticsManager.h"
#include "onboarding/AccountForms.h"
#include "onboarding/OnboardingControls.h"
#include "onboarding/OnboardingPages.h"
#include "onboarding/PageControl.h"
#include "onboarding/StepModel.h"
#include "tests/support/EventLoop.h"
#include "tests/support/RealInput.h"
#include "tests/support/Screenshots.h"
#include "ui/Theme.h"
#include "ui/tests/UiTestSupport.h"

namespace {

using tavrinox::OnboardingActionKnob;
using Status = OnboardingActionKnob::Status;

bool near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// `c` laid over white at its alpha.
QColor overWhite(QColor c) {
    const double a = c.alphaF();
    const auto mix = [a](int v) { return static_cast<int>(std::lround(v * a + 255 * (1 - a))); };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

bool imageHolds(const QImage& image, QColor wanted, int tolerance = 20) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (near(image.pixelColor(x, y), wanted, tolerance)) return true;
    return false;
}

// A white window holding one knob, the pointer kept away.
struct KnobWindow {
    std::unique_ptr<QWidget> window = uitest::window({300, 120});
    OnboardingActionKnob* knob = new OnboardingActionKnob(window.get());
    KnobWindow() {
        window->setAutoFillBackground(true);
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, Qt::white);
        window->setPalette(palette);
        knob->setGeometry(40, 40, 200, 40);
        knob->setTitle("Next");
        uitest::pointerTo({5, 5});
        EXPECT_TRUE(uitest::showAndWait(*window));
    }
    QImage picture() {
        QApplication::processEvents();
        return knob->grab().toImage();
    }
};

// The looks by status, link style and hover: fill at the pill's left end,
// and the title's colour somewhere in the picture.
TEST(OnboardingActionKnobTest, LooksByStatusLinkAndHover) {
    const QColor blue = tavrinox::onboardingLinkBlue();
    struct Case {
        Status status;
        bool link, hover;
        QColor fill, title;
    };
    QColor blue80 = blue;
    blue80.setAlphaF(0.8f);
    const std::vector<Case> cases = {
        {Status::active, false, false, blue, Qt::white},
        {Status::active, false, true, overWhite(blue80), Qt::white},
        {Status::active, true, false, Qt::white, overWhite(blue80)},
        {Status::active, true, true, Qt::white, blue},
        {Status::waiting, false, false, Qt::white, Qt::white},
        {Status::waiting, false, true, Qt::white, Qt::white},
        {Status::waiting, true, false, Qt::white, overWhite(blue80)},
        {Status::waiting, true, true, Qt::white, blue},
    };
    KnobWindow w;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.status)) + (c.link ? " link" : " plain") +
                     (c.hover ? " hovered" : ""));
        w.knob->setCurrentStatus(c.status);
        w.knob->setIsLink(c.link);
        uitest::pointerTo(c.hover ? w.knob->mapToGlobal(QPoint(100, 20)) : QPoint(5, 5));
        ASSERT_TRUE(testsupport::spinUntil([&] { return w.knob->actionBtn()->underMouse() == c.hover; }));
        testsupport::spin(50);
        const QImage image = w.picture();
        EXPECT_TRUE(near(image.pixelColor(30, 20), c.fill)) << image.pixelColor(30, 20).name().toStdString();
        if (!(c.status == Status::waiting && !c.link)) {
            EXPECT_TRUE(imageHolds(image.copy(70, 8, 60, 24), c.title));
        }
        if (c.status == Status::waiting && !c.link) {
            // The outline in the knob colour, and nothing filled inside.
            EXPECT_TRUE(near(image.pixelColor(100, 1), blue, 40))
                << image.pixelColor(100, 1).name().toStdString();
        }
    }
    w.knob->setCurrentStatus(Status::active);
    w.knob->setIsLink(false);
    testsupport::saveScreenshot(*w.window, "OnboardingActionKnob-active");
}

// A loading knob takes no clicks, and it spins inside its 40 x 40 circle;
// back from loading the same click reaches the owner.
TEST(OnboardingActionKnobTest, LoadingIgnoresClicksUntilStopped) {
    KnobWindow w;
    w.knob->setCurrentStatus(Status::active);
    QSignalSpy clicks(w.knob, &OnboardingActionKnob::actionKnobClicked);
    w.knob->startLoading();
    testsupport::spin(400);
    testsupport::clickAt(*w.knob, {100, 20});
    testsupport::spin(200);
    EXPECT_EQ(clicks.count(), 0);
    const QImage spinning = w.picture();
    testsupport::saveScreenshot(*w.window, "OnboardingActionKnob-loading");
    // Only the middle circle is drawn: the pill's ends are gone.
    EXPECT_TRUE(near(spinning.pixelColor(10, 20), Qt::white));
    EXPECT_TRUE(imageHolds(spinning.copy(80, 0, 40, 40), tavrinox::onboardingLinkBlue()));
    // However often it is drawn, one dot circles between the disc and the
    // ring: every white pixel there lies near one direction.
    for (int i = 0; i < 20; ++i) {
        w.knob->repaint();
        testsupport::spin(30);
    }
    const QImage later = w.picture();
    std::vector<double> angles;
    for (int y = 0; y < 40; ++y)
        for (int x = 80; x < 120; ++x) {
            const double dx = x + 0.5 - 100, dy = y + 0.5 - 20;
            const double r = std::hypot(dx, dy);
            if (r > 10.5 && r < 14.5 && near(later.pixelColor(x, y), Qt::white, 20))
                angles.push_back(std::atan2(dy, dx));
        }
    ASSERT_FALSE(angles.empty());
    double sx = 0, sy = 0;
    for (double a : angles) sx += std::cos(a), sy += std::sin(a);
    const double mean = std::atan2(sy, sx);
    for (double a : angles)
        EXPECT_LT(std::abs(std::remainder(a - mean, 2 * std::numbers::pi)), std::numbers::pi / 4);
    w.knob->stopLoading(Status::active);
    uitest::pointerTo({5, 5});
    // Once the pill has grown back and the pointer has left it.
    QColor end;
    EXPECT_TRUE(testsupport::spinUntil([&] {
        end = w.picture().pixelColor(10, 20);
        return near(end, tavrinox::onboardingLinkBlue());
    })) << end.name().toStdString();
    testsupport::saveScreenshot(*w.window, "OnboardingActionKnob-stopped");
    testsupport::clickAt(*w.knob, {100, 20});
    ASSERT_TRUE(testsupport::spinUntil([&] { return clicks.count() == 1; }));
}

// Return in either kind of field is consumed and reported, with or without
// a listener; a new field is valid with its red dot hidden; the secure one
// never shows the plain field.
TEST(InputFieldWithTitleTest, ReturnIsConsumedAndTheFieldKindIsFixed) {
    auto window = uitest::window({320, 160});
    auto* plain = new tavrinox::InputFieldWithTitle("plain-field", false, window.get());
    auto* secure = new tavrinox::InputFieldWithTitle("secure-field", true, window.get());
    plain->setGeometry(10, 10, 260, 48);
    secure->setGeometry(10, 80, 260, 48);
    plain->setTitle("Email address");
    secure->setTitle("Password");
    plain->setPlaceholder(std::nullopt);
    ASSERT_TRUE(uitest::showAndWait(*window));
    EXPECT_TRUE(plain->isValid());
    EXPECT_FALSE(plain->invalidIndicator()->isVisible());
    EXPECT_TRUE(plain->visibleField()->placeholderText().isEmpty());
    EXPECT_EQ(window->findChild<QLineEdit*>("secure-field"), secure->visibleField());
    EXPECT_EQ(secure->visibleField()->echoMode(), QLineEdit::Password);
    int visibleFields = 0;
    for (auto* field : secure->findChildren<QLineEdit*>()) visibleFields += field->isVisible();
    EXPECT_EQ(visibleFields, 1);

    QSignalSpy returns(secure, &tavrinox::InputFieldWithTitle::inputFieldDidPressReturn);
    for (auto* field : {plain, secure}) {
        field->visibleField()->setFocus();
        QTest::keyClicks(field->visibleField(), "ab");
        QTest::keyClick(field->visibleField(), Qt::Key_Return);
        EXPECT_EQ(field->text(), "ab");
    }
    EXPECT_EQ(returns.count(), 1);
    plain->setValid(false);
    EXPECT_TRUE(plain->invalidIndicator()->isVisible());
    testsupport::saveScreenshot(*window, "InputFieldWithTitle");
}

// The span of the columns of `image` holding a pixel far from its top
// right one (the background).
int inkWidth(const QImage& image) {
    const QColor background = image.pixelColor(image.width() - 1, 0);
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (!near(image.pixelColor(x, y), background, 24)) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return first < 0 ? 0 : last - first + 1;
}

// An empty secure field draws its placeholder in its own font: the
// sign-in form's six bullets in bold 18, a plain secure field's in 15.
TEST(InputFieldWithTitleTest, TheSecurePlaceholderHasItsOwnFont) {
    auto window = uitest::window({700, 420});
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    window->setPalette(palette);
    auto* plain = new tavrinox::InputFieldWithTitle("plain-secure", true, window.get());
    plain->setGeometry(10, 10, 250, 48);
    plain->setPlaceholder(QString("••••••"));
    auto* login = new tavrinox::LoginStep(window.get());
    login->setGeometry(0, 60, 700, 360);
    ASSERT_TRUE(uitest::showAndWait(*window));
    testsupport::spin(100);
    const QImage picture = window->grab().toImage();
    const auto placeholderInk = [&](tavrinox::InputFieldWithTitle* field) {
        QLineEdit* edit = field->visibleField();
        return inkWidth(picture.copy(QRect(edit->mapTo(window.get(), QPoint(0, 0)), edit->size())));
    };
    const QString bullets = "••••••";
    const int small = QFontMetrics(tavrinox::systemFont(15)).tightBoundingRect(bullets).width();
    const int large = QFontMetrics(tavrinox::systemFont(18, QFont::Bold)).tightBoundingRect(bullets).width();
    ASSERT_GT(large, small + 4);
    EXPECT_NEAR(placeholderInk(plain), small, 3);
    EXPECT_NEAR(placeholderInk(login->passwordField), large, 3);
    testsupport::saveScreenshot(*window, "SecurePlaceholders");
}

// The field check: a failing address marks only the e-mail; a good one
// clears it and marks the password by its user-perceived characters.
TEST(CredentialsFormTest, FieldCheckMarksOnlyTheFailingField) {
    tavrinox::LoginStep form;
    struct Case {
        const char* email;
        const char* password;
        bool emailValid, passwordValid;
    };
    const std::vector<Case> cases = {
        {"a@b.co", "secret", true, true},
        {"a@b.c", "abc", false, true},
        {"a@b.co ", "abc", false, true},
        {"A@B.COM", "abcde", true, false},
        {"A@B.COM", "abcd👍🏽", true, false},
        {"A@B.COM", "abcde👍🏽", true, true},
        {"", "secret", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.email) + " / " + c.password);
        // The password's mark stays from the case before when the address
        // fails, so it starts valid here.
        form.passwordField->setValid(true);
        form.emailField->setText(QString::fromUtf8(c.email));
        form.passwordField->setText(QString::fromUtf8(c.password));
        form.validateFields();
        EXPECT_EQ(form.emailField->isValid(), c.emailValid);
        EXPECT_EQ(form.passwordField->isValid(), c.passwordValid);
        EXPECT_EQ(form.emailField->invalidIndicator()->isHidden(), c.emailValid);
    }
    // A failing address leaves the password's earlier mark as it was.
    form.passwordField->setValid(false);
    form.emailField->setText("nobody");
    form.passwordField->setText("long enough");
    form.validateFields();
    EXPECT_FALSE(form.passwordField->isValid());
}

struct Layout {
    int pages;
    int width, height;
    bool distributed;
    double inset;
    std::vector<double> xs;
    double y, diameter;
};

// Knob places by page count, size, distribution and inset; dashes between
// knobs only.
TEST(PageControlTest, GeometryTable) {
    const std::vector<Layout> cases = {
        {5, 200, 20, true, 0, {16.67, 53.33, 90, 126.67, 163.33}, 0, 20},
        {3, 100, 10, false, 0, {29, 45, 61}, 0, 10},
        {5, 200, 20, true, 50, {25, 60, 95, 130, 165}, 5, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pages) + " pages on " + std::to_string(c.width));
        tavrinox::PageControl control;
        control.resize(c.width, c.height);
        control.numberOfPages = c.pages;
        control.distributeHorizontaly = c.distributed;
        control.insetKnobHeight = c.inset;
        control.setupKnobs();
        std::vector<QWidget*> knobs;
        for (int i = 0; i < c.pages; ++i)
            knobs.push_back(control.findChild<QWidget*>(QStringLiteral("page-knob-%1").arg(i)));
        for (std::size_t i = 0; i < c.xs.size(); ++i) {
            ASSERT_TRUE(knobs[i]);
            EXPECT_NEAR(knobs[i]->x(), c.xs[i], 0.51) << i;
            EXPECT_NEAR(knobs[i]->y(), c.y, 0.51);
            EXPECT_NEAR(knobs[i]->width(), c.diameter, 1.01);
        }
        const int children = control.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size();
        EXPECT_EQ(children, 2 * c.pages - 1) << "one dash fewer than knobs";
    }
}

// The selection is stored modulo the page count but the states follow the
// value; no page count still makes a control; a click selects its page.
TEST(PageControlTest, SelectionStatesAndClicks) {
    auto window = uitest::window({260, 60});
    auto* control = new tavrinox::PageControl(window.get());
    control->setGeometry(10, 20, 200, 20);
    control->setupKnobs();
    const auto states = [&] {
        std::string text;
        for (int i = 0; i < control->numberOfPages; ++i)
            text += control->findChild<QWidget*>(QStringLiteral("page-knob-%1").arg(i))
                        ->accessibleDescription()
                        .left(1)
                        .toStdString();
        return text;
    };
    control->setSelectedPage(2);
    EXPECT_EQ(states(), "ddsii");
    control->setSelectedPage(7);
    EXPECT_EQ(control->selectedPage(), 2);
    EXPECT_EQ(states(), "ddddd");

    ASSERT_TRUE(uitest::showAndWait(*window));
    testing::internal::CaptureStdout();
    auto* knob3 = control->findChild<QWidget*>("page-knob-3");
    testsupport::clickAt(*knob3, {knob3->width() / 2, knob3->height() / 2});
    ASSERT_TRUE(testsupport::spinUntil([&] { return control->selectedPage() == 3; }));
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Are you sure you didn't forget to connect an action to this control?"),
              std::string::npos);
    int actions = 0;
    QObject::connect(control, &tavrinox::PageControl::action, [&] { ++actions; });
    auto* knob1 = control->findChild<QWidget*>("page-knob-1");
    testsupport::clickAt(*knob1, {knob1->width() / 2, knob1->height() / 2});
    ASSERT_TRUE(testsupport::spinUntil([&] { return actions == 1; }));
    EXPECT_EQ(states(), "dsiii");
    testsupport::saveScreenshot(*window, "PageControl");
    control->setEnabled(false);
    testsupport::clickAt(*knob3, {knob3->width() / 2, knob3->height() / 2});
    testsupport::spin(200);
    EXPECT_EQ(control->selectedPage(), 1) << "a disabled control ignores clicks";

    control->numberOfPages = 0;
    control->setupKnobs();
    control->setSelectedPage(3);
    EXPECT_EQ(control->selectedPage(), 0);
}

// The real pointer over a knob gives the hover look: the outer ring in the
// hover colour around a plain disc, whatever the knob's state; leaving
// brings the state back.
TEST(PageControlTest, TheKnobUnderThePointerShowsItsHoverRing) {
    auto window = uitest::window({320, 80});
    auto* control = new tavrinox::PageControl(window.get());
    control->setGeometry(10, 20, 300, 40);
    control->numberOfPages = 3;
    control->circleBorderWidth = 3;
    control->circleHoverBorderColor = Qt::red;
    control->setupKnobs();
    control->setSelectedPage(1);
    uitest::pointerAway();
    ASSERT_TRUE(uitest::showAndWait(*window));
    const QColor resting[] = {control->doneStateColor, control->circleSelectedColor,
                              control->circleBackgroundColor};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("knob " + std::to_string(i));
        auto* knob = control->findChild<QWidget*>(QStringLiteral("page-knob-%1").arg(i));
        ASSERT_TRUE(knob);
        ASSERT_EQ(knob->size(), QSize(40, 40));
        ASSERT_TRUE(uitest::hoverUntil(*knob, [&] { return knob->underMouse(); }));
        QImage image = knob->grab().toImage();
        EXPECT_TRUE(near(image.pixelColor(20, 3), Qt::red)) << image.pixelColor(20, 3).name().toStdString();
        EXPECT_TRUE(near(image.pixelColor(20, 20), control->circleBackgroundColor))
            << image.pixelColor(20, 20).name().toStdString();
        if (i == 1) testsupport::saveScreenshot(*window, "PageControl-hover");
        uitest::pointerAway();
        ASSERT_TRUE(testsupport::spinUntil([&] { return !knob->underMouse(); }));
        testsupport::spin(50);
        image = knob->grab().toImage();
        EXPECT_FALSE(near(image.pixelColor(20, 3), Qt::red, 60));
        EXPECT_TRUE(near(image.pixelColor(20, 20), resting[i]))
            << image.pixelColor(20, 20).name().toStdString();
    }
}

using Recorded = onboardingtest::RecordedAnalytics;

// What leaving each page reports, signed in and out, in order.
TEST(StepModelTest, ReportsWhenAPageIsLeft) {
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
        std::vector<std::string> signedIn;
    };
    const std::vector<Case> cases = {
        {"intro", [] { return new tavrinox::OnboardingIntroStep; }, {"track Onboarding-Intro"}},
        {"reviews", [] { return new tavrinox::OnboardingReviewsStep; }, {"track Onboarding-Feedback"}},
        {"privacy", [] { return new tavrinox::OnboardingPrivacyStep({}); }, {"track Onboarding-Privacy"}},
        {"logged in",
         [] { return new tavrinox::LoginSuccessfullStep; },
         {"track Onboarding-Login", "tag App: Account Created"}},
        {"accessibility",
         [] { return new tavrinox::OnboardingAccessibilityStep(false); },
         {"track Onboarding-Accessibility"}},
        {"screen recording",
         [] { return new tavrinox::OnboardingScreenrecordStep(false); },
         {"track Onboarding-RecordScreen"}},
        {"closing", [] { return new tavrinox::AllSetUpView(std::nullopt); }, {"track Setup-Completed"}},
        {"permissions overview", [] { return new tavrinox::OnboardingPermissionsStep; }, {}},
        {"sign-up form", [] { return new tavrinox::OnboardingCreateAccountStep({}, {}); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> view(c.make());
        for (bool signedIn : {true, false}) {
            Recorded analytics;
            tavrinox::reportPageLeft(
                view.get(), analytics,
                signedIn ? std::function<void(const std::string&)>(
                               [&](const std::string& tag) { analytics.calls.push_back("tag " + tag); })
                         : nullptr);
            std::vector<std::string> expected;
            for (const auto& call : c.signedIn)
                if (signedIn || call.rfind("tag ", 0) != 0) expected.push_back(call);
            EXPECT_EQ(analytics.calls, expected) << (signedIn ? "signed in" : "signed out");
        }
    }
}

// The permission pages keep their demonstration unless the setting removes
// it; the picture then sits in the middle. A missing animation leaves its
// view empty.
TEST(OnboardingPagesTest, DemonstrationsFollowTheSettingAndMissingAnimationsStayEmpty) {
    for (bool disabled : {false, true}) {
        SCOPED_TRACE(disabled ? "demos disabled" : "demos shown");
        auto window = uitest::window({900, 420});
        auto* page = new tavrinox::OnboardingAccessibilityStep(disabled, window.get());
        page->setGeometry(window->rect());
        ASSERT_TRUE(uitest::showAndWait(*window));
        EXPECT_EQ(page->findChild<QWidget*>("demoView") != nullptr, !disabled);
        const int centre = page->permissionImage->geometry().center().x();
        if (disabled) {
            EXPECT_NEAR(centre, 450, 1);
        } else {
            EXPECT_LT(centre, 450);
        }
        testsupport::saveScreenshot(*window, disabled ? "AccessibilityPage-noDemo" : "AccessibilityPage");
    }
    tavrinox::OnboardingKeyAnimation missing("control", QString());
    EXPECT_FALSE(missing.hasAnimation());
    missing.resize(200, 200);
    const QImage empty = missing.grab().toImage();
    EXPECT_FALSE(empty.isNull());
    // The caps name the combination as the settings do; a single key takes
    // one cap and no plus.
    tavrinox::GlobalKeybindPreferences superTab;
    superTab.control = true;
    superTab.characters = "\t";
    tavrinox::GlobalKeybindPreferences f8;
    f8.characters = "F8";
    struct Case {
        std::optional<tavrinox::GlobalKeybindPreferences> combination;
        QString first, second;
    };
    for (const auto& c :
         {Case{superTab, "Super", "Tab"}, Case{f8, "F8", ""}, Case{std::nullopt, "not set", ""}}) {
        tavrinox::AllSetUpView closing(c.combination);
        EXPECT_EQ(closing.controlAnimation->accessibleName(), c.first);
        EXPECT_EQ(closing.tabAnimation->accessibleName(), c.second);
        EXPECT_EQ(closing.tabAnimation->hasAnimation(), !c.second.isEmpty());
    }
}

// Every page's picture is painted: none shows an empty box or a
// placeholder where the resource is not bundled.
TEST(OnboardingPicturesTest, EveryPagePictureIsPainted) {
    QWidget window;
    window.resize(900, 640);
    std::vector<QWidget*> pages{
        new tavrinox::OnboardingWelcomeStep(&window), new tavrinox::OnboardingIntroStep(&window),
        new tavrinox::OnboardingAccessibilityStep(true, &window),
        new tavrinox::OnboardingScreenrecordStep(true, &window), new tavrinox::LoginSuccessfullStep(&window)};
    int pictures = 0;
    for (QWidget* page : pages) {
        page->setGeometry(window.rect());
        for (auto* child : page->findChildren<QWidget*>()) {
            // The picture boxes (the type has no meta-object of its own).
            auto* image = dynamic_cast<tavrinox::OnboardingImage*>(child);
            if (!image) continue;
            SCOPED_TRACE(image->objectName().toStdString());
            ++pictures;
            // What the box paints on the page (no picture is bundled).
            const QImage shown = image->grab().toImage();
            const QRgb background = shown.pixel(0, 0);
            std::set<QRgb> colours;
            int inked = 0;
            for (int y = 0; y < shown.height(); y += 2)
                for (int x = 0; x < shown.width(); x += 2)
                    if (shown.pixel(x, y) != background) {
                        ++inked;
                        colours.insert(shown.pixel(x, y));
                    }
            EXPECT_GT(inked, shown.width() * shown.height() / 4 / 10);
            EXPECT_GT(colours.size(), 2u);
        }
    }
    EXPECT_EQ(pictures, 5);
    const char* names[] = {"welcome", "intro", "accessibility", "screenRecording", "loggedIn"};
    for (std::size_t i = 0; i < pages.size(); ++i) {
        for (QWidget* other : pages) other->setVisible(other == pages[i]);
        ASSERT_TRUE(uitest::showAndWait(window));
        testsupport::spin(300);
        testsupport::saveScreenshot(window, std::string("OnboardingPictures/") + names[i]);
    }
}

}  // namespace
