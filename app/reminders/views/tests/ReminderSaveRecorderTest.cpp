// test-labels: display slow
// Reminders saved through the creation view with the pointer and the
// keyboard, stored by the real recorder and read back from its app.db: a
// new reminder at 09:30 of a chosen day, the source window closed only when
// the switch asks and only while the recorded application still owns it,
// an existing reminder's notes and time, a day change that moves only
// "remindAt", and a confirmed removal.
#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QDateTime>
#include <QLabel>
#include <QProcess>
#include <QScrollArea>
#include <QTableView>
#include <QWindow>
#include <filesystem>

#include "../../../tests/RealRecorderRun.h"
#include "EventLoop.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "alerts/ModalAlert.h"
#include "db/DBStorage.h"
#include "monitor/ActivityQueries.h"
#include "platform/x11/AppIdentity.h"
#include "platform/x11/WindowList.h"
#include "reminders/RemindersController.h"
#include "reminders/RemindersViewModel.h"
#include "reminders/views/RemindersView.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tavrinox;
using testsupport::namedChild;
using testsupport::namedChildren;

namespace {

// xclock: another program's window under the window manager.
struct Clock {
    QProcess process;
    std::uint32_t window = 0;

    Clock() {
        process.start("xclock", {});
        if (!process.waitForStarted(testsupport::hangGuardMs)) return;
        const auto pid = std::int32_t(process.processId());
        testsupport::spinUntil([&] {
            for (const auto& info : platform::windowInfoList(platform::windowListOptionOnScreenOnly))
                if (info.value(platform::WindowKey::ownerPID).toInt() == pid)
                    window = info.value(platform::WindowKey::number).toUInt();
            return window != 0;
        });
    }
    ~Clock() {
        process.kill();
        process.waitForFinished(testsupport::hangGuardMs);
    }
};

bool listed(std::uint32_t window) {
    return platform::windowInfo(window).has_value();
}

class ReminderSaveRecorderTest : public fakerecorder::RendezvousFixture {
protected:
    void SetUp() override {
        root = fs::path(path("data")) / "recordings";
        fs::create_directories(root);
        output = path("recorder.out");
        recorder.start(prefix(), root, 0.5, script("recorder", recorder.launchCommand(output)), output);
        if (HasFatalFailure()) return;
        link = recorder.link;
        RemindersControllerServices controllerServices;
        controllerServices.recorder = [this] { return link; };
        controllerServices.taggedMoment = [this](std::int64_t id) { return stored(id); };
        controllerServices.snoozeFile = path("snoozes.json");
        controller = std::make_unique<RemindersController>(controllerServices);
    }
    void TearDown() override {
        view.reset();
        model.reset();
        controller.reset();
        setModalAlertRunner({});
        recorder.stop();
    }

    std::vector<mnemix::TaggedMoment> reminders() const {
        std::vector<mnemix::TaggedMoment> out;
        auto pool = mnemix::DBStorage::open(root / "app.db", true);
        if (!pool) return out;
        for (auto& m : mnemix::ActivityQueries(pool).getTaggedMoments())
            if (m.type == "tag:reminder") out.emplace_back(m.date, m.type, std::nullopt, m.data, m.id);
        return out;
    }
    std::optional<mnemix::TaggedMoment> stored(std::int64_t id) const {
        for (auto& m : reminders())
            if (m.id == id) return m;
        return std::nullopt;
    }

