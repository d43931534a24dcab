// test-labels: display
// test-batch: alone
// The reminders window's views under the rig's window manager, driven by
// the pointer: the Back table, the shown reminder's lines, the action list,
// the creation view's lists, switch, removal and a save without a recorder
// link, and the list's due-day groups across a daylight-saving change.
#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTimeZone>
#include <QWindow>
#include <cstdlib>
#include <ctime>
#include <map>

#include "EventLoop.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "alerts/ModalAlert.h"
#include "reminders/RemindersViewModel.h"
#include "reminders/views/ReminderCreationView.h"
#include "reminders/views/RemindersActionListView.h"
#include "reminders/views/RemindersListView.h"
#include "reminders/views/RemindersView.h"

using namespace tavrinox;
using testsupport::namedChild;
using testsupport::namedChildren;
using Action = RemindersViewModel::Action;

namespace {

// Days are counted in Berlin, whose clocks go forward on 2024-03-31.
const bool berlin = [] {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return true;
}();

mnemix::Date berlinTime(int year, int month, int day, int hour, int minute) {
    const QDateTime local(QDate(year, month, day), QTime(hour, minute), QTimeZone("Europe/Berlin"));
    return mnemix::Date::fromTimeIntervalSince1970(double(local.toSecsSinceEpoch()));
}

std::string remindAtText(mnemix::Date date) {
    return QString::number(date.timeIntervalSince1970(), 'f', 1).toStdString();
}

// A stored reminder as the recorder keeps it.
mnemix::TaggedMoment moment(std::int64_t id, mnemix::Date remindAt, const std::string& name, int tabs,
                            const std::string& notes = {}) {
    nlohmann::json tabList = nlohmann::json::array();
    for (int i = 0; i < tabs; ++i)
        tabList.push_back({{"index", i},
                           {"focused", i == 0},
                           {"url", "https://example.org/" + std::to_string(i)},
                           {"title", "Page " + std::to_string(i)}});
    mnemix::TaggedMoment::DataMap data{
        {"remindAt", remindAtText(remindAt)},
        {"window", nlohmann::json{{"id", id},
                                  {"number", 100 + id},
                                  {"bundleId", "org.example.Editor"},
                                  {"bounds", {{0, 0}, {400, 300}}},
                                  {"name", name},
                                  {"title", "Window of " + name},
                                  {"document", "/home/user/" + name + ".txt"}}
                       .dump()},
        {"browserTabs", tabList.dump()},
        // The middle of an 800 × 500 screen.
        {"cropRectX", "200.0"},
        {"cropRectY", "125.0"},
        {"cropRectWidth", "400.0"},
        {"cropRectHeight", "250.0"},
        {"screen", "0"},
        {"screens", "[[[0,0],[800,500]]]"},
    };
    if (!notes.empty()) data["notes"] = notes;
    return mnemix::TaggedMoment(remindAt.addingTimeInterval(-86'400), "tag:reminder", std::nullopt, data, id);
}

// The model as the window gets it, over moments the test keeps.
struct Fixture {
    std::vector<mnemix::TaggedMoment> moments;
    mnemix::Date now = berlinTime(2024, 3, 31, 14, 35);
    int closes = 0;
    std::vector<std::pair<std::int64_t, mnemix::Date>> rescheduled;
    // Frames readable; the list hears when they become so.
    bool framesReadable = true;
    std::function<void()> framesChanged;

    RemindersServices services() {
        RemindersServices s;
        s.recorder = [] { return std::shared_ptr<RecorderCommunicator>(); };
        s.taggedMoments = [this] { return moments; };
        s.taggedMoment = [this](std::int64_t id) -> std::optional<mnemix::TaggedMoment> {
            for (const auto& m : moments)
                if (m.id == id) return m;
            return std::nullopt;
        };
        s.now = [this] { return now; };
        s.keepReminderSourceWindow = [] { return false; };
        s.reschedule = [this](std::int64_t id, mnemix::Date at,
                              std::function<void(std::optional<std::string>)> done) {
            rescheduled.emplace_back(id, at);
            done(std::nullopt);
        };
        s.frameImage = [this](mnemix::Date, std::function<void(QImage)> done) {
            if (!framesReadable) return done(QImage());
            QImage image(800, 500, QImage::Format_RGB32);
            image.fill(QColor(80, 140, 200));
            QPainter p(&image);
            p.fillRect(QRect(300, 200, 200, 100), QColor(240, 200, 60));
            p.end();
            done(image);
        };
        return s;
    }
};

class RemindersViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(berlin);
        model = std::make_unique<RemindersViewModel>(fixture.services());
        window = std::make_unique<QWidget>();
        window->setObjectName("reminders-window");
        window->resize(1100, 720);
        RemindersViewHost host;
        host.close = [this] { ++fixture.closes; };
        host.onFramesChanged = [this](QObject* context, std::function<void()> changed) {
            fixture.framesChanged = [context = QPointer<QObject>(context), changed] {
                if (context) changed();
            };
        };
        view = new RemindersView(*model, host, window.get());
        view->setGeometry(0, 0, 1100, 720);
        window->show();
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
    }
    void TearDown() override { setModalAlertRunner({}); }

    template <class T = QWidget>
    T* part(const char* name) {
        return namedChild<T>(window.get(), name);
    }
    void click(QWidget* widget) {
        ASSERT_TRUE(testsupport::spinUntil([&] { return widget->isVisible(); }, testsupport::hangGuard));
        // Laid out first: a part that just appeared may still move.
        testsupport::spin(60);
        testsupport::clickAt(*widget, widget->rect().center());
        testsupport::spin(80);
    }
    static std::string rowName(QWidget* row) {
        return namedChild<QLabel>(row, "reminder-row-name")->text().toStdString();
    }
    // The texts of the shown list's group titles and rows, in order.
    std::vector<std::string> listLines() {
        std::vector<std::string> lines;
        auto* list = part<RemindersListView>("reminders-list");
        for (QWidget* w : list->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(list)) continue;
            if (w->objectName() == "reminders-group-title")
                lines.push_back(static_cast<QLabel*>(w)->text().toStdString());
            else if (w->objectName() == "reminders-row")
                lines.push_back("  " + rowName(w));
        }
        return lines;
    }
    // A day chosen in the open calendar with the pointer.
    void pickDay(const QDate& day) {
        auto* calendar = part<QCalendarWidget>("reminder-calendar");
        calendar->setSelectedDate(day);
        auto* cells = calendar->findChild<QTableView*>();
        ASSERT_TRUE(cells);
        testsupport::spin(50);
        testsupport::clickAt(*cells->viewport(), cells->visualRect(cells->currentIndex()).center());
        testsupport::spin(80);
    }
    void shoot(const std::string& name) {
        testsupport::saveScreenshot(*window, "RemindersViewsTest/" + name);
    }

