#include <gtest/gtest.h>

#include "platform/x11/CGWindow.h"

using namespace platform;

namespace {

WindowInfoDict record(std::optional<QString> title, QRectF bounds = {10, 20, 300, 200.5}) {
    WindowInfoDict d{{WindowKey::number, QVariant::fromValue<quint32>(4194311)},
                     {WindowKey::ownerPID, QVariant::fromValue<qint32>(812)},
                     {WindowKey::ownerName, QStringLiteral("firefox")},
                     {WindowKey::bounds, boundsDictionary(bounds)},
                     {WindowKey::layer, QVariant::fromValue<qint64>(0)},
                     {WindowKey::isOnscreen, true},
                     {WindowKey::alpha, 1.0}};
    if (title) d.insert(WindowKey::name, *title);
    return d;
}

TEST(CGWindow, ReadsTheRecordAndPrintsItsTextForms) {
    const CGWindow w(record(QStringLiteral("Inbox – Mail")));
    EXPECT_EQ(w.number(), 4194311u);
    EXPECT_EQ(w.id(), 4194311u);
    EXPECT_EQ(w.pid(), 812);
    EXPECT_EQ(w.bounds(), QRectF(10, 20, 300, 200.5));
    EXPECT_EQ(w.description(),
              QStringLiteral("4194311 812 'Inbox – Mail' 1.0, (10.0, 20.0, 300.0, 200.5), true, 0"));
    EXPECT_EQ(w.displayTitle(), QStringLiteral("'Inbox – Mail'"));
    EXPECT_EQ(w.info(), QStringLiteral("4194311 'Inbox – Mail' (10.0, 20.0, 300.0, 200.5)"));

    const CGWindow untitled(record(std::nullopt));
    EXPECT_FALSE(untitled.title());
    EXPECT_EQ(untitled.displayTitle(), QStringLiteral("<No Title>"));
    EXPECT_EQ(untitled.description(),
              QStringLiteral("4194311 812 '<nil>' 1.0, (10.0, 20.0, 300.0, 200.5), true, 0"));
    EXPECT_EQ(untitled.info(), QStringLiteral("4194311 <No Title> (10.0, 20.0, 300.0, 200.5)"));

    // A title that looks like a format argument stays as it is.
    EXPECT_EQ(CGWindow(record(QStringLiteral("%1 %2"))).displayTitle(), QStringLiteral("'%1 %2'"));
}

TEST(CGWindow, MissingOrMistypedKeysReadAsZeroOrAbsent) {
    WindowInfoDict d = record(std::nullopt);
    d.insert(WindowKey::name, 42);                     // not text
    d.insert(WindowKey::isOnscreen, 1);                // not a Bool
    d.insert(WindowKey::bounds, QStringLiteral("x"));  // not a rectangle
    d.remove(WindowKey::alpha);
    const CGWindow w(d);
    EXPECT_FALSE(w.title());
    EXPECT_FALSE(w.isOnscreen());
    EXPECT_EQ(w.bounds(), QRectF());
    EXPECT_EQ(w.alpha(), 0.0f);
    EXPECT_EQ(w.storeType(), 0);
    EXPECT_EQ(w.sharingState(), 0);
    EXPECT_EQ(w.memoryUsage(), 0);
    EXPECT_FALSE(w.backingLocationVideoMemory());
    EXPECT_EQ(CGWindow(WindowInfoDict{}).number(), 0u);
}

TEST(CGWindow, EqualWhenTheRecordsAreEqual) {
    EXPECT_EQ(CGWindow(record(QStringLiteral("a"))), CGWindow(record(QStringLiteral("a"))));
    EXPECT_FALSE(CGWindow(record(QStringLiteral("a"))) == CGWindow(record(QStringLiteral("b"))));
    EXPECT_FALSE(CGWindow(record(QStringLiteral("a"), {0, 0, 10, 10})) ==
                 CGWindow(record(QStringLiteral("a"), {1, 0, 10, 10})));
}

// The desktop shell's smallest pid stands in for the window server's.
TEST(CGWindow, WindowServerPidIsTheShellsSmallestElseTheWindowManagersElseNone) {
    auto window = [](qint32 pid, qint64 layer) {
        WindowInfoDict d = record(std::nullopt);
        d.insert(WindowKey::ownerPID, QVariant::fromValue(pid));
        d.insert(WindowKey::layer, QVariant::fromValue(layer));
        return CGWindow(d);
    };
    struct Case {
        const char* name;
        std::vector<CGWindow> onScreen;
        std::optional<std::int32_t> windowManager;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"panel and desktop",
         {window(50, 0), window(900, WindowLayer::dock), window(700, WindowLayer::desktop)},
         400,
         700},
        {"applications only", {window(50, 0), window(60, WindowLayer::floating)}, 400, 400},
        {"unknown owners never count", {window(0, WindowLayer::dock)}, std::nullopt, -1},
        {"empty list", {}, std::nullopt, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGWindow::windowServerPid(c.onScreen, c.windowManager), c.expected) << c.name;
}

TEST(CGWindow, DecimalTextAndApplicationInfo) {
    EXPECT_EQ(decimalText(1.0f), QStringLiteral("1.0"));
    EXPECT_EQ(decimalText(0.1f), QStringLiteral("0.1"));
    EXPECT_EQ(decimalText(-1280.0), QStringLiteral("-1280.0"));
    EXPECT_EQ(decimalText(0.25), QStringLiteral("0.25"));
    EXPECT_EQ(
        runningApplicationInfo(12, QStringLiteral("firefox-esr"), QStringLiteral("/usr/share/a.desktop")),
        QStringLiteral("12 'firefox-esr'"));
    EXPECT_EQ(runningApplicationInfo(12, std::nullopt, QStringLiteral("/usr/bin/xterm")),
              QStringLiteral("12 '/usr/bin/xterm'"));
    EXPECT_EQ(runningApplicationInfo(12, std::nullopt, std::nullopt), QStringLiteral("12 'no bundle'"));
}

}  // namespace
