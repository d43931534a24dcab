#include <gtest/gtest.h>
#include <unistd.h>

#include "FakeAccessibility.h"
#include "LogCapture.h"
#include "monitor/AXUtils.h"
#include "monitor/WindowMonitor/AXAccess.h"
#include "monitor/WindowMonitor/ObservedApp.h"

using namespace mnemix;
namespace ax = platform::ax;
using ax::AXErrorCode;
using monitor::AXUtils;

namespace {

std::shared_ptr<const AXUIElement> boxed(const AXUIElement& e) {
    return std::make_shared<const AXUIElement>(e);
}

}  // namespace

TEST(AXError, textsNameEveryCodeAndFallBackForUnknownOnes) {
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "AXError.Success"},
        {-25200, "AXError.Failure"},
        {-25201, "AXError.IllegalArgument"},
        {-25202, "AXError.InvalidUIElement"},
        {-25203, "AXError.InvalidUIElementObserver"},
        {-25204, "AXError.CannotComplete"},
        {-25205, "AXError.AttributeUnsupported"},
        {-25206, "AXError.ActionUnsupported"},
        {-25207, "AXError.NotificationUnsupported"},
        {-25208, "AXError.NotImplemented"},
        {-25209, "AXError.NotificationAlreadyRegistered"},
        {-25210, "AXError.NotificationNotRegistered"},
        {-25211, "AXError.APIDisabled"},
        {-25212, "AXError.NoValue"},
        {-25213, "AXError.ParameterizedAttributeUnsupported"},
        {-25214, "AXError.NotEnoughPrecision"},
        {-25215, "AXError.AXError:valueAsString -> -25215"},
        {7, "AXError.AXError:valueAsString -> 7"},
    };
    for (auto& [code, text] : cases) {
        EXPECT_EQ(AXError(code).text(), QString::fromUtf8(text)) << code;
        EXPECT_STREQ(AXError(code).what(), text);
    }
}

TEST(GetAttribute, noValueErrorsAndCastsInBothModes) {
    auto [element, fake] = axfake::makeElement();
    fake->fail("AXNone", AXErrorCode::noValue);
    fake->fail("AXBroken", AXErrorCode::cannotComplete);
    fake->set("AXNumber", 42.0);
    fake->set(ax::attr::title, QStringLiteral("Hello"));

    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        EXPECT_EQ(getAttribute<QString>(element, "AXNone", silent), std::nullopt);
        EXPECT_EQ(getAttribute<QString>(element, ax::attr::title, silent), QStringLiteral("Hello"));
        try {
            getAttribute<QString>(element, "AXNumber", silent);
            ADD_FAILURE() << "a number read as text";
        } catch (const AXFail& e) {
            EXPECT_EQ(e.text(), "cannot cast AXNumber");
        }
    }
    try {
        getAttribute<QString>(element, "AXBroken");
        ADD_FAILURE();
    } catch (const AXError& e) {
        EXPECT_EQ(e.code(), AXErrorCode::cannotComplete);
    }
    try {
        getAttribute<QString>(element, "AXBroken", true);
        ADD_FAILURE();
    } catch (const AXFail& e) {
        EXPECT_EQ(e.kind(), AXFail::Case::cannotCast);
        EXPECT_EQ(e.text(), "cannot cast AXBroken");
    }
}

TEST(GetAttribute, readsElementsAndLists) {
    auto [element, fake] = axfake::makeElement();
    auto [child, childFake] = axfake::makeElement();
    fake->set(ax::attr::parent, boxed(child));
    fake->set(ax::attr::children, std::vector<AXUIElement>{child, child});
    EXPECT_EQ(getAttribute<AXUIElement>(element, ax::attr::parent), child);
    EXPECT_EQ(getAttribute<std::vector<AXUIElement>>(element, ax::attr::children)->size(), 2u);
    EXPECT_THROW(getAttribute<AXUIElement>(element, ax::attr::children), AXFail);
}

TEST(AXSummary, joinsTheReadableNonEmptyTextsInOrder) {
    auto [element, fake] = axfake::makeElement();
    EXPECT_EQ(axSummary(element), "");  // nothing readable
    fake->set(ax::attr::identifier, QStringLiteral("main"));
    fake->set(ax::attr::title, QStringLiteral("Inbox"));
    fake->set(ax::attr::role, QStringLiteral("AXWindow"));
    fake->set(ax::attr::description, QString());  // empty: left out
    fake->fail(ax::attr::help, AXErrorCode::cannotComplete);
    fake->set(ax::attr::subrole, 3.0);  // not text: left out
    EXPECT_EQ(axSummary(element), "AXRole=AXWindow, AXTitle=Inbox, AXIdentifier=main");
}

