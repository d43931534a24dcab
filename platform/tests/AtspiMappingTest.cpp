#include <gtest/gtest.h>

#include "platform/atspi/AXError.h"
#include "platform/atspi/AtspiBus.h"
#include "platform/atspi/WindowMatch.h"

using namespace platform;
using namespace platform::ax;

TEST(AXErrorFromDBus, mapsFailuresOfForeignApplications) {
    struct Case {
        const char* name;
        const char* message;
        bool forAction;
        AXErrorCode expected;
    };
    const Case cases[] = {
        {"org.freedesktop.DBus.Error.NoReply", "", false, AXErrorCode::cannotComplete},
        {"", "Did not receive a reply. Possible causes include: the remote application did not send a reply",
         false, AXErrorCode::cannotComplete},
        {"org.freedesktop.DBus.Error.Timeout", "", false, AXErrorCode::cannotComplete},
        {"org.freedesktop.DBus.Error.ServiceUnknown", "", false, AXErrorCode::invalidUIElement},
        {"", "The name :1.42 was not provided by any .service files", false, AXErrorCode::invalidUIElement},
        {"org.freedesktop.DBus.Error.UnknownObject", "", false, AXErrorCode::invalidUIElement},
        {"org.freedesktop.DBus.Error.UnknownMethod", "", false, AXErrorCode::attributeUnsupported},
        {"org.freedesktop.DBus.Error.UnknownMethod", "", true, AXErrorCode::actionUnsupported},
        {"", "something else went wrong", false, AXErrorCode::failure},
    };
    for (const auto& c : cases)
        EXPECT_EQ(axErrorFromDBus(c.name, c.message, c.forAction), c.expected) << c.name << c.message;
}

namespace {
WindowInfoDict window(std::uint32_t number, std::int32_t pid, QRectF frame, QString name = {}) {
    WindowInfoDict d;
    d[WindowKey::number] = number;
    d[WindowKey::ownerPID] = pid;
    d[WindowKey::bounds] = boundsDictionary(frame);
    if (!name.isEmpty()) d[WindowKey::name] = name;
    return d;
}
}  // namespace

TEST(MatchWindowNumber, findsTheFrameAroundTheAccessibleWindow) {
    const std::vector<WindowInfoDict> windows{
        window(1, 100, {0, 0, 800, 600}, "Editor"),
        window(2, 100, {50, 50, 400, 300}, "Find"),
        window(3, 200, {50, 50, 400, 300}, "Find"),        // other process
        window(4, 100, {1000, 0, 420, 330}, "Twin"),       // two equal frames,
        window(5, 100, {1000, 0, 420, 330}, "Twin copy"),  // the title decides
        window(6, 100, {2000, 0, 600, 400}),               // untitled
    };
    struct Case {
        const char* what;
        std::int32_t pid;
        QRectF extents;
        QString name;
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"client area inside its decorated frame", 100, {54, 80, 392, 266}, "Find", 2u},
        {"exact frame", 100, {0, 0, 800, 600}, "Editor", 1u},
        {"closest fit wins over a larger frame", 100, {52, 52, 396, 296}, "", 2u},
        {"title breaks a tie", 100, {1004, 24, 412, 302}, "Twin copy", 5u},
        {"other process does not count", 300, {54, 80, 392, 266}, "Find", std::nullopt},
        {"far smaller than any frame", 100, {100, 100, 50, 50}, "Find", std::nullopt},
        {"outside every frame", 100, {3000, 3000, 100, 100}, "", std::nullopt},
        {"no geometry: a unique title", 100, {0, 0, 0, 0}, "Editor", 1u},
        {"no geometry: an ambiguous title", 100, {0, 0, 0, 0}, "", std::nullopt},
        {"untitled window by geometry", 100, {2002, 30, 596, 368}, "", 6u},
        {"no pid", 0, {0, 0, 800, 600}, "Editor", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchWindowNumber(c.pid, c.extents, c.name, windows), c.expected) << c.what;
}

TEST(AccessibilityBus, unreachableWithoutAnyBus) {
    qunsetenv("AT_SPI_BUS_ADDRESS");
    EXPECT_FALSE(isAccessibilityBusReachable(QString(), 500));  // no session bus in this test
    EXPECT_FALSE(isAccessibilityBusReachable(QStringLiteral("unix:path=/nonexistent/bus"), 500));
    qputenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/a11y");
    EXPECT_EQ(accessibilityBusAddress(), QStringLiteral("unix:path=/nonexistent/a11y"));
    EXPECT_FALSE(isAccessibilityBusReachable());
    qunsetenv("AT_SPI_BUS_ADDRESS");
}
