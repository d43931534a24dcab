// test-labels: display
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWidget>

#include "EventLoop.h"
#include "LogCapture.h"
#include "platform/UserDefaults.h"
#include "shell/WindowGroups.h"

namespace {

using mnemix::WindowGroups;

struct CountingDock : mnemix::DockVisibility {
    int retained = 0;
    int released = 0;
    void retain() override { ++retained; }
    void release() override { ++released; }
    int balance() const { return retained - released; }
};

class WindowGroupsTest : public ::testing::Test {
protected:
    WindowGroupsTest() : defaults_("test.shell", folder_.path().toStdString()) {
        groups_ = std::make_unique<WindowGroups>(&dock_, defaults_);
        for (const char* id : WindowGroups::identifiers) {
            groups_->registerView(id, [this, id](WindowGroups&) {
                ++made_[id];
                return std::make_unique<QWidget>();
            });
        }
    }

    QTemporaryDir folder_;
    platform::UserDefaults defaults_;
    CountingDock dock_;
    std::map<std::string, int> made_;
    std::unique_ptr<WindowGroups> groups_;
};

TEST_F(WindowGroupsTest, EachURLOpensItsGroupOnceAndFocusesItAfterwards) {
    for (const char* id : WindowGroups::identifiers) {
        SCOPED_TRACE(id);
        const auto url = QString("pilvar://") + id;
        ASSERT_TRUE(groups_->openURL(url));
        QWidget* first = groups_->window(id);
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(first->isVisible());
        // A hidden window comes back rather than a second one being made.
        first->hide();
        ASSERT_TRUE(groups_->openURL(url));
        EXPECT_EQ(groups_->window(id), first);
        EXPECT_TRUE(first->isVisible());
        EXPECT_EQ(made_[id], 1);
    }
}

TEST_F(WindowGroupsTest, RefusesEveryOtherURLWithALogLine) {
    const std::vector<QString> refused = {
        "pilvar://chat/",    "pilvar://chat/x",
        "pilvar://chat?x=1", "pilvar://chat#a",
        "pilvar://Chat",     "pilvar://transcriptionmodels",
        "pilvar://unknown",  "pilvar://",
        "pilvar:chat",       "https://chat",
        "file:///chat",      "pilvar://user@chat",
        "pilvar://chat:80",  "",
    };
    for (const auto& url : refused) {
        SCOPED_TRACE(url.toStdString());
        testsupport::LogCapture log;
        EXPECT_FALSE(groups_->openURL(url));
        EXPECT_TRUE(log.contains("refused URL"));
    }
    EXPECT_TRUE(made_.empty());
    EXPECT_EQ(WindowGroups::groupForURL("PILVAR://edgedb"), "edgedb");
}

// What the URL socket hands over is anybody's bytes: the refusal writes
// them escaped, so the log stays printable text a line per entry.
TEST_F(WindowGroupsTest, ARefusedURLIsLoggedEscaped) {
    const QByteArray raw(
        "pilvar://\x1b[2J\x07"
        "bell\rcarriage\nnew \\ \xff\xfe end",
        40);
    testsupport::LogCapture log;
    EXPECT_FALSE(groups_->openURL(QString::fromUtf8(raw)));
    std::string line;
    for (const auto& message : log.messages())
        if (message.find("refused URL") != std::string::npos) line = message;
    ASSERT_FALSE(line.empty());
    for (const char c : line)
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(static_cast<unsigned char>(c));
    EXPECT_NE(line.find("pilvar://\\x1b[2J\\x07bell\\x0dcarriage\\x0anew \\\\ \\xef\\xbf\\xbd"),
              std::string::npos)
        << line;
}

TEST_F(WindowGroupsTest, GroupWithoutViewIsNotAvailable) {
    WindowGroups bare(&dock_, defaults_);
    testsupport::LogCapture log;
    EXPECT_FALSE(bare.openURL("pilvar://edgedb"));
    EXPECT_TRUE(log.contains("window group 'edgedb' is not available"));
    EXPECT_EQ(bare.window("edgedb"), nullptr);
    EXPECT_FALSE(bare.registerView("settings", [](WindowGroups&) { return std::make_unique<QWidget>(); }));
}

TEST_F(WindowGroupsTest, DockCounterStaysBalanced) {
    groups_->open("chat");
    groups_->open("edgedb");
    EXPECT_EQ(dock_.balance(), 2);
    // Opening a visible window again must not retain twice.
    groups_->open("chat");
    EXPECT_EQ(dock_.balance(), 2);
    groups_->window("chat")->close();
    EXPECT_EQ(dock_.balance(), 1);
    groups_->window("chat")->hide();
    EXPECT_EQ(dock_.balance(), 1);
    groups_->open("chat");
    EXPECT_EQ(dock_.balance(), 2);
    // Windows still open when the groups go away give their hold back.
    groups_.reset();
    EXPECT_EQ(dock_.balance(), 0);
    EXPECT_EQ(dock_.retained, 3);
}

TEST_F(WindowGroupsTest, ClosedWindowIsKeptEvenIfItAskedToBeDeleted) {
    groups_->registerView("debugChat", [](WindowGroups&) {
        auto window = std::make_unique<QWidget>();
        window->setAttribute(Qt::WA_DeleteOnClose);
        return window;
    });
    groups_->open("debugChat");
    QWidget* window = groups_->window("debugChat");
    window->close();
    testsupport::spin(20);
    EXPECT_EQ(groups_->window("debugChat"), window);
    EXPECT_TRUE(groups_->open("debugChat"));
}

TEST_F(WindowGroupsTest, DebugInstructionsBindingReadsAndWritesTheDefault) {
    const auto binding = groups_->chatDebugInstructions();
    EXPECT_EQ(binding.key(), "chatDebugInstructions");
    EXPECT_EQ(binding.value(), "");
    binding.setValue("be brief");
    EXPECT_EQ(defaults_.stringValue("chatDebugInstructions"), "be brief");
    EXPECT_EQ(groups_->chatDebugInstructions().value(), "be brief");
}

}  // namespace
