// test-labels: display slow
// Reminders through the real recorder: opening the window prefills a new
// reminder from a grabbed frame (its tabs from the visits a browser add-on
// gave the recorder for that window), saving stores it in app.db with its due
// time in the stored number form, an existing one is moved or edited, and
// a save the recorder cannot take reaches the caller as an error.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../../tests/RealRecorderRun.h"
#include "../../tests/RecordedBrowserWindow.h"
#include "../../ui/tests/UiTestSupport.h"
#include "EventLoop.h"
#include "ManualTimers.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "alerts/UserNotifications.h"
#include "common/MainThread.h"
#include "config/AppConfig.h"
#include "db/DBStorage.h"
#include "dock/DockModeManager.h"
#include "menubar/MetaOverlay/OverlayViewController.h"
#include "monitor/ActivityQueries.h"
#include "platform/UserDefaults.h"
#include "platform/x11/WindowList.h"
#include "reminders/ReminderTime.h"
#include "reminders/RemindersController.h"
#include "tags/browser/window/TagBrowserController.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mnemix::Date;
using tavrinox::RemindersController;
using tavrinox::RemindersViewModel;

namespace {

class ReminderSaveTest : public fakerecorder::RealRecorderFixture {
protected:
    ReminderSaveTest() {
        addOnPort = testsupport::BrowserAddOn::freePort();
        // Frames seconds apart for the test of a window that just came up
        // (a fixture of its own would set up a second rendezvous in this
        // process, which does not start its agent).
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        if (test == "UnderLoadAReminderOfAWindowJustShownIsOfItAndIsSaved") screenshotsInterval = 4;
    }

    std::vector<mnemix::TaggedMoment> reminders() const {
        auto all = storedMoments();
        std::erase_if(all, [](const mnemix::TaggedMoment& m) { return m.type != "tag:reminder"; });
        return all;
    }

    // The controller's services over `link` (which a test may drop) and the
    // stored reminders.
    tavrinox::RemindersControllerServices controllerServices(
        std::shared_ptr<tavrinox::RecorderCommunicator>& link) {
        tavrinox::RemindersControllerServices services;
        services.recorder = [&link] { return link; };
        services.developmentMode = [] { return true; };
        services.snoozeFile = path("snoozes.json");
        services.taggedMoments = [this] { return reminders(); };
        services.taggedMoment = [this](std::int64_t id) -> std::optional<mnemix::TaggedMoment> {
            for (auto& m : reminders())
                if (m.id == id) return m;
            return std::nullopt;
        };
        return services;
    }

