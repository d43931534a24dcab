// test-labels:
// Reminders read back from stored moments, grouped by due day and split into
// day, hour and minute, in Berlin across the spring daylight-saving change;
// the prefill rectangle; a save without a recorder link.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "EventLoop.h"
#include "browser/WebURLVisit.h"
#include "reminders/ReminderPrefill.h"
#include "reminders/ReminderTime.h"
#include "reminders/RemindersController.h"
#include "reminders/RemindersViewModel.h"

using mnemix::Date;
using tavrinox::Reminder;
using tavrinox::RemindersServices;
using tavrinox::RemindersViewModel;

namespace {

// Every test here runs in Berlin.
struct Berlin : ::testing::Environment {
    void SetUp() override {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
};
[[maybe_unused]] const auto* berlin = ::testing::AddGlobalTestEnvironment(new Berlin);

double berlinTime(int y, int mo, int d, int h, int mi) {
    return static_cast<double>(QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime).toSecsSinceEpoch());
}

mnemix::TaggedMoment reminderMoment(std::int64_t id, double remindAt, double date = 1'700'000'000) {
    return mnemix::TaggedMoment(Date::fromTimeIntervalSince1970(date), "tag:reminder", std::nullopt,
                                mnemix::TaggedMoment::DataMap{{"remindAt", tavrinox::remindAtText(remindAt)}},
                                id);
}

RemindersServices at(double now, std::vector<mnemix::TaggedMoment> moments = {}) {
    RemindersServices s;
    s.now = [now] { return Date::fromTimeIntervalSince1970(now); };
    s.taggedMoments = [moments] { return moments; };
    s.recorder = [] { return std::shared_ptr<tavrinox::RecorderCommunicator>(); };
    s.keepReminderSourceWindow = [] { return false; };
    return s;
}

void loadInto(RemindersViewModel& model) {
    bool loaded = false;
    QObject::connect(&model, &RemindersViewModel::remindersChanged, [&] { loaded = true; });
    model.reload();
    ASSERT_TRUE(testsupport::spinUntil([&] { return loaded; }, testsupport::hangGuard));
}

std::vector<std::string> titles(const std::vector<tavrinox::ReminderGroup>& groups) {
    std::vector<std::string> out;
    for (const auto& g : groups) out.push_back(g.title);
    return out;
}

}  // namespace

