// test-labels: display dbus
// The fixture application is this test program started again with
// PILVAR_AX_FIXTURE=1 on the rig's accessibility bus: a window holding a
// panel with the buttons A, B and C; "add D" on its input shows a fourth.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QSocketNotifier>
#include <QUuid>
#include <QWidget>
#include <cstdio>

#include "APIBusRig.h"
#include "HangGuard.h"
#include "LogCapture.h"
#include "monitor/AXUtils.h"
#include "platform/atspi/AXObserver.h"
#include "workflows/api/AXNodeCache.h"

using nlohmann::json;
using namespace tavrinox;
namespace ax = platform::ax;

namespace {

int runFixture() {
    static int argc = 1;
    static char name[] = "axfixture";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Fixture");
    auto* panel = new QWidget(&window);
    panel->setAccessibleName("Panel");
    auto* row = new QHBoxLayout(panel);
    for (const char* text : {"A", "B", "C"}) row->addWidget(new QPushButton(text, panel));
    window.setCentralWidget(panel);
    window.resize(300, 120);
    window.show();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[64];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) return app.quit();
        row->addWidget(new QPushButton("D", panel));
        std::printf("added\n");
        std::fflush(stdout);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

const bool fixtureMode = [] {
    if (qEnvironmentVariable("PILVAR_AX_FIXTURE") == QLatin1String("1")) std::exit(runFixture());
    return false;
}();

// The node (depth first) whose children have exactly these titles.
const json* nodeWithChildren(const json& node, const std::vector<std::string>& titles) {
    std::vector<std::string> found;
    for (const auto& child : node["children"]) found.push_back(child.value("title", ""));
    if (found == titles) return &node;
    for (const auto& child : node["children"])
        if (const json* hit = nodeWithChildren(child, titles)) return hit;
    return nullptr;
}

const json* panelOf(const json& windows, const std::vector<std::string>& titles) {
    for (const auto& window : windows)
        if (const json* hit = nodeWithChildren(window, titles)) return hit;
    return nullptr;
}

TEST(AXAPITest, TreesOfARealApplication) {
    QProcess fixture;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("PILVAR_AX_FIXTURE", "1");
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    fixture.setProcessEnvironment(env);
    fixture.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fixture.start(QCoreApplication::applicationFilePath(), {});
    QByteArray said;
    const auto saw = [&](const char* line) {
        said += fixture.readAllStandardOutput();
        return said.contains(line);
    };
    ASSERT_TRUE(testsupport::spinUntil([&] { return saw("ready"); })) << said.toStdString();
    ASSERT_TRUE(ax::Accessibility::shared().isProcessTrusted()) << "no accessibility bus";
    const auto pid = static_cast<std::int32_t>(fixture.processId());
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return !mnemix::monitor::AXUtils::visibleAXWindows(pid).empty(); }));

    apitest::APIBusRig rig(PILVAR_TEST_FIXTURES);
    testsupport::LogCapture log;
    const auto tree = [&](const std::string& name) {
        return json{{"name", name}, {"method", "ax.getProcessTree"}, {"data", {{"pid", pid}}}};
    };
    const json first = rig.send(
        {{"groups",
          {{tree("one")},
           {tree("two"),
            {{"name", "none"}, {"method", "ax.getProcessTree"}, {"data", {{"pid", 0x3ffffff0}}}},
            {{"name", "random"},
             {"method", "ax.getNodeTree"},
             {"data", {{"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()}}}},
            {{"name", "notUUID"}, {"method", "ax.getNodeTree"}, {"data", {{"uuid", "x"}}}},
            {{"name", "noData"}, {"method", "ax.getProcessTree"}},
            {{"name", "set"},
             {"method", "ax.setAttributeValue"},
             {"data", {{"pid", pid}, {"attribute", "AXEnhancedUserInterface"}, {"boolValue", true}}}},
            {{"name", "other"}, {"method", "ax.getTree"}, {"data", {{"pid", pid}}}}}}}});
    ASSERT_EQ(first["one"]["pid"], pid);
    const json& windows = first["one"]["windows"];
    ASSERT_EQ(windows.size(), 1u) << first["one"];
    EXPECT_EQ(windows[0]["title"], "Fixture");
    EXPECT_TRUE(windows[0]["bounds"].is_array());
    // The stack walk gives the children last first.
    const json* panel = panelOf(windows, {"C", "B", "A"});
    ASSERT_TRUE(panel) << windows.dump(1);
    for (const auto& button : (*panel)["children"]) {
        EXPECT_EQ(button["children"], json::array());
        EXPECT_FALSE(button.contains("id"));
        EXPECT_EQ(QString::fromStdString(button["uuid"]).toUpper().toStdString(), button["uuid"]);
    }
    // Asked again: the same names.
    EXPECT_EQ(first["two"], first["one"]);
    EXPECT_EQ(first["none"], json({{"pid", 0x3ffffff0}, {"windows", json::array()}}));
    EXPECT_EQ(first["random"], json({{"error", "other(\"Invalid node UUID\")"}}));
    EXPECT_NE(first["notUUID"]["error"].get<std::string>().find("UUID"), std::string::npos);
    EXPECT_EQ(first["noData"], json({{"error", "malformedMessage"}}));
    EXPECT_EQ(first["set"], "OK");
    EXPECT_TRUE(log.contains("ax.setAttributeValue AXEnhancedUserInterface for pid " + std::to_string(pid) +
                             " is not supported"));
    EXPECT_EQ(first["other"], json({{"error", "unsupported"}}));

    // A new button gets a new name; the others keep theirs. The window's
    // name gives its tree again.
    fixture.write("add D\n");
    ASSERT_TRUE(testsupport::spinUntil([&] { return saw("added"); }));
    json again;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            again = rig.send({{"groups", {{tree("three")}}}});
            return panelOf(again["three"]["windows"], {"D", "C", "B", "A"}) != nullptr;
        },
        testsupport::hangGuard));
    const json* grown = panelOf(again["three"]["windows"], {"D", "C", "B", "A"});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ((*grown)["children"][i + 1]["uuid"], (*panel)["children"][i]["uuid"]);
    for (int i = 0; i < 3; ++i) EXPECT_NE((*grown)["children"][0]["uuid"], (*panel)["children"][i]["uuid"]);
    const json byName = rig.send(
        {{"groups",
          {{{{"name", "node"}, {"method", "ax.getNodeTree"}, {"data", {{"uuid", windows[0]["uuid"]}}}}}}}});
    EXPECT_EQ(byName["node"]["node"], again["three"]["windows"][0]);
    fixture.closeWriteChannel();
    fixture.waitForFinished(testsupport::hangGuardMs);
}