    // Waits for `done`'s answer; "(none)" for success.
    static std::string answer(
        const std::function<void(std::function<void(std::optional<std::string>)>)>& call) {
        std::optional<std::optional<std::string>> got;
        call([&](std::optional<std::string> error) { got = error; });
        if (!testsupport::spinUntil([&] { return got.has_value(); }, testsupport::hangGuard))
            return "(no answer)";
        return got->value_or("(none)");
    }
};

// Ends the run with a message when the main thread has not come back in
// time: a deadlock fails the test instead of hanging it.
class DeadlockWatch {
public:
    explicit DeadlockWatch(const char* what, std::chrono::seconds limit = testsupport::hangGuard)
        : thread_([this, what, limit] {
              std::unique_lock lock(mutex_);
              if (!wake_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "deadlock: %s did not come back\n", what);
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          }) {}
    ~DeadlockWatch() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// Whether the link's answer to a save came on the calling (main) thread,
// and at once (before the call returned); none without an answer. An
// answer on another thread waits for the call's return, or a loaded
// machine could let it in before the caller looks.
std::optional<std::pair<bool, bool>> saveAnswerThread(tavrinox::RecorderCommunicator& link,
                                                      const mnemix::TaggedMoment& moment) {
    nlohmann::json json;
    to_json(json, moment);
    struct Answer {
        std::atomic<bool> returned{false};
        std::atomic<bool> beforeReturn{false};
        std::atomic<int> got{0};
    };
    auto answer = std::make_shared<Answer>();
    link.saveTaggedMoment(json, [answer](bool, tavrinox::RequestError) {
        const bool onMain = mnemix::isMainThread();
        // A call that waits for its answer never returns meanwhile: the
        // guard ends the wait, and the answer counts as before the return.
        const auto deadline = std::chrono::steady_clock::now() + testsupport::hangGuard;
        while (!onMain && !answer->returned && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        answer->beforeReturn = !answer->returned;
        answer->got = onMain ? 1 : 2;
    });
    answer->returned = true;
    if (!testsupport::spinUntil([&] { return answer->got != 0; }, testsupport::hangGuard))
        return std::nullopt;
    return std::pair{answer->got == 1, answer->beforeReturn.load()};
}

}  // namespace

TEST_F(ReminderSaveTest, APrefilledReminderIsStoredMovedEditedAndRemoved) {
    if (HasFatalFailure()) return;
    recorder.waitForFrames(2);
    std::shared_ptr<tavrinox::RecorderCommunicator> link = recorder.link;
    RemindersController controller(controllerServices(link));
    int announced = 0;
    QObject::connect(&controller, &RemindersController::newTaggedMoment, [&] { ++announced; });

    // Another program's window in front (the recorder leaves this one's
    // own windows out), a browser's to an add-on.
    using json = nlohmann::json;
    const std::string news = "https://news.example/", docs = "https://docs.example/";
    fakerecorder::RecordedBrowserWindow browser(addOnPort);
    ASSERT_NO_FATAL_FAILURE(browser.open());
    const QRectF standInBounds = *browser.bounds;
    ASSERT_NO_FATAL_FAILURE(browser.present({{11, true, news, "Pilvar news page"}, {12, false, docs, "Docs"}},
                                            "reminder-prefill", root, output));
    const std::vector<tavrinox::ReminderBrowserTab> tabs{{0, true, news, "Pilvar news page"},
                                                         {1, false, docs, "Docs"}};

    // Opening grabs a frame: the focused window on screen is the source. The
    // stand-in holds the focus by then (a busy window manager can leave it
    // on another window).
    const QByteArray standInPid = QByteArray::number(browser.program.processId());
    ASSERT_TRUE(testsupport::askUntil(
        [&] {
            testsupport::xdotool({"search", "--pid", standInPid, "windowactivate"});
        },
        [&] {
            QProcess active;
            active.start("xdotool", {"getactivewindow", "getwindowpid"});
            active.waitForFinished(testsupport::hangGuardMs);
            return active.readAllStandardOutput().trimmed() == standInPid;
        }));
    controller.showReminders(false);
    ASSERT_TRUE(controller.window()->isVisible());
    RemindersViewModel* model = controller.model();
    ASSERT_TRUE(model);
    double repliedBefore = Date::now().timeIntervalSince1970();
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return model->reminder().window.has_value(); }, testsupport::hangGuard))
        << fakerecorder::readAll(output);
    const double repliedAfter = Date::now().timeIntervalSince1970();
    const tavrinox::Reminder prefilled = model->reminder();
    EXPECT_FALSE(prefilled.window->bundleId.empty());
    // The add-on's browser window.
    EXPECT_EQ(prefilled.window->bounds, standInBounds);
    // Its rectangle on the one screen, from the bottom left.
    const QRectF bounds = prefilled.window->bounds, screen = prefilled.snapshot.screenFrames.at(0);
    EXPECT_EQ(prefilled.snapshot.cropRect, QRectF(bounds.x(), screen.height() - bounds.height() - bounds.y(),
                                                  bounds.width(), bounds.height()));
    EXPECT_GE(bounds.width(), 320);
    EXPECT_FALSE(prefilled.snapshot.image.isNull());
    EXPECT_FALSE(prefilled.id);
    // Its tabs: the visits of that window.
    EXPECT_EQ(prefilled.browserTabs, tabs) << fakerecorder::readAll(output);
    EXPECT_GE(prefilled.remindAt.timeIntervalSince1970(), repliedBefore + 86'400 - 1);
    EXPECT_LE(prefilled.remindAt.timeIntervalSince1970(), repliedAfter + 86'400);
    testsupport::saveScreenshot(*controller.window(), "ReminderSaveTest/prefilled");

    // Day D at 09:30, notes of blanks only.
    const QDate day = QDate::currentDate().addDays(3);
    const double dayStart = static_cast<double>(day.startOfDay(Qt::LocalTime).toSecsSinceEpoch());
    model->setReminderDate(Date::fromTimeIntervalSince1970(dayStart));
    model->setReminderHour(9);
    model->setReminderMinute(30);
    model->setNotes("  \n\t ");
    ASSERT_EQ(answer([&](auto done) { model->saveReminder(done); }), "(none)");
    ASSERT_TRUE(testsupport::spinUntil([&] { return reminders().size() == 1; }, testsupport::hangGuard));
    const auto row = reminders()[0];
    const auto& data = *row.data;
    EXPECT_EQ(data.at("remindAt"), tavrinox::remindAtText(dayStart + 34'200));
    EXPECT_TRUE(data.at("remindAt").ends_with(".0")) << data.at("remindAt");
    EXPECT_EQ(tavrinox::ReminderBrowserTab::listFromJSON(json::parse(data.at("browserTabs"))), tabs);
    EXPECT_EQ(tavrinox::ReminderWindow::fromJSON(json::parse(data.at("window"))), prefilled.window);
    EXPECT_EQ(data.count("notes"), 0u);
    // The focused tab's address and title.
    EXPECT_EQ(data.at("url"), news);
    EXPECT_EQ(data.at("title"), "Pilvar news page");
    for (const char* key : {"cropRectX", "cropRectY", "cropRectWidth", "cropRectHeight", "screen", "screens"})
        EXPECT_EQ(data.count(key), 1u) << key;
    EXPECT_NEAR(row.date.timeIntervalSince1970(), prefilled.snapshot.date.timeIntervalSince1970(), 1e-3);

    // Existing: a new hour moves it; the changed notes are not written.
    model->edit(tavrinox::Reminder::fromMoment(row));
    EXPECT_EQ(model->reminderHour(), 9);
    EXPECT_EQ(model->reminderMinute(), 30);
    model->setNotes("changed");
    model->setReminderHour(11);
    ASSERT_EQ(answer([&](auto done) { model->saveReminder(done); }), "(none)");
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return reminders()[0].data->at("remindAt") == tavrinox::remindAtText(dayStart + 41'400); },
        testsupport::hangGuard));
    auto moved = *reminders()[0].data;
    moved["remindAt"] = data.at("remindAt");
    EXPECT_EQ(moved, data);
    // That answer came on the link's worker and was handed to main.
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(saveAnswerThread(*link, reminders()[0]), (std::pair{false, false}));

    // Save of the edits: notes (trimmed) and time together.
    model->setNotes("  Bring the slides \n");
    model->setReminderMinute(45);
    ASSERT_EQ(answer([&](auto done) { model->saveEdits(done); }), "(none)");
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            return reminders()[0].data->count("notes") &&
                   reminders()[0].data->at("notes") == "Bring the slides";
        },
        testsupport::hangGuard));
    EXPECT_EQ(reminders()[0].data->at("remindAt"), tavrinox::remindAtText(dayStart + 42'300));

    // The list reads it back.
    bool listed = false;
    QObject::connect(model, &RemindersViewModel::remindersChanged, [&] { listed = true; });
    model->reload();
    ASSERT_TRUE(testsupport::spinUntil([&] { return listed; }, testsupport::hangGuard));
    ASSERT_EQ(model->reminders().size(), 1u);
    EXPECT_EQ(model->groupedReminders(true)[0].title, "Due in 3 days");
    EXPECT_TRUE(model->groupedReminders(false).empty());

    // Removal: the completion comes after the recorder's answer.
    bool removed = false;
    model->remove([&] { removed = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return removed; }, testsupport::hangGuard));
    EXPECT_TRUE(reminders().empty());

    // A save the recorder cannot take: the caller hears it.
    controller.showReminders(false);
    model = controller.model();
    model->setReminder(prefilled);
    recorder.stop();
    link.reset();
    EXPECT_EQ(answer([&](auto done) { model->saveReminder(done); }), RemindersViewModel::notConnectedError);
    EXPECT_TRUE(reminders().empty());
    // Moving one without a link also says why.
    EXPECT_EQ(answer([&](auto done) { controller.reschedule(row.id.value_or(0), Date::now(), done); }),
              "The reminder is no longer stored.");
    controller.close();
    EXPECT_FALSE(controller.window()->isVisible());
}

