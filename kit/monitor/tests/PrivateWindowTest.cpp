#include <gtest/gtest.h>

#include <functional>

#include "WindowMonitorTestSupport.h"
#include "monitor/WindowMonitor/PrivateWindowRules.h"
#include "monitor/WindowMonitor/WindowMonitor.h"

using namespace mnemix;
namespace ax = platform::ax;
using Family = PrivateBrowserFamily;

namespace {

TEST(PrivateWindowRules, BrowserFamiliesFromMacAndLinuxIdentifiers) {
    const std::pair<const char*, Family> cases[] = {
        {"org.mozilla.firefox", Family::firefox}, {"firefox", Family::firefox},
        {"firefox-esr", Family::firefox},         {"com.apple.Safari", Family::safari},
        {"com.google.Chrome", Family::chromium},  {"google-chrome", Family::chromium},
        {"chromium", Family::chromium},           {"brave-browser", Family::chromium},
        {"com.brave.Browser", Family::chromium},  {"microsoft-edge", Family::none},
        {"org.gnome.gedit", Family::none},        {"", Family::none},
    };
    for (const auto& [id, family] : cases)
        EXPECT_EQ(privateBrowserFamily(QString::fromUtf8(id)), family) << id;
}

TEST(PrivateWindowRules, TitleFixtures) {
    struct Case {
        Family family;
        const char* title;
        bool isPrivate;
    };
    const Case cases[] = {
        // Firefox on macOS: the mode follows the page title after "- ".
        {Family::firefox, "Start Page - (Private Browsing)", true},
        {Family::firefox, "Startseite - (Privater Modus)", true},
        {Family::firefox, "Start Page (Private Browsing)", false},
        {Family::firefox, "Start Page - (private browsing)", false},
        // Firefox on Linux: the mode follows the brand that ends every title.
        {Family::firefox, "Start Page — Mozilla Firefox Private Browsing", true},
        {Family::firefox, "Mozilla Firefox Private Browsing", true},
        {Family::firefox, "Startseite — Mozilla Firefox Privater Modus", true},
        {Family::firefox, "Start Page — Firefox Developer Edition Private Browsing", true},
        {Family::firefox, "Start Page - Mozilla Firefox (Private Browsing)", true},
        {Family::firefox, "Mozilla Firefox (Private Browsing)", true},
        {Family::firefox, "Private Browsing — Mozilla Firefox", false},
        {Family::firefox, "Read about Firefox Private Browsing — Mozilla Firefox", false},
        {Family::firefox, "Start Page — Mozilla Firefox", false},
        {Family::firefox, "", false},
        // Safari: the last ", " piece.
        {Family::safari, "Apple, Private Browsing", true},
        {Family::safari, "Private Browsing", true},
        {Family::safari, "Private Browsing, Apple", false},
        {Family::safari, "Apple, \u201EPrivates Surfen\u201C", true},
        {Family::safari, "Apple, Privates Surfen", false},
        // Chromium family on Linux: the mode in parentheses after the brand.
        {Family::chromium, "New Tab - Google Chrome (Incognito)", true},
        {Family::chromium, "Neuer Tab - Google Chrome (Inkognito)", true},
        {Family::chromium, "New Tab - Chromium (Incognito)", true},
        {Family::chromium, "New Private Tab - Brave (Private)", true},
        {Family::chromium, "Neuer privater Tab - Brave (Privat)", true},
        {Family::chromium, "Incognito mode explained - Google Chrome", false},
        {Family::chromium, "Notes (Incognito) - Google Chrome", false},
        {Family::chromium, "New Tab - Google Chrome", false},
        // Other applications never.
        {Family::none, "Notes - Mozilla Firefox Private Browsing", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isPrivateWindowTitle(c.family, QString::fromUtf8(c.title)), c.isPrivate) << c.title;
}

// --- The decision on a window of the monitor, with failing reads ---

using FakePtr = std::shared_ptr<axfake::FakeElement>;

ax::AXUIElement node(const QString& role, std::vector<ax::AXUIElement> children = {},
                     std::optional<QString> help = std::nullopt, FakePtr* out = nullptr) {
    auto [element, fake] = axfake::makeElement();
    fake->set(ax::attr::role, role);
    if (help)
        fake->set(ax::attr::help, *help);
    else
        fake->answers[ax::attr::help] = {ax::AXErrorCode::noValue, {}};
    if (children.empty())
        fake->answers[ax::attr::children] = {ax::AXErrorCode::noValue, {}};
    else
        fake->set(ax::attr::children, children);
    if (out) *out = fake;
    return element;
}

// A Chromium window: a toolbar with a plain button and the mode button.
ax::AXUIElement chromiumWindow(std::optional<QString> modeHelp, FakePtr* modeButton = nullptr) {
    auto plain = node(QStringLiteral("AXButton"), {}, QStringLiteral("Reload this page"));
    auto mode = node(QStringLiteral("AXButton"), {}, modeHelp, modeButton);
    auto toolbar = node(QStringLiteral("AXToolbar"), {plain, mode});
    auto page = node(QStringLiteral("AXWebArea"), {node(QStringLiteral("AXStaticText"))});
    return node(QStringLiteral("AXWindow"), {toolbar, page});
}

TEST(PrivateWindowDecision, ReadsTitlesAndTreesAndStaysUndecidedOnFailures) {
    constexpr std::int32_t pid = 700;
    constexpr std::uint32_t number = 42;
    struct Case {
        const char* name;
        std::optional<QString> bundle;     // none: the pid is not running
        std::optional<QString> listTitle;  // the window manager's title, when on screen
        std::function<std::optional<ax::AXUIElement>()> element;
        std::optional<bool> expected;
        const char* printed = "";
    };
    auto titled = [](ax::AXValue title, ax::AXErrorCode code = ax::AXErrorCode::success) {
        return [title, code]() -> std::optional<ax::AXUIElement> {
            auto [element, fake] = wmtest::windowElement(number);
            fake->answers[ax::attr::title] = {code, title};
            return element;
        };
    };
    auto none = []() -> std::optional<ax::AXUIElement> { return std::nullopt; };
    const Case cases[] = {
        {"owner not running", std::nullopt, QStringLiteral("x — Mozilla Firefox Private Browsing"), none,
         std::nullopt},
        {"not a browser", QStringLiteral("org.gnome.gedit"), QStringLiteral("notes"), none, false},
        {"firefox, private list title", QStringLiteral("firefox"),
         QStringLiteral("x — Mozilla Firefox Private Browsing"), none, true},
        {"firefox, plain list title", QStringLiteral("firefox-esr"), QStringLiteral("x — Mozilla Firefox"),
         none, false},
        {"firefox off the list, element title", QStringLiteral("firefox"), std::nullopt,
         titled(QStringLiteral("x - Mozilla Firefox (Private Browsing)")), true},
        {"firefox, element title read fails", QStringLiteral("firefox"), std::nullopt,
         titled({}, ax::AXErrorCode::cannotComplete), std::nullopt, "AXError.CannotComplete"},
        {"firefox, element title of another kind", QStringLiteral("firefox"), std::nullopt, titled(3.0),
         std::nullopt, "cannot cast AXTitle"},
        {"firefox, empty list title, no element", QStringLiteral("firefox"), QString(), none, std::nullopt},
        {"firefox, no title anywhere", QStringLiteral("firefox"), std::nullopt,
         titled({}, ax::AXErrorCode::noValue), std::nullopt},
        {"safari, element title", QStringLiteral("com.apple.Safari"), std::nullopt,
         titled(QStringLiteral("Apple, Private Browsing")), true},
        {"chrome, incognito list title", QStringLiteral("google-chrome"),
         QStringLiteral("New Tab - Google Chrome (Incognito)"), none, true},
        {"chrome, mode button", QStringLiteral("google-chrome"), QStringLiteral("New Tab - Google Chrome"),
         [] { return std::optional(chromiumWindow(QStringLiteral("You're Incognito"))); }, true},
        {"brave, German mode button", QStringLiteral("brave-browser"), QStringLiteral("Neuer Tab - Brave"),
         [] { return std::optional(chromiumWindow(QStringLiteral("Privates Fenster"))); }, true},
        {"chrome, no mode button", QStringLiteral("google-chrome"), QStringLiteral("New Tab - Google Chrome"),
         [] { return std::optional(chromiumWindow(std::nullopt)); }, false},
        {"chrome, help read fails", QStringLiteral("google-chrome"),
         QStringLiteral("New Tab - Google Chrome"),
         [] {
             FakePtr mode;
             auto window = chromiumWindow(QStringLiteral("unused"), &mode);
             mode->fail(ax::attr::help, ax::AXErrorCode::invalidUIElement);
             return std::optional(window);
         },
         std::nullopt, "AXError.InvalidUIElement"},
    };

    axfake::FakeAccessibility fakeAx;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto workspace = std::make_shared<wmtest::FakeWorkspace>();
        wmtest::Desk desk;
        WindowMonitor monitor(desk.environment(fakeAx, workspace));
        if (c.bundle) monitor.updateApplications({{pid, c.bundle, std::nullopt}});
        if (c.listTitle) monitor.updateFromCg({wmtest::entry(number, pid, {0, 0, 100, 100}, *c.listTitle)});

        WindowMonitor::Window window(number, pid, &monitor);
        window.ax = c.element();
        testing::internal::CaptureStdout();
        window.updateIsPrivate();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(window.isPrivate, c.expected);
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    }
}

TEST(PrivateWindowDecision, DecidedOnceAndRetriedWhileUndecided) {
    axfake::FakeAccessibility fakeAx;
    fakeAx.createCode = ax::AXErrorCode::apiDisabled;
    auto workspace = std::make_shared<wmtest::FakeWorkspace>();
    workspace->apps = {{800, QStringLiteral("firefox"), std::nullopt}};
    wmtest::Desk desk;
    // A fresh window whose title is not there yet.
    desk.onScreen = {wmtest::entry(5, 800, {0, 0, 100, 100}, QString())};
    WindowMonitor monitor(desk.environment(fakeAx, workspace));
    monitor.start();
    EXPECT_EQ(monitor.isPrivate(5), std::nullopt);

    desk.onScreen = {
        wmtest::entry(5, 800, {0, 0, 100, 100}, QStringLiteral("Mozilla Firefox Private Browsing"))};
    monitor.refresh();
    EXPECT_EQ(monitor.isPrivate(5), true);

    // Never recomputed for that window.
    desk.onScreen = {wmtest::entry(5, 800, {0, 0, 100, 100}, QStringLiteral("x — Mozilla Firefox"))};
    monitor.refresh();
    EXPECT_EQ(monitor.isPrivate(5), true);
}

TEST(PrivateWindowDecision, TreeSearchStopsAtItsBound) {
    // A long chain of groups with the mode button at the end.
    auto element = node(QStringLiteral("AXButton"), {}, QStringLiteral("Incognito"));
    for (int i = 0; i < 50; ++i) element = node(QStringLiteral("AXGroup"), {element});
    EXPECT_TRUE(hasPrivateModeButton(element, 100));
    EXPECT_FALSE(hasPrivateModeButton(element, 20));
}

}  // namespace