    // A fresh window on a model over the recorder, as each opening makes.
    void open(std::optional<Reminder> shown) {
        view.reset();
        closes = 0;
        RemindersServices s;
        s.recorder = [this] { return link; };
        s.taggedMoments = [this] { return reminders(); };
        s.taggedMoment = [this](std::int64_t id) { return stored(id); };
        s.reschedule = [this](std::int64_t id, mnemix::Date at,
                              std::function<void(std::optional<std::string>)> done) {
            controller->reschedule(id, at, std::move(done));
        };
        s.keepReminderSourceWindow = [] { return false; };
        model = std::make_unique<RemindersViewModel>(s);
        view = std::make_unique<QWidget>();
        view->resize(1100, 720);
        RemindersViewHost host;
        host.close = [this] { ++closes; };
        (new RemindersView(*model, host, view.get()))->setGeometry(0, 0, 1100, 720);
        view->show();
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return view->windowHandle() && view->windowHandle()->isExposed(); }));
        if (shown) {
            if (shown->id)
                model->edit(*shown);
            else {
                model->setReminder(*shown);
                model->setSelectedAction(RemindersViewModel::Action::reminder);
            }
        }
    }
    QWidget* part(const char* name) { return namedChild<QWidget>(view.get(), name); }
    void click(QWidget* widget) {
        ASSERT_TRUE(testsupport::spinUntil([&] { return widget->isVisible(); }, testsupport::hangGuard))
            << widget->objectName().toStdString();
        testsupport::spin(60);
        testsupport::clickAt(*widget, widget->rect().center());
        testsupport::spin(80);
    }
    void pickDay(const QDate& day) {
        click(part("reminder-date-box"));
        auto* calendar = namedChild<QCalendarWidget>(view.get(), "reminder-calendar");
        calendar->setSelectedDate(day);
        // The calendar may reach below the column: scrolled to first.
        namedChild<QScrollArea>(view.get(), "reminder-sections")->ensureWidgetVisible(calendar, 0, 0);
        auto* cells = calendar->findChild<QTableView*>();
        ASSERT_TRUE(cells);
        testsupport::spin(50);
        testsupport::clickAt(*cells->viewport(), cells->visualRect(cells->currentIndex()).center());
        testsupport::spin(80);
    }
    void pickTime(int hour, int minute) {
        click(part("reminder-hour-box"));
        auto hours = namedChildren<QWidget>(*view, "reminder-hour-row");
        namedChild<QScrollArea>(view.get(), "reminder-hour-list")->ensureWidgetVisible(hours.at(hour));
        click(hours.at(hour));
        click(part("reminder-minute-box"));
        auto rows = namedChildren<QWidget>(*view, "reminder-minute-row");
        // The list scrolls to the row first.
        auto* list = namedChild<QScrollArea>(view.get(), "reminder-minute-list");
        list->ensureWidgetVisible(rows.at(minute));
        click(rows.at(minute));
    }
    void typeNotes(const QString& text) {
        click(part("reminder-notes"));
        ASSERT_TRUE(testsupport::xdotool({"key", "ctrl+a", "BackSpace"}));
        ASSERT_TRUE(testsupport::xdotool({"type", "--delay", "20", text}));
        testsupport::spin(150);
    }

    // A new reminder set on window `number` of `bundleId`.
    static Reminder newReminder(std::uint32_t number, const std::string& bundleId) {
        Reminder r;
        r.window = ReminderWindow{1, number, bundleId, QRectF(0, 0, 200, 200), bundleId, "A clock", ""};
        r.snapshot.date = mnemix::Date::now();
        r.snapshot.image = QImage(200, 150, QImage::Format_RGB32);
        r.snapshot.image.fill(QColor(60, 120, 180));
        r.snapshot.cropRect = QRectF(0, 0, 200, 150);
        r.snapshot.screenFrames = {QRectF(0, 0, 200, 150)};
        return r;
    }
    static std::string remindAtText(const QDate& day, int hour, int minute) {
        const double at = double(day.startOfDay().toSecsSinceEpoch()) + hour * 3600 + minute * 60;
        return QString::number(at, 'f', 1).toStdString();
    }

    fs::path root;
    std::string output;
    fakerecorder::RealRecorderRun recorder;
    std::shared_ptr<RecorderCommunicator> link;
    std::unique_ptr<RemindersController> controller;
    std::unique_ptr<RemindersViewModel> model;
    std::unique_ptr<QWidget> view;
    int closes = 0;
};

}  // namespace