namespace {

// The pid of the active window's program, as xdotool reads it.
QByteArray activePid() {
    QProcess active;
    active.start("xdotool", {"getactivewindow", "getwindowpid"});
    active.waitForFinished(testsupport::hangGuardMs);
    return active.readAllStandardOutput().trimmed();
}

// Another program's window has the focus, then the tag browser (ours) has
// it and is closed by Ctrl+W.
void closeTagBrowserOver(fakerecorder::RecordedBrowserWindow& other,
                         fakerecorder::RealRecorderRun& recorder) {
    ASSERT_NO_FATAL_FAILURE(other.open());
    const QByteArray otherPid = QByteArray::number(other.program.processId());
    ASSERT_TRUE(testsupport::askUntil(
        [&] {
            testsupport::xdotool({"search", "--pid", otherPid, "windowactivate"});
        },
        [&] { return activePid() == otherPid; }));
    // The recorder has seen that window before the browser opens: frames
    // taken since it has the focus (the run's first ones came before).
    recorder.waitForFrames(recorder.frames->countSince(0) + 2);
    tavrinox::TagBrowserController::show();
    QWidget* browser = tavrinox::TagBrowserController::window();
    ASSERT_TRUE(browser);
    const auto browserWindow = static_cast<std::uint32_t>(browser->winId());
    ASSERT_TRUE(testsupport::askUntil(
        [&] {
            browser->activateWindow();
            platform::requestActivation(browserWindow);
        },
        [&] { return platform::activeWindow() == browserWindow && browser->isActiveWindow(); }));
    testsupport::xdotool({"key", "--clearmodifiers", "ctrl+w"});
    ASSERT_TRUE(testsupport::spinUntil([] { return !tavrinox::TagBrowserController::window(); }));
}

}  // namespace