TEST(DumpTree, indentsDescendantsAndSkipsUnreadableBranches) {
    auto [root, rootFake] = axfake::makeElement();
    auto [a, aFake] = axfake::makeElement();
    auto [b, bFake] = axfake::makeElement();
    auto [leaf, leafFake] = axfake::makeElement();
    rootFake->set(ax::attr::role, QStringLiteral("AXWindow"));
    aFake->set(ax::attr::role, QStringLiteral("AXGroup"));
    bFake->set(ax::attr::role, QStringLiteral("AXButton"));
    leafFake->set(ax::attr::title, QStringLiteral("OK"));
    rootFake->set(ax::attr::children, std::vector<AXUIElement>{a, b});
    aFake->set(ax::attr::children, std::vector<AXUIElement>{leaf});
    bFake->fail(ax::attr::children, AXErrorCode::cannotComplete);
    leafFake->fail(ax::attr::children, AXErrorCode::noValue);

    QString out;
    dumpTree(root, 0, out);
    EXPECT_EQ(out, " AXRole=AXWindow\n   AXRole=AXGroup\n     AXTitle=OK\n   AXRole=AXButton\n");

    QString single;
    dumpTree(b, 2, single);
    EXPECT_EQ(single, "     AXRole=AXButton\n");
}

TEST(CGWindowId, returnsTheNumberOrThrowsWithTheDescribedText) {
    auto [element, fake] = axfake::makeElement();
    fake->windowNumberCode = AXErrorCode::success;
    fake->number = 0x2a00007;
    EXPECT_EQ(cgWindowId(element), 0x2a00007u);

    struct Case {
        std::optional<AXErrorCode> roleFailure;
        const char* role;
    };
    for (const Case& c : {Case{std::nullopt, "AXWindow"}, Case{AXErrorCode::cannotComplete, "<unknown>"},
                          Case{AXErrorCode::noValue, "<unknown>"}}) {
        testsupport::LogCapture log;
        fake->windowNumberCode = AXErrorCode::failure;
        fake->name = "<elem>";
        if (c.roleFailure)
            fake->fail(ax::attr::role, *c.roleFailure);
        else
            fake->set(ax::attr::role, QStringLiteral("AXWindow"));
        try {
            cgWindowId(element);
            ADD_FAILURE();
        } catch (const AXError& e) {
            EXPECT_EQ(e.code(), AXErrorCode::failure);
        }
        const std::string expected =
            std::string("_AXUIElementGetWindow failed !cgWindowId() self:'<elem>' role:'") + c.role +
            "' error:'AXError.Failure'";
        ASSERT_FALSE(log.records().empty());
        EXPECT_EQ(log.records().back().message, expected);
        EXPECT_EQ(log.records().back().type, QtCriticalMsg);
    }
}

TEST(AXUtils, forgivingReadsGiveTheEmptyResult) {
    auto [element, fake] = axfake::makeElement();
    // Nothing readable.
    EXPECT_EQ(AXUtils::getMenu(element), std::nullopt);
    EXPECT_TRUE(AXUtils::children(element).empty());
    EXPECT_EQ(AXUtils::title(element), std::nullopt);
    EXPECT_EQ(AXUtils::bounds(element), std::nullopt);
    EXPECT_EQ(AXUtils::getMenuBar(element), std::nullopt);

    // Values of the wrong kind.
    fake->set(ax::attr::title, 12.0);
    fake->set(ax::attr::children, QStringLiteral("not a list"));
    fake->set(ax::attr::menuBar, QStringLiteral("not an element"));
    fake->set(ax::attr::position, QPointF(10, 20));  // but no size
    fake->set(ax::attr::size, QStringLiteral("wide"));
    EXPECT_EQ(AXUtils::title(element), std::nullopt);
    EXPECT_EQ(AXUtils::getMenu(element), std::nullopt);
    EXPECT_TRUE(AXUtils::getMenuItems(element).empty());
    EXPECT_EQ(AXUtils::getMenuBar(element), std::nullopt);
    EXPECT_EQ(AXUtils::bounds(element), std::nullopt);

    // An empty list has no first menu.
    fake->set(ax::attr::children, std::vector<AXUIElement>{});
    EXPECT_EQ(AXUtils::getMenu(element), std::nullopt);
}

