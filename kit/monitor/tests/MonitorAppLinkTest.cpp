// test-labels: display
#include <gtest/gtest.h>

#include <QProcess>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "monitor/SystemMonitor.h"
#include "platform/x11/WindowList.h"
#include "recorder/RecorderAppLink.h"

using namespace mnemix;

namespace {

// The app's end of the recorder's link: keeps the one-way messages.
struct RecordingLink : RecorderAppLink {
    struct Message {
        std::string channel, event;
        std::optional<std::string> data;
        bool operator==(const Message&) const = default;
    };
    std::vector<Message> messages;

    void permissionsDidChange() override {}
    void didCloseWritersWithBrackets(const std::vector<std::string>&) override {}
    void publishExtensionMessage(const std::string& channel, const std::string& event,
                                 const std::optional<std::string>& data) override {
        messages.push_back({channel, event, data});
    }
    void updateStatistics(const RecorderStatistics&) override {}
    void callMonitorNotification(std::int64_t, std::int64_t) override {}
    void updateHardwareAcceleratedEncoding(bool) override {}
};

}  // namespace

// The recorder's monitor sends its "system" channel (and the application
// monitor's messages) to whichever app link the recorder set, and drops
// them while there is none.
TEST(MonitorAppLinkTest, MessagesReachTheRecordersAppLink) {
    auto& send = SystemMonitor::shared().services().sendExtensionMessage;
    ASSERT_TRUE(send);
    send("system", "dropped", std::nullopt);  // no link yet

    auto link = std::make_shared<RecordingLink>();
    SystemMonitor::setAppLink(link);
    send("system", "focusedWindowChanged", std::string(R"({"id":7})"));
    send("application", "didActivate", std::nullopt);
    EXPECT_EQ(link->messages,
              (std::vector<RecordingLink::Message>{{"system", "focusedWindowChanged", R"({"id":7})"},
                                                   {"application", "didActivate", std::nullopt}}));

    // The link is the recorder's to end; the monitor does not keep it.
    std::weak_ptr<RecordingLink> weak = link;
    link.reset();
    EXPECT_TRUE(weak.expired());
    send("system", "dropped", std::nullopt);
}

// The monitor's focus reads are the display's frontmost application.
TEST(MonitorAppLinkTest, FocusDataReadsTheActiveWindow) {
    auto& focusData = SystemMonitor::shared().services().focusData;
    ASSERT_TRUE(focusData);
    QWidget window;
    window.setWindowTitle("Wired focus window");
    window.setGeometry(100, 100, 400, 300);
    window.show();
    const auto id = static_cast<std::uint32_t>(window.winId());
    // A busy window manager can lose an activation: asked again until seen.
    ASSERT_TRUE(testsupport::askUntil(
        [&] {
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("windowactivate"), QString::number(id)});
        },
        [&] { return platform::activeWindow() == id; }));
    std::map<std::string, std::string> focus;
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            focus = focusData();
            return focus["title"] == "Wired focus window";
        },
        testsupport::hangGuard));
    EXPECT_EQ(focus["event"], "focus");
    EXPECT_NE(focus["app"], "<none>");
}