// The tag browser closes and a reminder is asked for at once, and again
// while another window of ours has the focus: the reminder is of the window
// the user was in before ours, whatever the frame says is focused.
TEST_F(ReminderSaveTest, AReminderAskedAsTheTagBrowserClosesIsOfTheWindowBeforeIt) {
    if (HasFatalFailure()) return;
    recorder.waitForFrames(2);
    std::shared_ptr<tavrinox::RecorderCommunicator> link = recorder.link;
    RemindersController controller(controllerServices(link));
    fakerecorder::RecordedBrowserWindow other(addOnPort, "program-before-the-browser");
    ASSERT_NO_FATAL_FAILURE(closeTagBrowserOver(other, recorder));

    const auto askedNow = [&](const char* shot) {
        const auto focusThen = platform::activeWindow();
        controller.showReminders(false);
        RemindersViewModel* model = controller.model();
        ASSERT_TRUE(model);
        ASSERT_TRUE(testsupport::spinUntil([&] { return model->reminder().window.has_value(); },
                                           testsupport::hangGuard))
            << "the focus when asked: " << (focusThen ? std::to_string(*focusThen) : "none")
            << fakerecorder::readAll(output);
        EXPECT_EQ(model->reminder().window->bounds, *other.bounds);
        testsupport::saveScreenshot(*controller.window(), shot);
    };
    ASSERT_NO_FATAL_FAILURE(askedNow("ReminderSaveTest/after-the-tag-browser"));
    ASSERT_EQ(answer([&](auto done) { controller.model()->saveReminder(done); }), "(none)");
    EXPECT_TRUE(testsupport::spinUntil([&] { return reminders().size() == 1; }, testsupport::hangGuard));
    controller.close();

    QWidget ours;
    ours.resize(300, 200);
    ours.show();
    ASSERT_TRUE(testsupport::askUntil(
        [&] { ours.activateWindow(); },
        [&] { return activePid() == QByteArray::number(QCoreApplication::applicationPid()); }));
    ASSERT_NO_FATAL_FAILURE(askedNow("ReminderSaveTest/over-a-window-of-ours"));
    controller.close();
}