    Fixture fixture;
    std::unique_ptr<RemindersViewModel> model;
    std::unique_ptr<QWidget> window;
    RemindersView* view = nullptr;
};

}  // namespace

TEST_F(RemindersViewsTest, BackFollowsTheTableOfActionsAndIds) {
    struct Case {
        const char* name;
        Action from;
        bool saved;
        Action to;
    };
    const Case cases[] = {
        {"a saved reminder goes back to the list", Action::reminder, true, Action::reminders},
        {"a new reminder goes back to the actions", Action::reminder, false, Action::none},
        {"the list goes back to the actions", Action::reminders, false, Action::none},
    };
    EXPECT_FALSE(part("reminders-back")->isVisible());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reminder reminder;
        if (c.saved) reminder.id = 7;
        model->setReminder(reminder);
        model->setSelectedAction(c.from);
        click(part("reminders-back"));
        EXPECT_EQ(model->selectedAction(), c.to);
        EXPECT_EQ(part("reminders-back")->isVisible(), c.to == Action::reminders);
    }
}

TEST_F(RemindersViewsTest, TheShownReminderNamesItsWindowTabsAndPicture) {
    // Without a window every line falls back and no tab count shows.
    model->setReminder(Reminder());
    EXPECT_EQ(part<QLabel>("reminder-app-name")->text(), "--");
    EXPECT_EQ(part<QLabel>("reminder-address")->text(), "--");
    EXPECT_EQ(part<QLabel>("reminder-title")->text(), "--");
    EXPECT_FALSE(part("reminder-tab-count")->isVisible());
    EXPECT_FALSE(part("reminder-reopen")->isVisible());

    struct Case {
        const char* name;
        int tabs;
        bool saved;
        const char* tabText;  // null: not shown
        const char* address;
        const char* title;
    };
    const Case cases[] = {
        {"one tab: no count, the focused tab's lines", 1, false, nullptr, "https://example.org/0", "Page 0"},
        {"three tabs: two more", 3, true, "+ 2 Open Tabs", "https://example.org/0", "Page 0"},
        {"no tabs: the window's document and title", 0, true, nullptr, "/home/user/Editor.txt",
         "Window of Editor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reminder reminder = Reminder::fromMoment(moment(3, fixture.now, "Editor", c.tabs));
        if (!c.saved) reminder.id.reset();
        model->setReminder(reminder);
        EXPECT_EQ(part<QLabel>("reminder-app-name")->text(), "Editor");
        EXPECT_EQ(part("reminder-tab-count")->isVisible(), c.tabText != nullptr);
        if (c.tabText) {
            EXPECT_EQ(part<QLabel>("reminder-tab-count")->text(), c.tabText);
        }
        EXPECT_EQ(part<QLabel>("reminder-address")->text(), c.address);
        EXPECT_EQ(part<QLabel>("reminder-title")->text(), c.title);
        // The picture is asked for and arrives; blurred with "Click to
        // Reopen" only for a saved reminder.
        EXPECT_TRUE(testsupport::spinUntil([&] { return !model->reminder().snapshot.image.isNull(); }));
        EXPECT_EQ(part("reminder-reopen")->isVisible(), c.saved);
        EXPECT_EQ(part("reminder-picture")->graphicsEffect() != nullptr, c.saved);
        shoot(std::string("shown-reminder-") + std::to_string(c.tabs) + "-tabs");
    }
    // Reopen closes the window without waiting for the browser.
    click(part("reminder-reopen"));
    EXPECT_EQ(fixture.closes, 1);
}

TEST_F(RemindersViewsTest, TheActionListSetsTheChosenActionAndADisabledRowIgnoresThePointer) {
    const std::map<std::string, Action> rows{
        {"r", Action::reminder}, {"s", Action::file}, {"b", Action::mnemix}, {"a", Action::reminders}};
    const std::map<std::string, QString> titles{
        {"r", "Set Reminder"}, {"s", "File"}, {"b", "Viewer"}, {"a", "Show Reminders"}};
    shoot("action-list");
    ASSERT_TRUE(testsupport::xdotool({"mousemove", "0", "0"}));
    testsupport::spin(100);
    std::map<std::string, QImage> idle;
    for (const auto& [key, action] : rows)
        idle[key] = part<RemindersActionItem>(("reminders-action-" + key).c_str())->grab().toImage();
    for (const auto& [key, action] : rows) {
        SCOPED_TRACE(key);
        model->setSelectedAction(Action::none);
        auto* row = part<RemindersActionItem>(("reminders-action-" + key).c_str());
        EXPECT_EQ(row->accessibleName(), titles.at(key));
        click(row);
        EXPECT_EQ(model->selectedAction(), action);
        // A row that stays in view is highlighted while the pointer is on it.
        if (action == Action::file || action == Action::mnemix) {
            EXPECT_NE(row->grab().toImage(), idle.at(key));
        }
    }
    EXPECT_EQ(part<RemindersActionItem>("reminders-action-a")->accessibleDescription(),
              "Show existing remiders");

    int runs = 0;
    QWidget holder;
    holder.resize(230, 100);
    auto* disabled = new RemindersActionItem(
        'x', "Off", "Not now", false, [&] { ++runs; }, &holder);
    disabled->setGeometry(0, 0, 230, 90);
    holder.show();
    ASSERT_TRUE(testsupport::spinUntil([&] { return holder.windowHandle()->isExposed(); }));
    const QImage before = disabled->grab().toImage();
    testsupport::clickAt(*disabled, disabled->rect().center());
    testsupport::spin(100);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(disabled->grab().toImage(), before);
}

TEST_F(RemindersViewsTest, TheCreationViewsListsSwitchAndRemoval) {
    model->setReminder(Reminder());
    model->setSelectedAction(Action::reminder);
    auto* creation = part<ReminderCreationView>("reminder-creation-view");
    EXPECT_EQ(part<QLabel>("reminder-creation-title")->text(), "Set Reminder");
    // The hour and minute lists, opened by their boxes, one at a time.
    click(part("reminder-hour-box"));
    EXPECT_TRUE(part("reminder-hour-list")->isVisible());
    std::vector<QString> hours;
    for (auto* row : namedChildren<TimeSelectionItem>(*creation, "reminder-hour-row"))
        hours.push_back(row->accessibleName());
    ASSERT_EQ(hours.size(), 24u);
    EXPECT_EQ(hours.front(), "00");
    EXPECT_EQ(hours.back(), "23");
    shoot("creation-hour-list");
    click(part("reminder-minute-box"));
    EXPECT_TRUE(part("reminder-minute-list")->isVisible());
    EXPECT_FALSE(part("reminder-hour-list")->isVisible());
    const auto minutes = namedChildren<TimeSelectionItem>(*creation, "reminder-minute-row");
    ASSERT_EQ(minutes.size(), 60u);
    EXPECT_EQ(minutes.back()->accessibleName(), "59");
    // A row under the pointer is highlighted; choosing it closes only its list.
    auto* row = minutes[2];
    click(row);
    EXPECT_EQ(model->reminderMinute(), 2);
    EXPECT_FALSE(part("reminder-minute-list")->isVisible());
    EXPECT_EQ(part<QLabel>("reminder-minute-box")->text(), "02");
    click(part("reminder-date-box"));
    EXPECT_TRUE(part("reminder-calendar")->isVisible());
    EXPECT_TRUE(part("reminder-calendar")->isVisible());
    shoot("creation-calendar");
    // A new reminder: picking a day closes the calendar and stores nothing.
    pickDay(QDate(2024, 4, 2));
    EXPECT_EQ(model->reminderDate(), berlinTime(2024, 4, 2, 0, 0));
    EXPECT_FALSE(part("reminder-calendar")->isVisible());
    EXPECT_TRUE(fixture.rescheduled.empty());
    EXPECT_EQ(part<QLabel>("reminder-date-box")->text(), ReminderCreationView::dateText(QDate(2024, 4, 2)));

    // The Save label follows the switch.
    EXPECT_EQ(part<QAbstractButton>("reminder-save")->text(), "Save and Close");
    click(part("reminder-close-source"));
    EXPECT_FALSE(model->closeReminderSourceWindow());
    EXPECT_EQ(part<QAbstractButton>("reminder-save")->text(), "Save");
    click(part("reminder-close-source"));
    EXPECT_EQ(part<QAbstractButton>("reminder-save")->text(), "Save and Close");
    EXPECT_FALSE(part("reminder-remove")->isVisible());

    // Without a recorder link the save says so and the window stays.
    Reminder fresh = Reminder::fromMoment(moment(1, fixture.now, "Editor", 2));
    fresh.id.reset();
    fresh.snapshot.image = QImage(800, 500, QImage::Format_RGB32);
    fresh.snapshot.image.fill(QColor(90, 160, 120));
    model->setReminder(fresh);
    click(part("reminder-save"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return part("reminder-save-error")->isVisible(); }));
    EXPECT_TRUE(part<QLabel>("reminder-save-error")->text().contains("recorder not connected"));
    EXPECT_EQ(fixture.closes, 0);
    shoot("creation-not-saved");

    // A saved reminder offers Remove; the alert's "No" keeps it, "Yes"
    // shows the list at once.
    std::vector<std::string> asked;
    int answer = firstButtonReturn + 1;
    setModalAlertRunner([&](const std::string& message, const std::vector<std::string>& buttons) {
        asked.push_back(message + " [" + buttons.at(0) + "/" + buttons.at(1) + "]");
        return answer;
    });
    fixture.moments = {moment(4, fixture.now, "Editor", 1)};
    model->edit(Reminder::fromMoment(fixture.moments[0]));
    ASSERT_TRUE(part("reminder-remove")->isVisible());
    EXPECT_FALSE(part("reminder-close-source")->isVisible());
    EXPECT_EQ(part<QAbstractButton>("reminder-save")->text(), "Save");
    shoot("creation-saved-reminder");
    click(part("reminder-remove"));
    EXPECT_EQ(model->selectedAction(), Action::reminder);
    answer = firstButtonReturn;
    click(part("reminder-remove"));
    EXPECT_EQ(model->selectedAction(), Action::reminders);
    EXPECT_EQ(asked, std::vector<std::string>(2, "Remove this remider? [Yes/No]"));
}