TEST(AXUtils, readsValuesAndPresses) {
    auto [element, fake] = axfake::makeElement();
    auto [menu, menuFake] = axfake::makeElement();
    fake->set(ax::attr::children, std::vector<AXUIElement>{menu});
    fake->set(ax::attr::position, QPointF(10, 20));
    fake->set(ax::attr::size, QSizeF(300, 200));
    fake->set(ax::attr::url, QUrl("https://example.org/a"));
    fake->set(ax::attr::menuItemMarkChar, QStringLiteral("✓"));
    fake->set(ax::attr::identifier, QStringLiteral("file-menu"));
    EXPECT_EQ(AXUtils::getMenu(element), menu);
    EXPECT_EQ(AXUtils::bounds(element), QRectF(10, 20, 300, 200));
    EXPECT_EQ(AXUtils::size(element), QSizeF(300, 200));
    EXPECT_EQ(AXUtils::url(element), QUrl("https://example.org/a"));
    EXPECT_EQ(AXUtils::getMarkChar(element), QStringLiteral("✓"));
    EXPECT_EQ(AXUtils::id(element), QStringLiteral("file-menu"));
    AXUtils::pressElement(element);
    EXPECT_EQ(fake->actions, std::vector<QString>{"AXPress"});
}

// This test runs without any session bus: the accessibility layer is not
// trusted and every caller gets its empty or failing answer at once.
TEST(NoAccessibilityBus, isNotTrustedAndCallersGetNothing) {
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
    auto& accessibility = ax::Accessibility::shared();
    EXPECT_FALSE(accessibility.isProcessTrusted());
    EXPECT_TRUE(AXUtils::visibleAXWindows(getpid()).empty());
    AXValue value;
    EXPECT_EQ(accessibility.createApplication(getpid()).copyAttributeValue(ax::attr::title, value),
              AXErrorCode::apiDisabled);
    try {
        ObservedApp app(getpid(), nullptr);
        FAIL() << "observed without a bus";
    } catch (const AXError& e) {
        EXPECT_EQ(e.code(), AXErrorCode::apiDisabled);
    }
}

TEST(AXUtils, MissionControlsAddButtonsComeOnePerDisplayByExactIds) {
    auto node = [](const char* id, std::vector<AXUIElement> children = {}) {
        auto [element, fake] = axfake::makeElement();
        if (id) fake->set(ax::attr::identifier, QString::fromLatin1(id));
        fake->set(ax::attr::children, children);
        return element;
    };
    const AXUIElement firstAdd = node("mc.spaces.add"), secondAdd = node("mc.spaces.add");
    // The add button's own id only starts with "mc.spaces": not a bar.
    const AXUIElement display1 =
        node(nullptr, {node("mc.spaces.add"), node("mc.spaces", {node("x"), firstAdd})});
    const AXUIElement display2 = node(nullptr, {node("mc.spaces", {secondAdd})});
    const AXUIElement noBar = node(nullptr, {node("mc.display")});
    axfake::FakeAccessibility accessibility;
    accessibility.application->set(
        ax::attr::children, std::vector<AXUIElement>{node("mcx"), node("mc", {display1, noBar, display2})});
    const std::vector<platform::RunningApplication> panel = {{7, std::string("xfce4-panel")}};
    const auto mc = AXUtils::missionControl(panel, accessibility);
    ASSERT_TRUE(mc);
    EXPECT_EQ(accessibility.application->ownerPid, 7);
    EXPECT_EQ(AXUtils::missionControlAddButtons(mc), (std::vector<AXUIElement>{firstAdd, secondAdd}));
    EXPECT_EQ(AXUtils::missionControl(std::vector<platform::RunningApplication>{{8, std::string("gedit")}},
                                      accessibility),
              std::nullopt);
    EXPECT_TRUE(AXUtils::missionControlAddButtons(std::nullopt).empty());
}

TEST(AXUtils, KeyEquivalentsAndWindowNumbers) {
    auto [item, fake] = axfake::makeElement();
    EXPECT_EQ(AXUtils::getCmdChar(item), std::nullopt);
    EXPECT_EQ(AXUtils::getCmdModifiers(item), std::nullopt);
    EXPECT_EQ(AXUtils::cgWindowID(item), 0u);  // not a window
    fake->set(ax::attr::menuItemCmdChar, QStringLiteral("S"));
    fake->set(ax::attr::menuItemCmdModifiers, 1.0);
    fake->windowNumberCode = ax::AXErrorCode::success;
    fake->number = 0x2a00007;
    EXPECT_EQ(AXUtils::getCmdChar(item), std::optional<QString>("S"));
    EXPECT_EQ(AXUtils::getCmdModifiers(item), std::optional<std::uint32_t>(1));
    EXPECT_EQ(AXUtils::cgWindowID(item), 0x2a00007u);
}
