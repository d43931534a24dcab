#include "reminders/RemindersViewModel.h"

#include <QDate>
#include <QDateTime>
#include <QThreadPool>
#include <QtGlobal>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "browserlink/BrowserHelpers.h"
#include "common/MainThread.h"
#include "common/PoolTask.h"
#include "config/AppConfig.h"
#include "db/ApplicationWindowDB.h"
#include "history/ActiveWindow.h"
#include "monitor/ActivityQueries.h"
#include "monitor/SystemMonitor.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/XPCManager.h"
#include "reminders/ReminderTime.h"
#include "reminders/RemindersController.h"
#include "tags/CropData.h"

namespace tavrinox {

using mnemix::Date;

nlohmann::json ReminderWindow::toJSON() const {
    return {{"id", id},     {"number", number}, {"bundleId", bundleId}, {"bounds", mnemix::rectJSON(bounds)},
            {"name", name}, {"title", title},   {"document", document}};
}

std::optional<ReminderWindow> ReminderWindow::fromJSON(const nlohmann::json& json) {
    try {
        ReminderWindow w;
        w.id = json.at("id").get<std::int64_t>();
        w.number = json.at("number").get<std::int64_t>();
        w.bundleId = json.at("bundleId").get<std::string>();
        const auto bounds = mnemix::rectFromJSON(json.at("bounds"));
        if (!bounds) return std::nullopt;
        w.bounds = *bounds;
        w.name = json.at("name").get<std::string>();
        w.title = json.at("title").get<std::string>();
        w.document = json.at("document").get<std::string>();
        return w;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<ReminderWindow> ReminderWindow::fromActiveWindow(const mnemix::ActiveWindow* window) {
    if (!window) return std::nullopt;
    return ReminderWindow{window->id,
                          window->number,
                          window->bundleIdentifier,
                          window->bounds.value_or(QRectF()),
                          window->localizedName,
                          window->title.value_or(""),
                          window->document.value_or("")};
}

nlohmann::json ReminderBrowserTab::toJSON() const {
    return {{"index", index}, {"focused", focused}, {"url", url}, {"title", title}};
}

std::vector<ReminderBrowserTab> ReminderBrowserTab::listFromJSON(const nlohmann::json& json) {
    std::vector<ReminderBrowserTab> tabs;
    if (!json.is_array()) return {};
    try {
        for (const auto& element : json) {
            const auto& index = element.at("index");
            const auto& focused = element.at("focused");
            if (!index.is_number_integer() || !focused.is_boolean()) return {};
            tabs.push_back({index.get<std::int64_t>(), focused.get<bool>(),
                            element.at("url").get<std::string>(), element.at("title").get<std::string>()});
        }
    } catch (const nlohmann::json::exception&) {
        return {};
    }
    return tabs;
}

ReminderSnapshot ReminderSnapshot::empty() {
    ReminderSnapshot snapshot;
    snapshot.date = Date::fromTimeIntervalSince1970(0);
    return snapshot;
}

QImage ReminderSnapshot::croppedImage() const {
    if (image.isNull()) return {};
    CropData crop;
    crop.frame = image;
    crop.setRect(cropRect);
    crop.setScreens(screenFrames);
    crop.setScreen(screenIndex);
    return crop.croppedImage();
}

const ReminderBrowserTab* Reminder::focusedTab() const {
    const auto found = std::find_if(browserTabs.begin(), browserTabs.end(),
                                    [](const ReminderBrowserTab& t) { return t.focused; });
    return found == browserTabs.end() ? nullptr : &*found;
}

Reminder Reminder::fromMoment(const mnemix::TaggedMoment& moment) {
    Reminder r;
    const auto text = [&](const char* key) -> std::optional<std::string> {
        if (!moment.data) return std::nullopt;
        const auto found = moment.data->find(key);
        if (found == moment.data->end()) return std::nullopt;
        return found->second;
    };
    if (auto window = text("window")) {
        const auto json = nlohmann::json::parse(*window, nullptr, false);
        if (!json.is_discarded()) r.window = ReminderWindow::fromJSON(json);
    }
    if (auto tabs = text("browserTabs")) {
        const auto json = nlohmann::json::parse(*tabs, nullptr, false);
        if (!json.is_discarded()) r.browserTabs = ReminderBrowserTab::listFromJSON(json);
    }
    r.snapshot.date = moment.date;
    r.snapshot.screenIndex = momentScreen(moment);
    r.snapshot.screenFrames = momentScreens(moment);
    r.snapshot.cropRect = momentCropRect(moment);
    r.id = moment.id;
    r.notes = text("notes").value_or("");
    r.remindAt = momentRemindAt(moment).value_or(Date::fromTimeIntervalSince1970(0));
    return r;
}

std::string reminderDueText(std::optional<qint64> days) {
    if (!days) return "--";
    const qint64 n = *days;
    if (n < -1) return "Due " + std::to_string(-n) + " days ago";
    if (n == -1) return "Due yesterday";
    if (n == 0) return "Due today";
    if (n == 1) return "Due tomorrow";
    if (n == 2) return "Due the day after tomorrow";
    return "Due in " + std::to_string(n) + " days";
}

std::vector<mnemix::TaggedMoment> storedTaggedMoments() {
    std::vector<mnemix::TaggedMoment> out;
    auto pool = mnemix::SystemMonitor::shared().db();
    if (!pool) return out;
    try {
        for (auto& row : mnemix::ActivityQueries(pool).getTaggedMoments())
            out.emplace_back(row.date, row.type, std::nullopt, row.data, row.id);
    } catch (const std::exception& error) {
        qWarning("reminders: the tagged moments cannot be read: %s", error.what());
    }
    return out;
}

std::optional<mnemix::TaggedMoment> storedTaggedMoment(std::int64_t id) {
    auto pool = mnemix::SystemMonitor::shared().db();
    if (!pool) return std::nullopt;
    try {
        auto row = mnemix::ActivityQueries(pool).getTaggedMoment(id);
        if (!row) return std::nullopt;
        return mnemix::TaggedMoment(row->date, row->type, std::nullopt, row->data, row->id);
    } catch (const std::exception& error) {
        qWarning("reminders: tagged moment %lld cannot be read: %s", static_cast<long long>(id),
                 error.what());
        return std::nullopt;
    }
}

namespace {

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

void fillReminderServices(RemindersServices& s) {
    if (!s.recorder) s.recorder = [] { return theXPCManager().recorderCommunicator(); };
    if (!s.taggedMoments) s.taggedMoments = storedTaggedMoments;
    if (!s.taggedMoment) s.taggedMoment = storedTaggedMoment;
    if (!s.now) s.now = [] { return Date::now(); };
    if (!s.reschedule)
        s.reschedule = [](std::int64_t id, Date at, std::function<void(std::optional<std::string>)> done) {
            RemindersController::shared().reschedule(id, at, std::move(done));
        };
    if (!s.keepReminderSourceWindow)
        s.keepReminderSourceWindow = [] { return AppConfig::shared().keepReminderSourceWindow(); };
    if (!s.frameImage)
        s.frameImage = [](Date date, std::function<void(QImage)> done) {
            RemindersController::shared().frameImage(date, std::move(done));
        };
}

}  // namespace

// Replies that come after the model is gone do nothing.
struct RemindersViewModel::Alive {
    RemindersViewModel* model;
};

RemindersViewModel::RemindersViewModel(RemindersServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), alive_(std::make_shared<Alive>(Alive{this})) {
    fillReminderServices(services_);
    const Date tomorrow = services_.now().addingTimeInterval(86'400);
    reminder_.remindAt = tomorrow;
    reminderDate_ = Date::fromTimeIntervalSince1970(startOfLocalDay(tomorrow.timeIntervalSince1970()));
    closeReminderSourceWindow_ = !services_.keepReminderSourceWindow();
}

RemindersViewModel::~RemindersViewModel() {
    alive_->model = nullptr;
}

void RemindersViewModel::setReminder(Reminder reminder) {
    reminder_ = std::move(reminder);
    emit reminderChanged();
}

void RemindersViewModel::setSelectedAction(Action action) {
    if (action == selectedAction_) return;
    selectedAction_ = action;
    emit selectedActionChanged();
}

void RemindersViewModel::setReminderDate(Date date) {
    reminderDate_ = date;
    emit reminderTimeChanged();
}

void RemindersViewModel::setReminderHour(int hour) {
    reminderHour_ = hour;
    emit reminderTimeChanged();
}

void RemindersViewModel::setReminderMinute(int minute) {
    reminderMinute_ = minute;
    emit reminderTimeChanged();
}

void RemindersViewModel::setCloseReminderSourceWindow(bool close) {
    closeReminderSourceWindow_ = close;
    AppConfig::shared().setKeepReminderSourceWindow(!close);
    emit closeReminderSourceWindowChanged();
}

void RemindersViewModel::setShowAllReminders(bool all) {
    if (all == showAllReminders_) return;
    showAllReminders_ = all;
    emit showAllRemindersChanged();
}

void RemindersViewModel::setNotes(std::string notes) {
    reminder_.notes = std::move(notes);
}

double RemindersViewModel::reminderTimestamp() const {
    return reminderDate_.timeIntervalSince1970() + reminderHour_ * 3600.0 + reminderMinute_ * 60.0;
}

void RemindersViewModel::setReminderTimestamp(double seconds) {
    // Hours and minutes are ints: a time they cannot hold leaves the fields.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e15) return;
    const double day = startOfLocalDay(seconds);
    const double hours = std::trunc((seconds - day) / 3600.0);
    const double minutes = std::trunc((seconds - day - hours * 3600.0) / 60.0);
    reminderDate_ = Date::fromTimeIntervalSince1970(day);
    reminderHour_ = static_cast<int>(hours);
    reminderMinute_ = static_cast<int>(minutes);
    emit reminderTimeChanged();
}

std::vector<ReminderGroup> RemindersViewModel::groupedReminders(bool includeFuture) const {
    std::map<double, std::vector<Reminder>> byDay;
    for (const auto& r : reminders_) byDay[startOfLocalDay(r.remindAt.timeIntervalSince1970())].push_back(r);
    const double today = startOfLocalDay(services_.now().timeIntervalSince1970());
    std::vector<ReminderGroup> groups;
    for (auto& [day, reminders] : byDay) {
        const auto n = localDaysBetween(today, day);
        if (!includeFuture && n && *n >= 1) continue;
        groups.push_back({reminderDueText(n), std::move(reminders)});
    }
    return groups;
}

void RemindersViewModel::sendMoment(const mnemix::TaggedMoment& moment,
                                    std::function<void(std::optional<std::string>)> done) {
    auto finish = [alive = alive_, done = std::move(done)](std::optional<std::string> error) {
        // Never waits for main: the answer may come on main itself.
        mnemix::runOnMain([alive, done, error] {
            if (error) qWarning("reminders: the reminder was not stored: %s", error->c_str());
            if (done) done(error);
        });
    };
    auto recorder = services_.recorder();
    if (!recorder) return finish(notConnectedError);
    nlohmann::json json;
    to_json(json, moment);
    recorder->saveTaggedMoment(json, [finish](bool ok, RequestError error) {
        if (error) return finish(*error);
        if (!ok) return finish(std::string("the recorder did not store the reminder"));
        finish(std::nullopt);
    });
}

void RemindersViewModel::saveReminder(std::function<void(std::optional<std::string>)> done) {
    reminder_.remindAt = Date::fromTimeIntervalSince1970(reminderTimestamp());
    if (reminder_.id) return reschedule(*reminder_.id, reminder_.remindAt, std::move(done));
    const auto fail = [&done](std::string why) {
        mnemix::runOnMain([done, why] {
            if (done) done(why);
        });
    };
    if (!reminder_.window || reminder_.snapshot.image.isNull())
        return fail("There is no window or frame to remind of.");
    std::string windowText, tabsText;
    try {
        windowText = reminder_.window->toJSON().dump();
        auto tabs = nlohmann::json::array();
        for (const auto& tab : reminder_.browserTabs) tabs.push_back(tab.toJSON());
        tabsText = tabs.dump();
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string("The reminder cannot be encoded: ") + e.what());
    }
    const auto* tab = reminder_.focusedTab();
    CropData crop;
    crop.date = reminder_.snapshot.date;
    crop.setTitle(tab ? tab->title : reminder_.window->title);
    crop.setDocument(reminder_.window->document);
    crop.setUrl(tab ? tab->url : std::string());
    crop.frame = reminder_.snapshot.image;
    crop.setRect(reminder_.snapshot.cropRect);
    crop.setScreen(reminder_.snapshot.screenIndex);
    crop.setScreens(reminder_.snapshot.screenFrames);
    crop.setData({{"remindAt", remindAtText(reminder_.remindAt.timeIntervalSince1970())},
                  {"window", windowText},
                  {"browserTabs", tabsText}});
    crop.setNotes(trimmed(reminder_.notes));
    sendMoment(mnemix::TaggedMoment(crop.date, reminderMomentType, std::nullopt, crop.info()),
               std::move(done));
}

void RemindersViewModel::saveEdits(std::function<void(std::optional<std::string>)> done) {
    reminder_.remindAt = Date::fromTimeIntervalSince1970(reminderTimestamp());
    auto moment = reminder_.id ? services_.taggedMoment(*reminder_.id) : std::nullopt;
    if (!moment) {
        mnemix::runOnMain([done] {
            if (done) done(std::string("The reminder is no longer stored."));
        });
        return;
    }
    auto& data = moment->data ? *moment->data : moment->data.emplace();
    data["remindAt"] = remindAtText(reminder_.remindAt.timeIntervalSince1970());
    const std::string notes = trimmed(reminder_.notes);
    if (notes.empty())
        data.erase("notes");
    else
        data["notes"] = notes;
    sendMoment(*moment, std::move(done));
}

void RemindersViewModel::reschedule(std::int64_t momentID, Date remindAt,
                                    std::function<void(std::optional<std::string>)> done) {
    services_.reschedule(momentID, remindAt, std::move(done));
}

void RemindersViewModel::edit(const Reminder& reminder) {
    setSelectedAction(Action::reminder);
    setReminder(reminder);
    setReminderTimestamp(reminder.remindAt.timeIntervalSince1970());
}

void RemindersViewModel::remove(std::function<void()> done) {
    if (!reminder_.id) return;
    mnemix::startInPool(*QThreadPool::globalInstance(),
                        [id = *reminder_.id, services = services_, done = std::move(done)] {
                            auto moment = services.taggedMoment(id);
                            if (!moment) return;
                            auto recorder = services.recorder();
                            if (!recorder) return;
                            nlohmann::json json;
                            to_json(json, *moment);
                            recorder->deleteTaggedMoment(json, [done](bool, RequestError) {
                                mnemix::runOnMain([done] {
                                    if (done) done();
                                });
                            });
                        });
}

void RemindersViewModel::reopen() {
    if (reminder_.browserTabs.empty() || !reminder_.window) return;
    std::vector<std::string> urls;
    for (const auto& tab : reminder_.browserTabs) urls.push_back(tab.url);
    BrowserHelpers::openBrowserWindow(reminder_.window->bundleId, urls);
}

void RemindersViewModel::reload() {
    mnemix::startInPool(*QThreadPool::globalInstance(), [alive = alive_, read = services_.taggedMoments] {
        std::vector<Reminder> reminders;
        for (const auto& moment : read())
            if (moment.type == reminderMomentType) reminders.push_back(Reminder::fromMoment(moment));
        std::stable_sort(reminders.begin(), reminders.end(),
                         [](const Reminder& a, const Reminder& b) { return a.remindAt < b.remindAt; });
        mnemix::runOnMain([alive, reminders = std::move(reminders)]() mutable {
            if (!alive->model) return;
            alive->model->reminders_ = std::move(reminders);
            emit alive->model->remindersChanged();
        });
    });
}

void RemindersViewModel::loadSnapshotImage() {
    if (!reminder_.snapshot.image.isNull() || !services_.frameImage) return;
    const Date date = reminder_.snapshot.date;
    services_.frameImage(date, [alive = alive_, date](QImage image) {
        if (image.isNull()) return;
        mnemix::runOnMain([alive, date, image] {
            auto* model = alive->model;
            if (!model || model->reminder_.snapshot.date != date || !model->reminder_.snapshot.image.isNull())
                return;
            model->reminder_.snapshot.image = image;
            emit model->reminderChanged();
        });
    });
}

void RemindersViewModel::frameImage(Date date, std::function<void(QImage)> done) {
    if (!services_.frameImage) return;
    services_.frameImage(date, [alive = alive_, done = std::move(done)](QImage image) {
        mnemix::runOnMain([alive, done, image] {
            if (alive->model) done(image);
        });
    });
}

}  // namespace tavrinox