TEST_F(RemindersViewsTest, AnExistingReminderMovesToAPickedDayAtTheShownTime) {
    fixture.moments = {moment(5, berlinTime(2024, 3, 30, 14, 35), "Editor", 1)};
    model->edit(Reminder::fromMoment(fixture.moments[0]));
    EXPECT_EQ(model->reminderHour(), 14);
    EXPECT_EQ(model->reminderMinute(), 35);
    click(part("reminder-date-box"));
    ASSERT_TRUE(part("reminder-calendar")->isVisible());
    // The day after the clocks went forward, picked in the calendar.
    pickDay(QDate(2024, 4, 1));
    ASSERT_TRUE(testsupport::spinUntil([&] { return fixture.closes == 1; }, testsupport::hangGuard));
    ASSERT_EQ(fixture.rescheduled.size(), 1u);
    EXPECT_EQ(fixture.rescheduled[0].first, 5);
    EXPECT_EQ(fixture.rescheduled[0].second, berlinTime(2024, 4, 1, 14, 35));
}

TEST_F(RemindersViewsTest, TheListGroupsByDueDayAcrossTheClockChange) {
    // Now: 2024-03-31 14:35 in Berlin, the day the clocks went forward.
    const auto at = [&](int days, int hour) {
        const QDate day = QDate(2024, 3, 31).addDays(days);
        return berlinTime(day.year(), day.month(), day.day(), hour, 0);
    };
    model->setSelectedAction(Action::reminders);
    ASSERT_TRUE(testsupport::spinUntil([&] { return part("reminders-empty")->isVisible(); }));
    EXPECT_EQ(part<QLabel>("reminders-empty")->text(), "No reminders found");
    shoot("list-empty");

    fixture.framesReadable = false;
    fixture.moments = {moment(1, at(-3, 9), "Minus3", 1),
                       moment(2, at(-1, 23), "Minus1", 1),
                       moment(3, at(0, 1), "Today", 3, "call back"),
                       moment(4, at(1, 0), "Plus1", 1),
                       moment(5, at(2, 9), "Plus2", 1),
                       moment(6, at(5, 9), "Plus5", 1)};
    model->setSelectedAction(Action::none);
    model->setSelectedAction(Action::reminders);
    ASSERT_TRUE(testsupport::spinUntil([&] { return model->reminders().size() == 6; }));
    testsupport::spin(50);
    const std::vector<std::string> all{"Due 3 days ago", "  Minus3",      "Due yesterday",
                                       "  Minus1",       "Due today",     "  Today",
                                       "Due tomorrow",   "  Plus1",       "Due the day after tomorrow",
                                       "  Plus2",        "Due in 5 days", "  Plus5"};
    EXPECT_EQ(listLines(), all);
    EXPECT_FALSE(part("reminders-empty")->isVisible());
    auto rows = namedChildren<RemindersListItemView>(*part("reminders-list"), "reminders-row");
    std::map<std::string, QString> tabTexts;
    for (auto* row : rows) {
        auto labels = namedChildren<QLabel>(*row, "reminder-row-tabs");
        tabTexts[rowName(row)] = labels.isEmpty() ? QString() : labels.front()->text();
    }
    EXPECT_EQ(tabTexts["Today"], "+ 2 Tabs");
    EXPECT_EQ(tabTexts["Minus3"], QString());
    // No thumbnails until the frames are readable and the list hears so.
    const auto thumbnails = [&] {
        int shown = 0;
        for (auto* t : namedChildren<QLabel>(*part("reminders-list"), "reminder-row-thumbnail"))
            shown += t->isVisibleTo(part("reminders-list"));
        return shown;
    };
    EXPECT_EQ(thumbnails(), 0);
    fixture.framesReadable = true;
    ASSERT_TRUE(fixture.framesChanged);
    fixture.framesChanged();
    EXPECT_TRUE(testsupport::spinUntil([&] { return thumbnails() == 6; }, testsupport::hangGuard));
    shoot("list-all");

    click(part("reminders-chip-due-now"));
    EXPECT_FALSE(model->showAllReminders());
    const std::vector<std::string> dueNow(all.begin(), all.begin() + 6);
    EXPECT_EQ(listLines(), dueNow);
    shoot("list-due-now");

    // Only later reminders, due now: an empty area, not "No reminders found".
    fixture.moments = {moment(4, at(1, 0), "Plus1", 1)};
    model->reload();
    ASSERT_TRUE(testsupport::spinUntil([&] { return model->reminders().size() == 1; }));
    testsupport::spin(50);
    EXPECT_TRUE(listLines().empty());
    EXPECT_FALSE(part("reminders-empty")->isVisible());
    click(part("reminders-chip-all"));
    EXPECT_EQ(listLines(), (std::vector<std::string>{"Due tomorrow", "  Plus1"}));

    // A click on a row opens it in the editor.
    click(namedChildren<RemindersListItemView>(*part("reminders-list"), "reminders-row").front());
    EXPECT_EQ(model->selectedAction(), Action::reminder);
    EXPECT_EQ(model->reminder().id, 4);
    shoot("list-row-opened");
}

