// test-labels: display
// Area selection driven by real pointer and key input: the dragged
// rectangle in the screen's y-up points, the labels, Escape, one overlay
// at a time, and an app killed in the middle of a drag leaving neither
// window nor grab behind.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <csignal>
#include <cstdio>

#include "EventLoop.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "tags/crop/CropOverlay.h"

using namespace std::chrono_literals;
using tavrinox::CropOverlay;
using testsupport::xdotool;

namespace {

QString n(double v) {
    return QString::number(static_cast<int>(v));
}

CropOverlay* openOverlay(tavrinox::CropOverlayServices services) {
    CropOverlay* overlay = CropOverlay::show(std::move(services));
    EXPECT_TRUE(testsupport::spinUntil([&] { return overlay->isVisible(); }, testsupport::hangGuard));
    testsupport::spin(300);
    return overlay;
}

TEST(CropOverlayMath, MasksAndLabels) {
    const auto m = tavrinox::cropMasks({300, 100}, {100, 400}, 1000, 600);
    EXPECT_EQ(m.bottom, QRectF(0, 0, 1000, 100));
    EXPECT_EQ(m.top, QRectF(0, 400, 1000, 200));
    EXPECT_EQ(m.left, QRectF(0, 100, 100, 300));
    EXPECT_EQ(m.right, QRectF(300, 100, 700, 300));
    EXPECT_EQ(tavrinox::cropLabelText(100.4), "100");
    EXPECT_EQ(tavrinox::cropLabelText(250.5), "251");
    EXPECT_EQ(tavrinox::cropLabelText(-2.5), "-3");
}

TEST(CropOverlay, BothDragDirectionsGiveTheSameRectangleAndEscapeRestoresTheButton) {
    const double height = QGuiApplication::primaryScreen()->geometry().height();
    // Something to dim: a light window over the screen.
    QWidget backdrop;
    backdrop.setStyleSheet("background: rgb(220, 230, 245);");
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, 30, 0, 0));
    backdrop.show();
    ASSERT_TRUE(testsupport::spinUntil([&] { return backdrop.isVisible(); }, testsupport::hangGuard));
    testsupport::spin(300);
    QWidget button;
    button.setWindowFlag(Qt::FramelessWindowHint);
    button.setGeometry(700, 500, 64, 64);
    button.show();
    std::vector<QRectF> crops;
    tavrinox::CropOverlayServices services;
    services.floatingButtonWindow = [&] { return &button; };
    services.cropMoment = [&](const QRectF& r) { crops.push_back(r); };

    CropOverlay* overlay = openOverlay(services);
    EXPECT_EQ(CropOverlay::show(services), overlay);
    EXPECT_TRUE(testsupport::spinUntil([&] { return button.windowOpacity() == 0; }, testsupport::hangGuard));
    // A click without a drag keeps the overlay.
    testsupport::movePointerTo({400, 300});
    ASSERT_TRUE(xdotool({"click", "1"}));
    testsupport::spin(300);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_TRUE(crops.empty());

    testsupport::dragPointer({300, 200}, {100, 100}, [&] {
        auto* x = testsupport::namedChild<QLabel>(overlay, "xPositionLabel");
        auto* y = testsupport::namedChild<QLabel>(overlay, "yPositionLabel");
        EXPECT_TRUE(testsupport::spinUntil([&] { return x->text() == "100"; }, testsupport::hangGuard));
        EXPECT_EQ(y->text(), n(height - 100));
        testsupport::saveScreenScreenshot("CropOverlayTest/dragging");
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return crops.size() == 1; }, testsupport::hangGuard));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !CropOverlay::current(); }, testsupport::hangGuard));
    EXPECT_TRUE(testsupport::spinUntil([&] { return button.windowOpacity() == 1; }, testsupport::hangGuard));

    openOverlay(services);
    testsupport::dragPointer({100, 100}, {300, 200});
    ASSERT_TRUE(testsupport::spinUntil([&] { return crops.size() == 2; }, testsupport::hangGuard));
    EXPECT_EQ(crops[0], QRectF(100, height - 200, 200, 100));
    EXPECT_EQ(crops[1], crops[0]);

    // Escape closes without a crop and brings the button back.
    overlay = openOverlay(services);
    EXPECT_TRUE(testsupport::spinUntil([&] { return button.windowOpacity() == 0; }, testsupport::hangGuard));
    testsupport::saveScreenScreenshot("CropOverlayTest/dimmed");
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !CropOverlay::current(); }, testsupport::hangGuard));
    EXPECT_TRUE(testsupport::spinUntil([&] { return button.windowOpacity() == 1; }, testsupport::hangGuard));
    EXPECT_EQ(crops.size(), 2u);
}

// The overlay of another process, killed while the button is held: the
// screen shows this process's window again and its field takes typing.
TEST(CropOverlay, KillingTheAppDuringADragLeavesNoOverlayNorGrab) {
    QLineEdit field;
    field.setObjectName("field");
    field.setStyleSheet("background: rgb(0, 200, 0);");
    field.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(50, 50, -50, -50));
    field.show();
    ASSERT_TRUE(testsupport::spinUntil([&] { return field.isVisible(); }, testsupport::hangGuard));

    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QCoreApplication::applicationFilePath(),
              {"--gtest_also_run_disabled_tests", "--gtest_filter=CropOverlayRole.DISABLED_Show"});
    ASSERT_TRUE(testsupport::spinUntil([&] { return app.readAllStandardOutput().contains("overlay up"); },
                                       testsupport::hangGuard));
    testsupport::spin(500);
    testsupport::movePointerTo({200, 200});
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    testsupport::movePointerTo({400, 300});
    testsupport::saveScreenScreenshot("CropOverlayTest/other-app-dragging");
    ::kill(static_cast<pid_t>(app.processId()), SIGKILL);
    ASSERT_TRUE(app.waitForFinished(testsupport::hangGuardMs));
    xdotool({"mouseup", "1"});

    // The field's own green is on screen where the overlay was.
    const auto shownGreen = [&] {
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return shot.pixelColor(300, 300) == QColor(0, 200, 0);
    };
    EXPECT_TRUE(testsupport::spinUntil(shownGreen, testsupport::hangGuard));
    testsupport::saveScreenScreenshot("CropOverlayTest/after-kill");
    // The keyboard is free: typing reaches the field.
    testsupport::askUntil([&] { field.activateWindow(); },
                          [&] { return QGuiApplication::focusWindow() == field.windowHandle(); },
                          testsupport::hangGuard);
    field.setFocus();
    ASSERT_TRUE(xdotool({"type", "--delay", "50", "free"}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return field.text() == "free"; }, testsupport::hangGuard))
        << field.text().toStdString();
}

// The app of the test above: an overlay up, its keyboard grabbed.
TEST(CropOverlayRole, DISABLED_Show) {
    tavrinox::CropOverlayServices services;
    services.cropMoment = [](const QRectF&) {};
    CropOverlay* overlay = openOverlay(services);
    testsupport::spin(500);
    std::printf("overlay up\n");
    std::fflush(stdout);
    testsupport::spinUntil([&] { return !overlay->isVisible(); }, 120s);
}

}  // namespace