// A reminder asked for the moment the user's window came up, before the
// recorder listed it (it lists windows only with the frames it takes, here
// seconds apart, and later still with stress-ng beside it), is still of
// that window, and is saved.
TEST_F(ReminderSaveTest, UnderLoadAReminderOfAWindowJustShownIsOfItAndIsSaved) {
    if (HasFatalFailure()) return;
    recorder.waitForFrames(2);
    std::shared_ptr<tavrinox::RecorderCommunicator> link = recorder.link;
    RemindersController controller(controllerServices(link));
    QProcess stress;
    stress.start("stress-ng", {"--cpu", "2", "--io", "1", "--timeout", "300s"});
    ASSERT_TRUE(stress.waitForStarted(testsupport::hangGuardMs));
    // Another program's window, asked for as soon as it has the focus.
    fakerecorder::RecordedBrowserWindow other(addOnPort, "just-shown");
    other.program.start(QCoreApplication::applicationFilePath(),
                        {"--gtest_also_run_disabled_tests", "--gtest_filter=BrowserStandIn.DISABLED_Run"});
    ASSERT_TRUE(other.program.waitForStarted(testsupport::hangGuardMs));
    const QByteArray pid = QByteArray::number(other.program.processId());
    std::uint32_t window = 0;
    ASSERT_TRUE(testsupport::askUntil(
        [&] {
            testsupport::xdotool({"search", "--pid", pid, "windowactivate"});
        },
        [&] {
            if (activePid() != pid) return false;
            window = platform::activeWindow().value_or(0);
            return window != 0;
        }));
    controller.showReminders(false);
    RemindersViewModel* model = controller.model();
    ASSERT_TRUE(model);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return model->reminder().window.has_value(); }, testsupport::hangGuard))
        << fakerecorder::readAll(output);
    EXPECT_EQ(model->reminder().window->number, std::int64_t(window));
    EXPECT_EQ(answer([&](auto done) { controller.model()->saveReminder(done); }), "(none)");
    EXPECT_TRUE(testsupport::spinUntil([&] { return reminders().size() == 1; }, testsupport::hangGuard));
    controller.close();
    stress.kill();
    stress.waitForFinished(testsupport::hangGuardMs);
}

