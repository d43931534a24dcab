// test-labels: display dbus slow
// test-suites-apart: TourRun TourSkipEarly TourSkipLate
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/UserDefaults.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/Screenshots.h"

using namespace std::chrono_literals;

namespace {

const std::vector<std::string> defaultSteps = {"HomeBaseStep",    "TaskSwitchingStep",  "TogglePauseStep",
                                               "AskStep",         "AskResponseStep",    "SearchTaskStep",
                                               "ViewerStep",      "ViewerTimelineStep", "ViewerScrollingStep",
                                               "ViewerCloseStep", "StartMagicStep"};

QString xdotoolOutput(const QStringList& args) {
    QProcess p;
    p.start("xdotool", args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool xdotool(const QStringList& args) {
    return QProcess::execute("xdotool", args) == 0;
}

// The real app on the test display, whose first start runs the tour.
class TourRun : public ::testing::Test {
public:
    void skipAt(std::size_t k) {
        SCOPED_TRACE("skip at " + defaultSteps[k - 1]);
        std::filesystem::remove(path("state/Pilvar/events.jsonl"));
        err.clear();
        start();
        ASSERT_TRUE(reached(1, 150s));
        // Return within 0.3 s of each step: delayed parts come due after
        // their step ended.
        for (std::size_t n = 1; n < k; ++n) {
            ASSERT_TRUE(testsupport::spinUntil([&] { return stepEvents().size() >= n; }, 10s));
            testsupport::spin(150);
            ASSERT_TRUE(xdotool({"key", "Return"}));
        }
        ASSERT_TRUE(reached(k));
        testsupport::spin(100);
        ASSERT_TRUE(xdotool({"key", "Escape"}));
        // Past every delay of every step (the longest is 7.5 s).
        testsupport::spin(8500);
        EXPECT_TRUE(visibleTourWindows().isEmpty()) << visibleTourWindows().join(",").toStdString();
        // The floating button (and the unnamed windows of its parts) stays;
        // the last step leaves Ask open for the user's first question.
        for (const QString& name : visibleAppWindows())
            EXPECT_TRUE(name.isEmpty() || name == "Pilvar floating button" || name == "Openbox" ||
                        (k == 11 && name == "Ask"))
                << name.toStdString();
        screenshot("skipped-at-" + std::to_string(k));
        EXPECT_EQ(stepEvents().size(), k);
        EXPECT_TRUE(defaults().boolValue("openInWindow").value_or(false));
        stop();
    }

protected:
    QTemporaryDir home;
    QTemporaryDir runtime{QDir::tempPath() + "/r-XXXXXX"};
    QProcess app;
    QByteArray err;

    std::string path(const char* name) const { return home.filePath(name).toStdString(); }
    platform::UserDefaults defaults() const {
        return platform::UserDefaults("ai.t52.meta", path("config/Pilvar"));
    }

    void SetUp() override {
        QObject::connect(&app, &QProcess::readyReadStandardError,
                         [this] { err += app.readAllStandardError(); });
        QObject::connect(&app, &QProcess::readyReadStandardOutput, [this] { app.readAllStandardOutput(); });
    }
    void TearDown() override { stop(); }

    void start() {
        {
            auto store = defaults();
            store.set("isOnboardingAccessibilityDone", true);
            store.set("isOnboardingScreenRecordingDone", true);
            store.set("isTourGuideSeen", false);
            store.set("openInWindow", true);
        }
        std::filesystem::permissions(runtime.path().toStdString(), std::filesystem::perms::owner_all);
        auto environment = testsupport::privateHomeEnvironment(home.path(), runtime.path());
        environment.insert("PILVAR_ALERT_ANSWER", "0");
        app.setProcessEnvironment(environment);
        app.start(PILVAR_TAVRINOX, {});
        ASSERT_TRUE(app.waitForStarted());
    }
    void stop() {
        if (app.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        if (!testsupport::spinUntil([&] { return app.state() == QProcess::NotRunning; }, 30s)) app.kill();
        app.waitForFinished();
    }

    // The event log's lines of one message, their extras.
    std::vector<nlohmann::json> events(const std::string& message) const {
        std::vector<nlohmann::json> out;
        std::ifstream in(path("state/Pilvar/events.jsonl"));
        for (std::string line; std::getline(in, line);) {
            try {
                auto e = nlohmann::json::parse(line);
                if (e.value("message", "") == message)
                    out.push_back(e.value("extra", nlohmann::json::object()));
            } catch (const std::exception&) {
            }
        }
        return out;
    }
    std::vector<std::string> stepEvents() const {
        std::vector<std::string> steps;
        for (auto& e : events("Tutorial Step")) steps.push_back(e.value("step", ""));
        return steps;
    }
    bool identified(const char* trait) const {
        for (auto& e : events("identify"))
            if (e.contains(trait)) return true;
        return false;
    }

    // The tour's windows on screen: the callout and the backdrop.
    QStringList visibleTourWindows() const {
        const QString ids = xdotoolOutput({"search", "--onlyvisible", "--name", "^Pilvar tour"});
        return ids.isEmpty() ? QStringList{} : ids.split('\n');
    }
    bool calloutShown() const {
        return !xdotoolOutput({"search", "--onlyvisible", "--name", "^Pilvar tour$"}).isEmpty();
    }
    // The app's windows on screen, by name.
    QStringList visibleAppWindows() const {
        QStringList names;
        const QString ids =
            xdotoolOutput({"search", "--onlyvisible", "--pid", QString::number(app.processId()), ""});
        for (const QString& id : ids.split('\n', Qt::SkipEmptyParts))
            names << xdotoolOutput({"getwindowname", id});
        names.sort();
        return names;
    }

    void screenshot(const std::string& name) {
        QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        testsupport::saveScreenshot(screen->grabWindow(0).toImage(), "TourRunTest/" + name);
    }

    // Waits for step `n` (1-based) to be tracked and its callout shown.
    ::testing::AssertionResult reached(std::size_t n, std::chrono::milliseconds wait = 20s) {
        if (!testsupport::spinUntil([&] { return stepEvents().size() >= n && calloutShown(); }, wait))
            return ::testing::AssertionFailure()
                   << "step " << n << " not shown; events " << stepEvents().size() << "\n"
                   << err.right(3000).toStdString();
        return ::testing::AssertionSuccess();
    }
};

TEST_F(TourRun, ElevenStepsOnReturnAgainstTheRealWindows) {
    start();
    ASSERT_TRUE(reached(1, 150s));
    for (std::size_t n = 1; n <= 11; ++n) {
        SCOPED_TRACE(defaultSteps[n - 1]);
        ASSERT_TRUE(reached(n));
        // Past the step's own delays and the callout's fade-in.
        testsupport::spin(1200);
        screenshot(std::to_string(n) + "-" + defaultSteps[n - 1]);
        if (n == 2) {
            // Return with Ctrl held is the app's, not the tour's.
            ASSERT_TRUE(xdotool({"key", "ctrl+Return"}));
            testsupport::spin(800);
            EXPECT_EQ(stepEvents().size(), 2u);
        }
        // With Num Lock on, Return still moves on.
        if (n == 3) {
            ASSERT_TRUE(xdotool({"key", "Num_Lock"}));
        }
        ASSERT_TRUE(xdotool({"key", "Return"}));
        if (n == 3) {
            ASSERT_TRUE(xdotool({"key", "Num_Lock"}));
        }
    }
    EXPECT_EQ(stepEvents(), defaultSteps);
    EXPECT_TRUE(identified("tutorial_started"));
    EXPECT_TRUE(identified("tutorial_completed"));
    // The last Return ended the tour: nothing of it is left on screen.
    EXPECT_TRUE(testsupport::spinUntil([&] { return visibleTourWindows().isEmpty(); }, 10s))
        << visibleTourWindows().join(",").toStdString();
    testsupport::spin(1000);
    screenshot("12-after");
    EXPECT_EQ(stepEvents().size(), 11u);
    EXPECT_TRUE(defaults().boolValue("isTourGuideSeen").value_or(false));
    // The viewer steps' full screen was not kept as the user's choice.
    EXPECT_TRUE(defaults().boolValue("openInWindow").value_or(false));
}

// Skips at each step of `from` to `to` (1-based), after Return pressed
// within 0.3 s of each step before it, in a new launch each.
void skipEach(TourRun& t, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k <= to; ++k) t.skipAt(k);
}

class TourSkipEarly : public TourRun {};
class TourSkipLate : public TourRun {};

TEST_F(TourSkipEarly, SkipAtStepsOneToSixAfterQuickReturnsLeavesNothingBehind) {
    skipEach(*this, 1, 6);
}

TEST_F(TourSkipLate, SkipAtStepsSevenToElevenAfterQuickReturnsLeavesNothingBehind) {
    skipEach(*this, 7, 11);
}

}  // namespace
