// test-labels: display
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QWidget>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "EventLoop.h"
#include "LogCapture.h"
#include "RealInput.h"
#include "WebEngineProcesses.h"
#include "config/AppConfig.h"
#include "extensions/WebWindowsProcess.h"
#include "platform/UniqueFd.h"
#include "platform/UserDefaults.h"

using nlohmann::json;
using namespace tavrinox::extensions;
using testsupport::spinUntil;

namespace {

struct Event {
    std::string extensionID;
    std::string event;
    std::optional<json> data;
};

// The extensions as the windows' process reaches them, keeping what it tells.
class Owners final : public ExtensionWindowOwners {
public:
    std::optional<WindowExtension> windowExtension(const std::string& id) const override {
        return WindowExtension{id, id == "NOTES" ? "Notes" : id, {}};
    }
    void publishEvent(const std::string& extensionID, const std::string& event,
                      const std::optional<json>& data) override {
        events.push_back({extensionID, event, data});
    }
    const Event* find(const std::string& event) const {
        for (const auto& e : events)
            if (e.event == event) return &e;
        return nullptr;
    }
    std::vector<Event> events;
};

// The process below this one running the windows' program; none.
std::optional<qint64> windowsProcess() {
    return testsupport::childRunning(::getpid(), WebWindowsProcess::programFile);
}

// The process's end of the link, copied as any program of this user can.
platform::UniqueFd linkOf(qint64 pid) {
    const platform::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!process) return {};
    return platform::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_getfd, process.get(), 3, 0)));
}

void writeMessage(int fd, const std::string& text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    std::string bytes = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    bytes += text;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string run(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    tool.waitForFinished(10000);
    return tool.readAllStandardOutput().trimmed().toStdString();
}

// A page that tells its extension once it loaded.
HTMLMessage page(const std::string& tag) {
    HTMLMessage message;
    message.html =
        "<html><body><p>Harbour minutes</p><script>"
        "window.addEventListener('load', function () {"
        "  window.webkit.messageHandlers.pilvar.postMessage({loaded: 'yes'});"
        "});</script></body></html>";
    message.title = "Minutes";
    message.windowTag = tag;
    message.width = 320;
    message.height = 240;
    return message;
}

class WebWindowsProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The windows' process reads the app's defaults.
        platform::UserDefaults::setStandardDomainName(tavrinox::AppConfig::bundleIdentifier());
        platform::UserDefaults::standard().set("webEngineIdleRelease", 1.0);
        timeline.setWindowTitle("Timeline stand-in");
        timeline.resize(300, 200);
        timeline.show();
        ExtensionWindowServices services;
        services.timelineWindow = [this] { return &timeline; };
        services.callUIExtension = [] { return std::optional<std::string>(); };
        services.dockRetain = [this](std::function<void()> shown) {
            ++retained;
            shown();
        };
        services.dockRelease = [this] { ++released; };
        // The user kept the notes' main window on top.
        services.alwaysOnTopWindows = [] { return std::map<std::string, bool>{{"NOTES:main", true}}; };
        services.setAlwaysOnTopWindows = [](std::map<std::string, bool>) {};
        services.savedFrame = [](const std::string&) { return std::optional<std::string>(); };
        services.saveFrame = [this](const std::string& key, const std::string&) {
            savedFrames.push_back(key);
        };
        windows.reset(process.makeExtensionWindows(owners, services, nullptr));
    }

    std::variant<std::int64_t, ExtensionError> render(const HTMLMessage& message,
                                                      const std::string& extension) {
        std::optional<std::variant<std::int64_t, ExtensionError>> answer;
        windows->render(message, extension, [&answer](auto result) { answer = std::move(result); });
        EXPECT_TRUE(spinUntil([&] { return answer.has_value(); }, 4 * testsupport::hangGuard));
        return answer.value_or(ExtensionError::other("no answer"));
    }
    std::optional<ExtensionError> close(std::int64_t window, const std::string& extension) {
        std::optional<std::optional<ExtensionError>> answer;
        windows->close(window, extension, [&answer](auto error) { answer = std::move(error); });
        EXPECT_TRUE(spinUntil([&] { return answer.has_value(); }));
        return answer.value_or(ExtensionError::other("no answer"));
    }
    // The intro's services, counting its taskbar holds and their ends.
    tavrinox::IntroServices intro() {
        tavrinox::IntroServices services;
        // Nothing answers there: the page shows its failure, which is enough here.
        services.embedAddress = QUrl("http://127.0.0.1:9/embed/");
        services.playerAPIAddress = QUrl("http://127.0.0.1:9/player.js");
        services.retainDock = [this] { ++holds; };
        services.releaseDock = [this] { ++ends; };
        services.track = [](const std::string&) {};
        return services;
    }
    // The window's X properties as xprop prints them.
    std::string property(std::int64_t window, const char* name) {
        return run("xprop", {"-id", QString::number(window), name});
    }

    QWidget timeline;
    Owners owners;
    int retained = 0;
    int released = 0;
    int holds = 0;
    int ends = 0;
    std::vector<std::string> savedFrames;
    WebWindowsProcess process;
    std::unique_ptr<ExtensionWindowHost> windows;
};