// The link answers a save on the main thread when it has no recorder (at
// once, on its caller's thread): a move and a save made on main must still
// come back and announce the change, not wait for main from main.
TEST(RecorderAnswerOnMain, AMoveAndASaveStillComeBack) {
    tavrinox::RecorderLinkHooks hooks;
    hooks.runModalAlert = [](const std::string&, const std::vector<std::string>&) { return 0; };
    std::shared_ptr<tavrinox::RecorderCommunicator> link =
        tavrinox::RecorderCommunicator::make({}, {}, hooks);
    mnemix::TaggedMoment moment(
        Date::fromTimeIntervalSince1970(1'700'000'000), "tag:reminder", std::nullopt,
        mnemix::TaggedMoment::DataMap{{"title", "Call back"}, {"remindAt", "1700086400.0"}});
    moment.id = 7;
    EXPECT_EQ(saveAnswerThread(*link, moment), (std::pair{true, true}));

    QTemporaryDir dir;
    tavrinox::RemindersControllerServices services;
    services.recorder = [link] { return link; };
    services.developmentMode = [] { return true; };
    services.snoozeFile = dir.filePath("snoozes.json").toStdString();
    services.taggedMoments = [moment] { return std::vector{moment}; };
    services.taggedMoment = [moment](std::int64_t id) -> std::optional<mnemix::TaggedMoment> {
        if (id == moment.id) return moment;
        return std::nullopt;
    };
    RemindersController controller(services);
    int announced = 0;
    QObject::connect(&controller, &RemindersController::newTaggedMoment, [&] { ++announced; });
    {
        DeadlockWatch watch("a move answered on the main thread");
        std::optional<std::optional<std::string>> got;
        controller.reschedule(7, Date::fromTimeIntervalSince1970(1'700'090'000),
                              [&](std::optional<std::string> error) { got = error; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return got.has_value(); }, testsupport::hangGuard));
        EXPECT_EQ(*got, tavrinox::noRecorderError);
    }
    EXPECT_EQ(announced, 1);

    controller.showReminders(false);
    RemindersViewModel* model = controller.model();
    ASSERT_TRUE(model);
    model->setReminder(tavrinox::Reminder::fromMoment(moment));
    {
        DeadlockWatch watch("a save answered on the main thread");
        std::optional<std::optional<std::string>> got;
        model->saveEdits([&](std::optional<std::string> error) { got = error; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return got.has_value(); }, testsupport::hangGuard));
        EXPECT_EQ(*got, tavrinox::noRecorderError);
    }
    controller.close();
}

// The window: opened for the user only in development mode, on a saved
// reminder always; Escape hides it unless Shift is held or a text field has
// the key; closing only hides it.
TEST(RemindersWindow, OpensHidesOnEscapeAndOnlyHidesWhenClosed) {
    tavrinox::RemindersControllerServices services;
    services.developmentMode = [] { return false; };
    services.recorder = [] { return std::shared_ptr<tavrinox::RecorderCommunicator>(); };
    services.taggedMoments = [] { return std::vector<mnemix::TaggedMoment>(); };
    services.snoozeFile = QDir::temp().filePath("reminders-window-test.json").toStdString();
    RemindersController controller(services);
    controller.showReminders(true);
    EXPECT_FALSE(controller.window()->isVisible());

    tavrinox::Reminder saved;
    saved.id = 5;
    saved.remindAt = Date::now();
    controller.show(saved);
    QWidget* window = controller.window();
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->isVisible(); }, testsupport::hangGuard));
    EXPECT_EQ(controller.model()->selectedAction(), RemindersViewModel::Action::reminder);
    EXPECT_EQ(window->size(), RemindersController::windowSize);

    ASSERT_TRUE(testsupport::spinUntil([&] { return window->isActiveWindow(); }, testsupport::hangGuard));
    QWidget* notes = window->findChild<QPlainTextEdit*>();
    if (!notes) notes = window->findChild<QTextEdit*>();
    ASSERT_TRUE(notes);
    // Real keys through the X server, to the window in front.
    notes->setFocus();
    ASSERT_TRUE(testsupport::xdotool({"key", "Escape"}));
    testsupport::spin(500);
    EXPECT_TRUE(window->isVisible());
    window->setFocus();
    ASSERT_TRUE(testsupport::xdotool({"key", "shift+Escape"}));
    testsupport::spin(500);
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(testsupport::xdotool({"key", "Escape"}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !window->isVisible(); }, testsupport::hangGuard));
    EXPECT_FALSE(controller.model());

    controller.show(saved);
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->isVisible(); }, testsupport::hangGuard));
    window->close();
    EXPECT_FALSE(window->isVisible());
    // Still there for the next opening.
    controller.show(saved);
    EXPECT_TRUE(testsupport::spinUntil([&] { return window->isVisible(); }, testsupport::hangGuard));
    controller.close();
    controller.close();
    EXPECT_FALSE(window->isVisible());
}