// An element whose children hold one of its ancestors.
class LoopElement : public ax::ElementBackend {
public:
    explicit LoopElement(QString title) : title_(std::move(title)) {}
    std::vector<ax::AXUIElement> children;
    ax::AXErrorCode copyAttributeValue(const QString& attribute, ax::AXValue& value) const override {
        if (attribute == ax::attr::title) {
            value = title_;
            return ax::AXErrorCode::success;
        }
        if (attribute == ax::attr::children) {
            value = children;
            return ax::AXErrorCode::success;
        }
        return ax::AXErrorCode::noValue;
    }
    ax::AXErrorCode performAction(const QString&) override { return ax::AXErrorCode::success; }
    ax::AXErrorCode pid(std::int32_t& pid) const override {
        pid = 1;
        return ax::AXErrorCode::success;
    }
    ax::AXErrorCode windowNumber(std::uint32_t&) const override { return ax::AXErrorCode::noValue; }
    ax::AXErrorCode setMessagingTimeout(float) override { return ax::AXErrorCode::success; }
    QString printed() const override { return title_; }

private:
    QString title_;
};

TEST(AXAPITest, AWalkOfACyclicTreeEnds) {
    auto root = std::make_shared<LoopElement>("root");
    auto child = std::make_shared<LoopElement>("child");
    const ax::AXUIElement rootElement(root), childElement(child);
    root->children = {childElement};
    child->children = {rootElement, childElement};
    extensionapi::AXNodeCache cache;
    std::size_t nodes = 0;
    const json tree = cache.nodeTree(rootElement, nodes);
    EXPECT_EQ(nodes, 2u);
    EXPECT_EQ(tree["title"], "root");
    ASSERT_EQ(tree["children"].size(), 1u);
    EXPECT_EQ(tree["children"][0]["title"], "child");
    EXPECT_EQ(tree["children"][0]["children"], json::array());
    // Named once: the root's name is its own on the next walk.
    EXPECT_EQ(cache.nodeTree(rootElement, nodes)["uuid"], tree["uuid"]);
    root->children.clear();
    child->children.clear();
}

}  // namespace