// A window rendered in the process is an X window of its own under the
// number the extension gets: titled, on top as the user kept it, its page's
// messages and its end told to its extension, its frame kept by
// the app; errors keep their kind across the process.
TEST_F(WebWindowsProcessTest, TheProcessShowsTheExtensionsWindowAndCarriesItsEvents) {
    const auto rendered = render(page("main"), "NOTES");
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(rendered)) << std::get<ExtensionError>(rendered).what();
    const std::int64_t window = std::get<std::int64_t>(rendered);
    const auto child = windowsProcess();
    ASSERT_TRUE(child.has_value());
    EXPECT_TRUE(
        spinUntil([&] { return owners.find("jsEventFired") != nullptr; }, 4 * testsupport::hangGuard));
    const Event* loaded = owners.find("jsEventFired");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->extensionID, "NOTES");
    EXPECT_EQ(loaded->data, json({{"loaded", "yes"}}));
    // The process's X requests may reach the server after its answer.
    EXPECT_TRUE(spinUntil([&] {
        return property(window, "_NET_WM_PID").find(std::to_string(*child)) != std::string::npos;
    })) << property(window, "_NET_WM_PID");
    EXPECT_TRUE(spinUntil([&] {
        return property(window, "WM_NAME").find("Minutes — Notes") != std::string::npos;
    })) << property(window, "WM_NAME");
    // The process asked the app for the stored choice while it rendered.
    EXPECT_TRUE(spinUntil([&] {
        return property(window, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos;
    })) << property(window, "_NET_WM_STATE");
    EXPECT_EQ(retained, 1);

    HTMLMessage other = page("main");
    other.windowID = window;
    const auto refused = render(other, "OTHER");
    ASSERT_TRUE(std::holds_alternative<ExtensionError>(refused));
    EXPECT_EQ(std::get<ExtensionError>(refused).kind(), ExtensionError::Kind::notFound);
    const auto notOwner = close(window, "OTHER");
    ASSERT_TRUE(notOwner.has_value());
    EXPECT_EQ(notOwner->kind(), ExtensionError::Kind::notPermitted);

    EXPECT_EQ(close(window, "NOTES"), std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return owners.find("windowWillClose") != nullptr; }));
    EXPECT_EQ(owners.find("windowWillClose")->data, json({{"windowID", window}, {"windowTag", "main"}}));
    EXPECT_EQ(released, 1);
    EXPECT_EQ(savedFrames, std::vector<std::string>{"NSWindow Frame Ext:NOTES:320:240"});
    const auto gone = close(window, "NOTES");
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(gone->kind(), ExtensionError::Kind::notFound);
}

// Once its last window closed and the idle wait passed, the process ends;
// the next window starts a new one.
TEST_F(WebWindowsProcessTest, TheProcessEndsAfterItsLastWindowAndTheNextStartsAnother) {
    const auto first = render(page("a"), "NOTES");
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(first));
    const auto started = windowsProcess();
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(close(std::get<std::int64_t>(first), "NOTES"), std::nullopt);
    EXPECT_TRUE(spinUntil([] { return !windowsProcess(); }, 2 * testsupport::hangGuard));

    const auto second = render(page("b"), "NOTES");
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(second)) << std::get<ExtensionError>(second).what();
    const auto again = windowsProcess();
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(*again, *started);
    EXPECT_TRUE(
        spinUntil([&] { return owners.find("jsEventFired") != nullptr; }, 4 * testsupport::hangGuard));
}

// A process that ends with windows open (killed, crashed): each window's
// extension hears it closed and the taskbar holds end; the next window
// starts a new process.
TEST_F(WebWindowsProcessTest, AProcessThatDiesClosesItsWindowsForTheirExtensions) {
    const auto rendered = render(page("main"), "NOTES");
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(rendered));
    const std::int64_t window = std::get<std::int64_t>(rendered);
    const auto child = windowsProcess();
    ASSERT_TRUE(child.has_value());
    ::kill(static_cast<pid_t>(*child), SIGKILL);
    ASSERT_TRUE(spinUntil([&] { return owners.find("windowWillClose") != nullptr; }));
    EXPECT_EQ(owners.find("windowWillClose")->extensionID, "NOTES");
    EXPECT_EQ(owners.find("windowWillClose")->data, json({{"windowID", window}, {"windowTag", "main"}}));
    EXPECT_EQ(released, retained);
    const auto gone = close(window, "NOTES");
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(gone->kind(), ExtensionError::Kind::notFound);

    const auto next = render(page("main"), "NOTES");
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(next));
}