TEST_F(ReminderSaveRecorderTest, SavesNewAndExistingRemindersAndClosesOnlyTheRecordedApplicationsWindow) {
    if (HasFatalFailure()) return;
    Clock clock;
    ASSERT_NE(clock.window, 0u);
    const std::string clockId =
        platform::applicationIdentity(*platform::windowInfo(clock.window)).bundleIdentifier.toStdString();
    // A window of this program under the clock's record: another class.
    QWidget other;
    other.setWindowTitle("Not the clock");
    other.resize(200, 120);
    other.show();
    const auto otherWindow = std::uint32_t(other.winId());
    ASSERT_TRUE(testsupport::spinUntil([&] { return listed(otherWindow); }));
    const QDate day = QDate::currentDate().addDays(2);

    struct Case {
        const char* name;
        std::uint32_t window;
        bool switchOn;
        bool closes;
    };
    const Case cases[] = {
        {"the switch off keeps the window", clock.window, false, false},
        {"another class under the recorded id stays", otherWindow, true, false},
        {"the recorded application's window closes", clock.window, true, true},
    };
    std::size_t saved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(newReminder(c.window, clockId));
        if (HasFatalFailure()) return;
        pickDay(day);
        pickTime(9, 30);
        typeNotes("  call back  ");
        if (model->closeReminderSourceWindow() != c.switchOn) click(part("reminder-close-source"));
        ASSERT_EQ(model->closeReminderSourceWindow(), c.switchOn);
        testsupport::saveScreenshot(*view, "ReminderSaveRecorderTest/new-reminder-" + std::to_string(saved));
        click(part("reminder-save"));
        ASSERT_TRUE(testsupport::spinUntil([&] { return closes == 1; }, testsupport::hangGuard))
            << fakerecorder::readAll(output);
        ++saved;
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return reminders().size() == saved; }, testsupport::hangGuard));
        const auto row = reminders().back();
        ASSERT_TRUE(row.data);
        EXPECT_EQ(row.data->at("remindAt"), remindAtText(day, 9, 30));
        EXPECT_EQ(row.data->at("notes"), "call back");
        EXPECT_EQ(nlohmann::json::parse(row.data->at("window")).at("number"), c.window);
        if (c.closes) {
            EXPECT_TRUE(testsupport::spinUntil([&] { return !listed(c.window); }, testsupport::hangGuard));
        } else {
            testsupport::spin(500);
            EXPECT_TRUE(listed(c.window));
        }
    }
    EXPECT_TRUE(listed(otherWindow));

    // The saved reminder: new notes and time stored with Save.
    const auto first = reminders().front();
    open(Reminder::fromMoment(first));
    if (HasFatalFailure()) return;
    typeNotes("bring the report");
    pickTime(16, 5);
    testsupport::saveScreenshot(*view, "ReminderSaveRecorderTest/existing-reminder");
    click(part("reminder-save"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return closes == 1; }, testsupport::hangGuard))
        << fakerecorder::readAll(output);
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return stored(*first.id)->data->at("notes") == "bring the report"; }, testsupport::hangGuard));
    EXPECT_EQ(stored(*first.id)->data->at("remindAt"), remindAtText(day, 16, 5));

    // A new day in the calendar moves it there and writes nothing else:
    // notes typed since are not stored by the move.
    open(Reminder::fromMoment(*stored(*first.id)));
    if (HasFatalFailure()) return;
    typeNotes("not kept");
    const auto before = *stored(*first.id)->data;
    pickDay(day.addDays(1));
    ASSERT_TRUE(testsupport::spinUntil([&] { return closes == 1; }, testsupport::hangGuard));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return stored(*first.id)->data->at("remindAt") == remindAtText(day.addDays(1), 16, 5); },
        testsupport::hangGuard));
    auto after = *stored(*first.id)->data;
    after["remindAt"] = before.at("remindAt");
    EXPECT_EQ(after, before);

    // Removal asks, and the list shows at once and reloads without it.
    std::vector<std::string> asked;
    setModalAlertRunner([&](const std::string& message, const std::vector<std::string>&) {
        asked.push_back(message);
        return firstButtonReturn;
    });
    open(Reminder::fromMoment(*stored(*first.id)));
    if (HasFatalFailure()) return;
    click(part("reminder-remove"));
    EXPECT_EQ(asked, std::vector<std::string>{"Remove this remider?"});
    EXPECT_EQ(model->selectedAction(), RemindersViewModel::Action::reminders);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !stored(*first.id); }, testsupport::hangGuard));
    ASSERT_TRUE(testsupport::spinUntil([&] { return model->reminders().size() == saved - 1; },
                                       testsupport::hangGuard));
    testsupport::saveScreenshot(*view, "ReminderSaveRecorderTest/list-after-removal");
}