// The day the clocks go forward (2024-03-31, 02:00 → 03:00) is 23 hours
// long: groups go by calendar day, not by 24-hour spans.
TEST(RemindersGrouping, DaysFromTodayAcrossTheDaylightSavingChange) {
    const double now = berlinTime(2024, 3, 31, 14, 35);
    std::vector<mnemix::TaggedMoment> moments;
    std::int64_t id = 0;
    for (int days : {5, -3, 2, 0, -1, 1}) {
        const QDate day = QDate(2024, 3, 31).addDays(days);
        moments.push_back(reminderMoment(++id, berlinTime(day.year(), day.month(), day.day(), 10, 0)));
    }
    // Late on the day before the change and just after midnight of the
    // next day: a 24-hour span would put both a day off.
    moments.push_back(reminderMoment(++id, berlinTime(2024, 3, 30, 23, 59)));
    moments.push_back(reminderMoment(++id, berlinTime(2024, 4, 1, 0, 30)));
    // Another kind and a kind that only starts like a reminder stay out.
    moments.push_back(mnemix::TaggedMoment(Date::fromTimeIntervalSince1970(0), "tag:todo", std::nullopt,
                                           mnemix::TaggedMoment::DataMap{{"remindAt", "1.0"}}, ++id));
    moments.push_back(mnemix::TaggedMoment(Date::fromTimeIntervalSince1970(0), "tag:reminders", std::nullopt,
                                           mnemix::TaggedMoment::DataMap{{"remindAt", "1.0"}}, ++id));
    RemindersViewModel model(at(now, moments));
    loadInto(model);

    const std::vector<std::string> all{
        "Due 3 days ago", "Due yesterday", "Due today", "Due tomorrow", "Due the day after tomorrow",
        "Due in 5 days"};
    const auto groups = model.groupedReminders(true);
    EXPECT_EQ(titles(groups), all);
    ASSERT_EQ(groups.size(), 6u);
    EXPECT_EQ(groups[1].reminders.size(), 2u);  // -1 at 10:00 and at 23:59
    EXPECT_EQ(groups[3].reminders.size(), 2u);  // +1 at 00:30 and at 10:00
    EXPECT_EQ(*groups[3].reminders[0].id, 8);
    EXPECT_EQ(titles(model.groupedReminders(false)), std::vector<std::string>(all.begin(), all.begin() + 3));

    // Only later reminders: DUE NOW is empty, ALL lists them in day order.
    RemindersViewModel later(at(now, {reminderMoment(1, now + 3 * 86'400), reminderMoment(2, now + 86'400),
                                      reminderMoment(3, now + 2 * 86'400)}));
    loadInto(later);
    EXPECT_TRUE(later.groupedReminders(false).empty());
    EXPECT_EQ(titles(later.groupedReminders(true)),
              (std::vector<std::string>{"Due tomorrow", "Due the day after tomorrow", "Due in 3 days"}));
}

TEST(RemindersGrouping, DueTexts) {
    const std::vector<std::pair<std::optional<qint64>, std::string>> cases{{std::nullopt, "--"},
                                                                           {-5, "Due 5 days ago"},
                                                                           {-2, "Due 2 days ago"},
                                                                           {-1, "Due yesterday"},
                                                                           {0, "Due today"},
                                                                           {1, "Due tomorrow"},
                                                                           {2, "Due the day after tomorrow"},
                                                                           {3, "Due in 3 days"}};
    for (const auto& [days, text] : cases) EXPECT_EQ(tavrinox::reminderDueText(days), text);
}

// Hours and minutes are elapsed time since the day's start: on the short
// day 14:35 is 13 h 35 min after midnight, and reading gives the time back.
TEST(RemindersTime, SplitIntoDayHourAndMinuteAndBack) {
    struct Case {
        double time;
        double dayStart;
        int hour, minute;
    };
    const std::vector<Case> cases{
        {berlinTime(2024, 3, 30, 14, 35), berlinTime(2024, 3, 30, 0, 0), 14, 35},
        {berlinTime(2024, 3, 31, 14, 35), berlinTime(2024, 3, 31, 0, 0), 13, 35},
        {berlinTime(2024, 10, 27, 14, 35), berlinTime(2024, 10, 27, 0, 0), 15, 35},
    };
    for (const auto& c : cases) {
        RemindersViewModel model(at(c.time));
        Reminder reminder;
        reminder.id = 4;
        reminder.remindAt = Date::fromTimeIntervalSince1970(c.time);
        model.edit(reminder);
        EXPECT_EQ(model.selectedAction(), RemindersViewModel::Action::reminder);
        EXPECT_EQ(model.reminderDate().timeIntervalSince1970(), c.dayStart);
        EXPECT_EQ(model.reminderHour(), c.hour);
        EXPECT_EQ(model.reminderMinute(), c.minute);
        EXPECT_EQ(model.reminderTimestamp(), c.time);
    }
    // Not clamped: hour 25 is 01:00 of the next day (a 24-hour one here).
    RemindersViewModel model(at(berlinTime(2024, 5, 1, 8, 0)));
    model.setReminderDate(Date::fromTimeIntervalSince1970(berlinTime(2024, 5, 10, 0, 0)));
    model.setReminderHour(25);
    EXPECT_EQ(model.reminderTimestamp(), berlinTime(2024, 5, 11, 1, 0));
    // A new model: tomorrow's start at 09:00, the reminder due a day on.
    EXPECT_EQ(RemindersViewModel(at(berlinTime(2024, 5, 1, 8, 0))).reminderTimestamp(),
              berlinTime(2024, 5, 2, 9, 0));
}

TEST(RemindersTime, RemindAtIsPlainDecimalWithAFraction) {
    const std::vector<std::pair<double, std::string>> cases{{1700000000, "1700000000.0"},
                                                            {1715326200, "1715326200.0"},
                                                            {1715326200.25, "1715326200.25"},
                                                            {0, "0.0"},
                                                            {-86400, "-86400.0"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(tavrinox::remindAtText(value), text);
        EXPECT_EQ(std::stod(text), value);
    }
}

TEST(RemindersDecoding, StoredKeysGiveTheReminderOrItsDefaults) {
    const std::string window =
        R"({"id":7,"number":41943047,"bundleId":"org.gnome.gedit","bounds":[[10,20],[300,200]],)"
        R"("name":"Text Editor","title":"notes.txt","document":"/home/u/notes.txt"})";
    const std::string tabs = R"([{"index":0,"focused":false,"url":"https://a.example/","title":"A"},)"
                             R"({"index":-1,"focused":true,"url":"https://b.example/","title":""}])";
    struct Case {
        const char* name;
        mnemix::TaggedMoment::DataMap data;
        bool window;
        std::size_t tabs;
        double remindAt;
        std::string notes;
    };
    const std::vector<Case> cases{
        {"all keys",
         {{"window", window}, {"browserTabs", tabs}, {"remindAt", "1715326200.0"}, {"notes", "call back"}},
         true,
         2,
         1715326200,
         "call back"},
        {"a window key missing",
         {{"window", R"({"id":7,"number":1})"}, {"remindAt", "5.5"}},
         false,
         0,
         5.5,
         ""},
        {"a tab without focused",
         {{"browserTabs",
           R"([{"index":0,"focused":true,"url":"u","title":"t"},{"index":1,"url":"v","title":""}])"}},
         false,
         0,
         0,
         ""},
        {"a tab with a text index",
         {{"browserTabs", R"([{"index":"0","focused":true,"url":"u","title":"t"}])"}},
         false,
         0,
         0,
         ""},
        {"no JSON", {{"window", "{"}, {"browserTabs", "["}}, false, 0, 0, ""},
        {"a leading blank", {{"remindAt", " 123"}}, false, 0, 0, ""},
        {"a letter after the number", {{"remindAt", "123x"}}, false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        mnemix::TaggedMoment moment(Date::fromTimeIntervalSince1970(1000), "tag:reminder", std::nullopt,
                                    c.data, 9);
        const auto r = Reminder::fromMoment(moment);
        EXPECT_EQ(r.window.has_value(), c.window) << c.name;
        EXPECT_EQ(r.browserTabs.size(), c.tabs) << c.name;
        EXPECT_EQ(r.remindAt.timeIntervalSince1970(), c.remindAt) << c.name;
        EXPECT_EQ(r.notes, c.notes) << c.name;
        EXPECT_EQ(r.id, 9) << c.name;
        EXPECT_EQ(r.snapshot.date.timeIntervalSince1970(), 1000) << c.name;
    }
    mnemix::TaggedMoment full(Date::fromTimeIntervalSince1970(1000), "tag:reminder", std::nullopt,
                              cases[0].data, 9);
    const auto r = Reminder::fromMoment(full);
    EXPECT_EQ(r.window->bounds, QRectF(10, 20, 300, 200));
    EXPECT_EQ(r.window->number, 41943047);
    ASSERT_TRUE(r.focusedTab());
    EXPECT_EQ(r.focusedTab()->url, "https://b.example/");
    EXPECT_EQ(r.focusedTab()->index, -1);
    // The stored forms read back to the same records.
    EXPECT_EQ(tavrinox::ReminderWindow::fromJSON(r.window->toJSON()), r.window);
    // No data at all: no window, no tabs, due at 1970.
    const auto bare =
        Reminder::fromMoment(mnemix::TaggedMoment(Date::fromTimeIntervalSince1970(3), "tag:reminder"));
    EXPECT_FALSE(bare.window);
    EXPECT_EQ(bare.remindAt.timeIntervalSince1970(), 0);
    EXPECT_EQ(bare.snapshot.screenFrames.size(), 1u);
}

TEST(ReminderPrefill, WindowRectangleOnItsScreen) {
    struct Case {
        const char* name;
        std::optional<QRectF> window;
        std::size_t screen;
        std::vector<QRectF> screens, metaScreens;
        QRectF expected;
    };
    const std::vector<QRectF> one{{0, 0, 1440, 900}};
    // A second screen left of the main one, lower down: B reaches to x -1280.
    const std::vector<QRectF> two{{0, 0, 1440, 900}, {-1280, 100, 1280, 1024}};
    const std::vector<Case> cases{
        {"one screen", QRectF(100, 50, 400, 300), 0, one, one, {100, 550, 400, 300}},
        {"the main screen beside one at a negative origin",
         QRectF(100, 50, 400, 300),
         0,
         two,
         two,
         {100 - 1280, 550, 400, 300}},
        {"on the left screen", QRectF(-1200, 200, 400, 300), 1, two, two, {-1200, 624, 400, 300}},
        {"no bounds", std::nullopt, 0, one, one, one[0]},
        {"an index past the frame's screens", QRectF(100, 50, 400, 300), 1, two, one, two[1]},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavrinox::prefillCropRect(c.window, c.screen, c.screens, c.metaScreens), c.expected)
            << c.name;
}

TEST(ReminderPrefill, SourceIsTheWindowCameFromElseTheFirstFocusedOnScreenWindowWithItsVisits) {
    auto window = [](std::int64_t id, bool focus, std::optional<bool> onscreen) {
        nlohmann::json j{{"id", id},
                         {"firstSeenAt", 0.0},
                         {"lastSeenAt", 0.0},
                         {"number", id * 10},
                         {"bundleIdentifier", "b"},
                         {"localizedName", "App"},
                         {"focus", focus},
                         {"bounds", {{100, 50}, {400, 300}}}};
        if (onscreen) j["isOnscreen"] = *onscreen;
        return j;
    };
    auto visit = [](std::int64_t id, std::optional<std::int64_t> appWindow, std::optional<std::int64_t> index,
                    bool focus) {
        nlohmann::json j{{"id", id},         {"createdAt", 0.0}, {"webSessionId", 1},
                         {"tabId", id},      {"webURLId", id},   {"title", "T" + std::to_string(id)},
                         {"hasFocus", focus}};
        if (appWindow) j["applicationWindowId"] = *appWindow;
        if (index) j["index"] = *index;
        return j;
    };
    mnemix::FrameMeta meta;
    meta.time = 600 * 1'700'000'000LL;
    meta.screens = {{0, 0, 1440, 900}};
    meta.windows = {window(1, true, false), window(2, false, true), window(3, true, std::nullopt),
                    window(4, true, true), window(5, true, true)};
    meta.visits = {visit(10, 4, 0, false), visit(11, 5, 0, true), visit(12, std::nullopt, 1, true),
                   visit(13, 4, std::nullopt, true)};
    QImage frame(1440, 900, QImage::Format_RGB32);
    const auto address = [](const mnemix::WebURLVisit& v) {
        return "https://" + std::to_string(v.webURLId) + "/";
    };
    const auto r = tavrinox::prefilledReminder(frame, meta, 0, meta.screens, address);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->window->id, 4);
    EXPECT_EQ(r->window->number, 40);
    ASSERT_EQ(r->browserTabs.size(), 2u);
    EXPECT_EQ(r->browserTabs[0], (tavrinox::ReminderBrowserTab{0, false, "https://10/", "T10"}));
    EXPECT_EQ(r->browserTabs[1], (tavrinox::ReminderBrowserTab{-1, true, "https://13/", "T13"}));
    EXPECT_EQ(r->snapshot.cropRect, QRectF(100, 550, 400, 300));
    EXPECT_EQ(r->snapshot.date.timeIntervalSince1970(), 1'700'000'000);
    EXPECT_FALSE(r->snapshot.image.isNull());

    // The window the user came from, by its number, though not focused;
    // one off screen is not taken.
    EXPECT_EQ(tavrinox::prefilledReminder(frame, meta, 0, meta.screens, address, 20)->window->id, 2);
    EXPECT_EQ(tavrinox::prefilledReminder(frame, meta, 0, meta.screens, address, 10)->window->id, 4);

    EXPECT_FALSE(tavrinox::prefilledReminder(std::nullopt, meta, 0, meta.screens, address));
    meta.windows = {window(1, true, false), window(2, false, true)};
    EXPECT_FALSE(tavrinox::prefilledReminder(frame, meta, 0, meta.screens, address));
}

// Without a link nothing is stored and the caller hears why, on main.
TEST(RemindersSave, WithoutARecorderLinkTheCallerIsTold) {
    RemindersViewModel model(at(1'700'000'000));
    Reminder reminder;
    reminder.window = tavrinox::ReminderWindow{1, 2, "b", {}, "App", "T", ""};
    reminder.snapshot.image = QImage(4, 4, QImage::Format_RGB32);
    model.setReminder(reminder);
    std::optional<std::string> error;
    bool called = false;
    model.saveReminder([&](std::optional<std::string> e) {
        called = true;
        error = e;
    });
    // Handed over later, never inside the call.
    EXPECT_FALSE(called);
    ASSERT_TRUE(testsupport::spinUntil([&] { return called; }, testsupport::hangGuard));
    EXPECT_EQ(error, RemindersViewModel::notConnectedError);

    // Nothing to store: no frame.
    model.setReminder(Reminder{});
    called = false;
    model.saveReminder([&](std::optional<std::string> e) {
        called = true;
        error = e;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return called; }, testsupport::hangGuard));
    EXPECT_TRUE(error);
}

TEST(ReminderIdentifiers, TheIdIsTheLastPartAfterAColon) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"reminder:42", 42},
        {"reminder:-3", -3},
        {"reminder:42:", 42},
        {"other:7", 7},
        {"42", 42},
        {"reminder:", std::nullopt},
        {"reminder:abc", std::nullopt},
        {"reminder:12a", std::nullopt},
        {"reminder: 12", std::nullopt},
        {"", std::nullopt},
        {"reminder:99999999999999999999", std::nullopt}};
    for (const auto& [identifier, id] : cases)
        EXPECT_EQ(tavrinox::RemindersController::momentID(identifier), id) << identifier;
    EXPECT_EQ(tavrinox::RemindersController::notificationIdentifier(42), "reminder:42");
}