// The intro opens in the process too; the user closing it (the window
// manager's key) ends the taskbar hold it took in the app, and then the
// process.
TEST_F(WebWindowsProcessTest, TheIntroOpensInTheProcessAndItsCloseEndsItsHold) {
    process.showIntro(false, intro());
    ASSERT_TRUE(spinUntil([&] { return holds == 1; }, 4 * testsupport::hangGuard));
    const auto child = windowsProcess();
    ASSERT_TRUE(child.has_value());
    // Mapped a moment after the hold was asked for.
    std::string window;
    ASSERT_TRUE(spinUntil([&] {
        window =
            run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(*child), "--name", "^ $"});
        return !window.empty();
    }));
    ASSERT_TRUE(testsupport::askUntil(
        [&] {
            testsupport::xdotool({"windowactivate", "--sync", QString::fromStdString(window)});
            testsupport::xdotool({"key", "alt+F4"});
        },
        [&] { return ends == 1; }));
    EXPECT_EQ(holds, 1);
    EXPECT_TRUE(spinUntil([] { return !windowsProcess(); }, 2 * testsupport::hangGuard));
}

// Fields of another type than the link's, written on it beside the
// process: each message is dropped and the link goes on; none ends the app.
TEST_F(WebWindowsProcessTest, FieldsOfAnotherTypeOnTheLinkAreDroppedAndTheLinkGoesOn) {
    const auto rendered = render(page("main"), "NOTES");
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(rendered)) << std::get<ExtensionError>(rendered).what();
    const auto child = windowsProcess();
    ASSERT_TRUE(child.has_value());
    const platform::UniqueFd link = linkOf(*child);
    ASSERT_TRUE(link.valid()) << std::strerror(errno);
    struct Case {
        const char* message;
        bool dropped;
    };
    const Case cases[] = {
        {R"({"answer":"x"})", true},
        {R"({"answer":1.5})", true},
        {R"({"answer":[1]})", true},
        {R"({"answer":123456789012345678901234567890})", true},
        {R"({"answer":424242,"error":"x"})", false},
        {R"({"ask":"x","method":"mayEnd"})", true},
        {R"({"ask":7,"method":5})", true},
        {R"({"ask":7,"method":"track","params":[1]})", true},
        {R"({"ask":7,"method":"track","params":{"name":5}})", false},
        {R"({"tell":7})", true},
        {R"({"tell":"publish","params":"x"})", true},
        {R"({"tell":"publish","params":{"event":5,"extensionID":"NOTES"}})", false},
        {R"({"tell":"publish","params":{"event":"windowWillClose","extensionID":"NOTES","data":{"windowID":"x"}}})",
         false},
    };
    testsupport::LogCapture log;
    std::size_t drops = 0;
    for (const auto& c : cases) {
        writeMessage(link.get(), c.message);
        drops += c.dropped;
    }
    // The process answers after what was written before the question.
    EXPECT_EQ(close(std::get<std::int64_t>(rendered), "NOTES"), std::nullopt);
    EXPECT_EQ(windowsProcess(), child);
    std::size_t seen = 0;
    for (const auto& line : log.messages()) seen += line.find("a message was dropped") != std::string::npos;
    EXPECT_EQ(seen, drops);
}

// A process that ends while the intro shows counts the intro among its
// windows.
TEST_F(WebWindowsProcessTest, AnEndWhileTheIntroShowsCountsItOpen) {
    testsupport::LogCapture log;
    process.showIntro(false, intro());
    ASSERT_TRUE(spinUntil([&] { return holds == 1; }, 4 * testsupport::hangGuard));
    const auto child = windowsProcess();
    ASSERT_TRUE(child.has_value());
    ::kill(static_cast<pid_t>(*child), SIGKILL);
    ASSERT_TRUE(spinUntil([&] { return ends == 1; }));
    EXPECT_TRUE(log.contains("The web windows' process ended with 1 windows open"));
}

// Run alone by the test below: a parent holding the process, until killed.
TEST_F(WebWindowsProcessTest, HoldsTheProcessUntilKilled) {
    if (qEnvironmentVariable("PILVAR_WEB_WINDOWS_PARENT") != "1") GTEST_SKIP() << "started by the test below";
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(render(page("main"), "NOTES")));
    spinUntil([] { return false; }, std::chrono::hours(1));
}

// Killed, the app takes its web windows' process with it, even one that
// cannot notice the link's end (stopped here).
TEST(WebWindowsProcessParent, TheProcessEndsWhenItsParentIsKilled) {
    QProcess parent;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PILVAR_WEB_WINDOWS_PARENT", "1");
    parent.setProcessEnvironment(environment);
    parent.setProcessChannelMode(QProcess::ForwardedChannels);
    parent.start(QCoreApplication::applicationFilePath(),
                 {"--gtest_filter=WebWindowsProcessTest.HoldsTheProcessUntilKilled"});
    ASSERT_TRUE(parent.waitForStarted());
    std::optional<qint64> child;
    ASSERT_TRUE(spinUntil(
        [&] {
            child = testsupport::childRunning(parent.processId(), WebWindowsProcess::programFile);
            return child.has_value();
        },
        4 * testsupport::hangGuard));
    ::kill(static_cast<pid_t>(*child), SIGSTOP);
    ::kill(static_cast<pid_t>(parent.processId()), SIGKILL);
    parent.waitForFinished();
    const bool gone = spinUntil([&] { return !testsupport::liveParents().contains(*child); });
    if (!gone) ::kill(static_cast<pid_t>(*child), SIGKILL);
    EXPECT_TRUE(gone);
}

}  // namespace