// Open, the window holds the app in the taskbar (no skip-taskbar state); it
// keeps that hold when it loses the focus; closed, it lets go and the
// program the user came from has the focus again. The due check shows the
// floating button's red dot in development mode.
TEST(RemindersWindow, HoldsTheTaskbarHandsTheFocusBackAndShowsTheRedDot) {
    QTemporaryDir folder;
    platform::UserDefaults defaults("reminders.window.test", folder.filePath("config").toStdString());
    tavrinox::AppConfigEnvironment environment;
    environment.defaults = &defaults;
    environment.processEnvironment =
        std::map<std::string, std::string>{{"XDG_CONFIG_HOME", folder.filePath("config").toStdString()}};
    tavrinox::AppConfig config(std::move(environment));
    tavrinox::OverlayServices buttonServices;
    buttonServices.config = &config;
    buttonServices.defaults = &defaults;
    buttonServices.isAudioRecording = [] { return false; };
    auto button = tavrinox::OverlayViewController::create(std::move(buttonServices));
    tavrinox::DesktopActivationPolicy policy;
    tavrinox::DockModeManager dock(policy, mnemix::makeQtMainTimer);

    QProcess other;
    const auto otherWindow = uitest::otherProgramWindow(other, "pilvar-reminders-other", "300x80+700+600");
    ASSERT_TRUE(otherWindow);
    uitest::xdotool({"windowactivate", "--sync", QString::number(*otherWindow)});
    ASSERT_TRUE(testsupport::spinUntil([&] { return platform::activeWindow() == otherWindow; }));

    tavrinox::RemindersControllerServices services;
    services.developmentMode = [] { return true; };
    services.recorder = [] { return std::shared_ptr<tavrinox::RecorderCommunicator>(); };
    const Date now = Date::now();
    services.taggedMoments = [now] {
        return std::vector<mnemix::TaggedMoment>{mnemix::TaggedMoment(
            now, "tag:reminder", std::nullopt,
            mnemix::TaggedMoment::DataMap{
                {"title", "overdue"},
                {"remindAt", tavrinox::remindAtText(now.timeIntervalSince1970() - 90'000)}},
            3)};
    };
    services.dock = &dock;
    services.snoozeFile = QDir::temp().filePath("reminders-taskbar-test.json").toStdString();
    RemindersController controller(services);
    bool checked = false;
    QObject::connect(&controller, &RemindersController::checked, [&](auto, bool) { checked = true; });
    controller.timerTask();
    ASSERT_TRUE(testsupport::spinUntil([&] { return checked; }, testsupport::hangGuard));
    auto* dot = button->overlayWindow()->findChild<QWidget*>("redDotSign");
    ASSERT_TRUE(dot);
    EXPECT_TRUE(dot->isVisible());
    testsupport::spin(300);
    testsupport::saveScreenshot(*button->overlayWindow(), "RemindersWindow/red-dot");

    const auto skipsTaskbar = [](QWidget* w) {
        QProcess xprop;
        xprop.start("xprop", {"-id", QString::number(w->winId()), "_NET_WM_STATE"});
        xprop.waitForFinished(testsupport::hangGuardMs);
        return QString::fromUtf8(xprop.readAllStandardOutput()).contains("_NET_WM_STATE_SKIP_TASKBAR");
    };
    controller.showReminders(true);
    QWidget* window = controller.window();
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->isVisible(); }, testsupport::hangGuard));
    EXPECT_EQ(dock.retainCount, 1);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !skipsTaskbar(window); }, testsupport::hangGuard));
    controller.showReminders(true);
    EXPECT_EQ(dock.retainCount, 1) << "one hold, however often it opens";
    // Away and back: still one hold.
    uitest::xdotool({"windowactivate", "--sync", QString::number(*otherWindow)});
    ASSERT_TRUE(testsupport::spinUntil([&] { return !window->isActiveWindow(); }, testsupport::hangGuard));
    testsupport::spin(200);
    EXPECT_EQ(dock.retainCount, 1);
    uitest::xdotool({"windowactivate", "--sync", QString::number(window->winId())});
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->isActiveWindow(); }, testsupport::hangGuard));
    testsupport::saveScreenScreenshot("RemindersWindow/in-the-taskbar");

    controller.close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(dock.retainCount, 0);
    EXPECT_TRUE(testsupport::spinUntil([&] { return platform::activeWindow() == otherWindow; },
                                       testsupport::hangGuard));
    other.kill();
    other.waitForFinished();
}