namespace {

// What is typed counts: two digits into the open hour list, one that no
// second digit could extend into the minute list, and a day reached with
// the arrow keys in the calendar once Return takes it. The calendar shows
// whole at the form's size, every weekday and its last week, without a
// scroll; what it folds away comes back when it closes.
TEST_F(RemindersViewsTest, TypedTimesAndDaysCountAndTheCalendarShowsTheWholeWeek) {
    model->setReminder(Reminder());
    model->setSelectedAction(Action::reminder);
    ASSERT_TRUE(testsupport::xdotool({"windowactivate", "--sync", QString::number(window->winId())}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->isActiveWindow(); }));

    click(part("reminder-hour-box"));
    ASSERT_TRUE(part("reminder-hour-list")->isVisible());
    ASSERT_TRUE(testsupport::xdotool({"type", "--delay", "60", "14"}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return model->reminderHour() == 14; })) << model->reminderHour();
    EXPECT_FALSE(part("reminder-hour-list")->isVisible());
    click(part("reminder-minute-box"));
    ASSERT_TRUE(part("reminder-minute-list")->isVisible());
    ASSERT_TRUE(testsupport::xdotool({"type", "7"}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return model->reminderMinute() == 7; }))
        << model->reminderMinute();
    EXPECT_EQ(part<QLabel>("reminder-minute-box")->text(), "07");

    click(part("reminder-date-box"));
    auto* calendar = part<QCalendarWidget>("reminder-calendar");
    ASSERT_TRUE(calendar->isVisible());
    auto* sections = part<QScrollArea>("reminder-sections");
    testsupport::spin(100);
    auto* cells = calendar->findChild<QTableView*>();
    ASSERT_TRUE(cells);
    const QRect shown = sections->viewport()->rect();
    const auto inView = [&](QWidget* widget, QRect rect) {
        return QRect(widget->mapTo(sections->viewport(), rect.topLeft()), rect.size());
    };
    EXPECT_TRUE(shown.contains(inView(calendar, calendar->rect())))
        << "calendar at " << inView(calendar, calendar->rect()).y() << " of " << shown.height();
    // The first week's Sunday and the last week's, as the cells lie.
    for (int row : {1, 6}) {
        const QRect cell = inView(cells->viewport(), cells->visualRect(cells->model()->index(row, 6)));
        EXPECT_TRUE(shown.contains(cell)) << "row " << row << " at " << cell.x() << "," << cell.y();
        EXPECT_LE(
            cell.right(),
            cells->viewport()->mapTo(sections->viewport(), cells->viewport()->rect().bottomRight()).x());
    }
    EXPECT_FALSE(sections->verticalScrollBar()->isVisible()) << "a scroll is needed";
    EXPECT_FALSE(part("reminder-notes")->isVisible());
    shoot("creation-calendar-whole-week");

    const QDate before = calendar->selectedDate();
    cells->setFocus();
    ASSERT_TRUE(testsupport::xdotool({"key", "Right"}));
    ASSERT_TRUE(testsupport::xdotool({"key", "Return"}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !calendar->isVisible(); }));
    EXPECT_EQ(part<QLabel>("reminder-date-box")->text(), ReminderCreationView::dateText(before.addDays(1)));
    EXPECT_TRUE(part("reminder-notes")->isVisible());
    EXPECT_EQ(model->reminderHour(), 14);
    EXPECT_EQ(model->reminderMinute(), 7);
}

}  // namespace
