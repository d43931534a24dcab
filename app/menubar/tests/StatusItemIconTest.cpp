// test-labels: display
//
// The menu-bar item's picture: which sign wins, its colours and the icon's
// disabled look, read back from the composed pixels.
#include <gtest/gtest.h>

#include <QColor>
#include <cmath>
#include <optional>
#include <string>

#include "menubar/StatusItemIcon.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;

namespace {

std::optional<StatusBadge> badge(const char* text, bool alert) {
    return StatusBadge{QString::fromUtf8(text), alert};
}

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3 && a.alpha() == 255;
}

// Inside the sign, left of its text.
QColor badgeFill(const QImage& image) {
    return image.pixelColor(statusItemSize - 11, 7);
}

}  // namespace

TEST(StatusItemIcon, TheFirstWarningThatHoldsPicksTheSign) {
    struct Case {
        bool recorder, space, syncing, update;
        std::optional<StatusBadge> expected;
    };
    const Case cases[] = {
        {false, false, false, false, std::nullopt},
        {true, false, false, false, badge("X", true)},
        {false, true, false, false, badge("#", true)},
        {true, true, false, false, badge("X", true)},
        {false, false, true, false, std::nullopt},
        {true, false, true, false, badge("X", true)},
        {false, true, true, true, badge("#", true)},
        {false, false, true, true, std::nullopt},
        {false, false, false, true, badge("\u2B06\uFE0E", false)},
        {true, true, true, true, badge("X", true)},
    };
    for (const auto& c : cases) {
        StatusItemFlags flags;
        flags.showRecorderWarning = c.recorder;
        flags.showSpaceWarning = c.space;
        flags.showSyncing = c.syncing;
        flags.showExtensionUpdateWarning = c.update;
        EXPECT_EQ(statusBadge(flags), c.expected) << "recorder " << c.recorder << " space " << c.space
                                                  << " syncing " << c.syncing << " update " << c.update;
    }
}

TEST(StatusItemIcon, TheSignIsDrawnInItsColourOverTheIcon) {
    struct Case {
        const char* name;
        std::optional<StatusBadge> badge;
        bool highlighted, dark;
        QColor fill;
    };
    const Case cases[] = {
        {"recorder", badge("X", true), false, false, QColor(255, 59, 48)},
        {"space, highlighted in a dark look", badge("#", true), true, true, QColor(255, 128, 128)},
        {"space, highlighted in a light look", badge("#", true), true, false, QColor(255, 59, 48)},
        {"update", badge("\u2B06\uFE0E", false), true, true, QColor(255, 191, 138)},
    };
    for (const auto& c : cases) {
        const QImage image = statusItemImage(true, c.badge, std::nullopt, c.highlighted, c.dark);
        EXPECT_TRUE(near(badgeFill(image), c.fill))
            << c.name << ": " << badgeFill(image).name().toStdString();
        uitest::shot(image.scaled(88, 88), std::string("StatusItemIcon/") + c.name);
    }
    // Without a sign the corner shows the icon, not a fill.
    const QImage plain = statusItemImage(true, std::nullopt, std::nullopt, false, false);
    EXPECT_LT(badgeFill(plain).alpha(), 255);
}

TEST(StatusItemIcon, AnItemThatDoesNotCaptureLooksDisabledAndShowsThePauseIcon) {
    const QImage grabbing = statusItemImage(true, std::nullopt, std::nullopt, false, false);
    const QImage paused = statusItemImage(false, std::nullopt, std::nullopt, false, false);
    EXPECT_NE(grabbing, paused);
    // The ring's left side.
    EXPECT_EQ(grabbing.pixelColor(3, statusItemSize / 2).alpha(), 255);
    EXPECT_LT(paused.pixelColor(3, statusItemSize / 2).alpha(), 160);
    // The centre dot while capturing, the gap between the bars while paused.
    EXPECT_GT(grabbing.pixelColor(statusItemSize / 2, statusItemSize / 2).alpha(), 200);
    EXPECT_EQ(paused.pixelColor(statusItemSize / 2, statusItemSize / 2).alpha(), 0);
    uitest::shot(grabbing.scaled(88, 88), "StatusItemIcon/capturing");
    uitest::shot(paused.scaled(88, 88), "StatusItemIcon/paused");
}

TEST(StatusItemIcon, TheSyncingArcsTurnOnceIn2_5SecondsTheSecondAQuarterBehind) {
    constexpr double pi = 3.14159265358979323846;
    struct Case {
        double seconds;
        int arc;
        std::optional<double> rotation;
    };
    const Case cases[] = {
        {0.0, 0, -pi / 2}, {0.0, 1, std::nullopt}, {0.6, 1, std::nullopt}, {0.625, 1, -pi / 2},
        {1.25, 0, pi / 2}, {2.5, 0, -pi / 2},      {1.875, 1, pi / 2},
    };
    for (const auto& c : cases) {
        const auto got = SyncArcs::rotation(c.seconds, c.arc);
        ASSERT_EQ(got.has_value(), c.rotation.has_value()) << c.seconds << " arc " << c.arc;
        if (got) {
            EXPECT_NEAR(*got, *c.rotation, 1e-9) << c.seconds << " arc " << c.arc;
        }
    }
    const QImage still = statusItemImage(true, std::nullopt, std::nullopt, false, false);
    const QImage syncing = statusItemImage(true, std::nullopt, 0.3, false, false);
    EXPECT_NE(still, syncing);
    uitest::shot(syncing.scaled(88, 88), "StatusItemIcon/syncing");
}