// One due check at noon: what is posted and whether the red dot shows.
TEST(RemindersDueCheck, PostsTodaysDueRemindersAndTheDotCountsAllDue) {
    const QDate today = QDate::currentDate();
    const auto at = [&](int dayOffset, int hour) {
        return tavrinox::remindAtText(static_cast<double>(
            QDateTime(today.addDays(dayOffset), QTime(hour, 0), Qt::LocalTime).toSecsSinceEpoch()));
    };
    using Data = mnemix::TaggedMoment::DataMap;
    const auto moment = [](std::optional<std::int64_t> id, std::string type, std::optional<Data> data) {
        return mnemix::TaggedMoment(Date::now(), std::move(type), std::nullopt, std::move(data), id);
    };
    struct Case {
        const char* name;
        std::vector<mnemix::TaggedMoment> moments;
        bool development;
        std::vector<std::string> posted;
        bool redDot;
    };
    const std::vector<Case> cases{
        {"due this morning",
         {moment(1, "tag:reminder", Data{{"remindAt", at(0, 11)}, {"title", "T"}})},
         true,
         {"reminder:1 Reminder: T"},
         true},
        {"no title",
         {moment(1, "tag:reminder", Data{{"remindAt", at(0, 11)}})},
         true,
         {"reminder:1 Reminder: --"},
         true},
        {"later today", {moment(1, "tag:reminder", Data{{"remindAt", at(0, 23)}})}, true, {}, false},
        {"yesterday", {moment(2, "tag:reminder", Data{{"remindAt", at(-1, 10)}})}, true, {}, true},
        {"no id", {moment(std::nullopt, "tag:reminder", Data{{"remindAt", at(0, 11)}})}, true, {}, true},
        {"unreadable times",
         {moment(3, "tag:reminder", Data{{"remindAt", " 123"}}),
          moment(4, "tag:reminder", Data{{"remindAt", "123x"}}), moment(5, "tag:reminder", std::nullopt)},
         true,
         {},
         false},
        {"another kind", {moment(6, "tag:todo", Data{{"remindAt", at(0, 11)}})}, true, {}, false},
        {"release mode",
         {moment(1, "tag:reminder", Data{{"remindAt", at(0, 11)}, {"title", "T"}})},
         false,
         {"reminder:1 Reminder: T"},
         false},
    };
    for (const auto& c : cases) {
        testsupport::ManualTimers timers;
        std::vector<std::string> posted;
        std::optional<bool> redDot;
        tavrinox::RemindersControllerServices s;
        s.recorder = [] { return std::shared_ptr<tavrinox::RecorderCommunicator>(); };
        s.taggedMoments = [&] { return c.moments; };
        s.now = [&] {
            return Date::fromTimeIntervalSince1970(
                static_cast<double>(QDateTime(today, QTime(12, 0), Qt::LocalTime).toSecsSinceEpoch()) +
                timers.now);
        };
        s.timers = timers.factory();
        s.developmentMode = [&] { return c.development; };
        s.post = [&](const tavrinox::UserNotificationContent& n,
                     tavrinox::RemindersControllerServices::PostFailed) {
            posted.push_back(n.identifier + " " + n.title);
        };
        s.setRedDot = [&](bool shown) { redDot = shown; };
        s.snoozeFile = QDir::temp().filePath("reminders-due-check-test.json").toStdString();
        RemindersController controller(s);
        controller.start();
        timers.advance(14);
        testsupport::spin(200);
        EXPECT_FALSE(redDot) << c.name << ": before 15 s";
        timers.advance(1);
        ASSERT_TRUE(testsupport::spinUntil([&] { return redDot.has_value(); }, testsupport::hangGuard))
            << c.name;
        EXPECT_EQ(posted, c.posted) << c.name;
        EXPECT_EQ(*redDot, c.redDot) << c.name;
    }
}
