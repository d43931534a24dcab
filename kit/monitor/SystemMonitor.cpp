#include "monitor/SystemMonitor.h"

#include <QTimeZone>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/Debouncer.h"
#include "common/EventThrottler.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "common/MediaTime.h"
#include "common/Stats.h"
#include "db/AsyncWrites.h"
#include "db/DBStorage.h"
#include "db/FocusedWindow.h"
#include "db/TZInfo.h"
#include "db/WebSession.h"
#include "platform/session/SessionWatchers.h"
#include "sql/Row.h"

namespace mnemix {

namespace N = SystemNotificationName;

const char* notificationName(platform::SessionEventKind kind) {
    using K = platform::SessionEventKind;
    switch (kind) {
        case K::willSleep:
            return N::willSleep;
        case K::didWake:
            return N::didWake;
        case K::screensDidSleep:
            return N::screensDidSleep;
        case K::screensDidWake:
            return N::screensDidWake;
        case K::screenLocked:
            return N::screenIsLocked;
        case K::screenUnlocked:
            return N::screenIsUnlocked;
        case K::screenSaverStarted:
            return N::screensaverDidStart;
        case K::screenSaverStopped:
            return N::screensaverDidStop;
        case K::sessionBecameActive:
            return N::sessionDidBecomeActive;
        case K::sessionResignedActive:
            return N::sessionDidResignActive;
    }
    return "";
}

std::optional<InputEvent> inputEventFrom(const platform::RawInputEvent& raw) {
    using Kind = platform::RawInputEvent::Kind;
    InputEvent event;
    event.timestamp = InputEvent::timestampFromServerTime(raw.serverTime);
    // X modifiers as the Mac names them: Command is Ctrl, Option is Alt,
    // Control is the Super/Meta key.
    if (raw.modifierMask & 0x01) event.modifierFlags |= ModifierFlags::shift;
    if (raw.modifierMask & 0x02) event.modifierFlags |= ModifierFlags::capsLock;
    if (raw.modifierMask & 0x04) event.modifierFlags |= ModifierFlags::command;
    if (raw.modifierMask & 0x08) event.modifierFlags |= ModifierFlags::option;
    if (raw.modifierMask & 0x40) event.modifierFlags |= ModifierFlags::control;
    switch (raw.kind) {
        case Kind::keyPress:
            event.type = {EventType::keyDown};
            return event;
        case Kind::keyRelease:
            event.type = {EventType::keyUp};
            return event;
        case Kind::modifierPress:
        case Kind::modifierRelease:
            event.type = {EventType::flagsChanged};
            return event;
        case Kind::buttonPress:
        case Kind::buttonRelease:
            break;
    }
    const bool press = raw.kind == Kind::buttonPress;
    event.location = QPointF(raw.x, raw.y);
    event.buttonNumber = raw.button - 1;
    event.clickCount = 1;
    switch (raw.button) {
        case 1:
            event.type = {press ? EventType::leftMouseDown : EventType::leftMouseUp};
            return event;
        case 3:
            event.type = {press ? EventType::rightMouseDown : EventType::rightMouseUp};
            return event;
        case 4:
        case 5:
        case 6:
        case 7:
            if (!press) return std::nullopt;
            event.type = {EventType::scrollWheel};
            event.clickCount = 0;
            event.buttonNumber = 0;
            if (raw.button == 4) event.deltaY = 1;
            if (raw.button == 5) event.deltaY = -1;
            if (raw.button == 6) event.deltaX = 1;
            if (raw.button == 7) event.deltaX = -1;
            return event;
        default:
            event.type = {press ? EventType::otherMouseDown : EventType::otherMouseUp};
            return event;
    }
}

namespace {

// The 28 monitored types; moves and drags are left out.
bool isMonitored(std::uint32_t type) {
    if (type >= 64) return false;
    constexpr std::uint64_t mask = [] {
        std::uint64_t m = 0;
        for (int t : {1,  2,  3,  4,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                      18, 19, 20, 22, 23, 24, 25, 26, 29, 30, 31, 32, 34, 37})
            m |= std::uint64_t(1) << t;
        return m;
    }();
    return (mask >> type) & 1;
}

bool isAppNotification(const std::string& name) {
    return name == N::willLaunchApplication || name == N::didLaunchApplication ||
           name == N::didTerminateApplication || name == N::didHideApplication ||
           name == N::didUnhideApplication || name == N::didActivateApplication ||
           name == N::didDeactivateApplication;
}

bool requestsDelayedGrab(const std::string& name) {
    return name == N::screensDidWake || name == N::didChangeScreenParameters ||
           name == N::didHideApplication || name == N::didUnhideApplication ||
           name == N::didActivateApplication;
}

std::string errorText(const std::exception& e) {
    return e.what();
}

}  // namespace

SystemMonitor::SystemMonitor(SystemMonitorServices services) : services_(std::move(services)) {}

SystemMonitor::~SystemMonitor() {
    // Drop the sources before the queue drains, so nothing new is queued.
    sessionSources_.clear();
    notificationSources_.reset();
    globalEventMonitor_.reset();
}

std::shared_ptr<sql::DatabasePool> SystemMonitor::db() const {
    std::lock_guard lock(poolMutex_);
    return db_;
}

std::shared_ptr<sql::DatabasePool> SystemMonitor::extrasDb() const {
    std::lock_guard lock(poolMutex_);
    return extrasDb_;
}

void SystemMonitor::setExtrasDb(std::shared_ptr<sql::DatabasePool> pool) {
    std::lock_guard lock(poolMutex_);
    extrasDb_ = std::move(pool);
}

void SystemMonitor::openRO(const std::filesystem::path& url) {
    auto pool = DBStorage::open(url, true);
    if (!pool) throw SystemMonitorError("cannot open DB");
    std::lock_guard lock(poolMutex_);
    db_ = std::move(pool);
}

std::optional<Date> SystemMonitor::lastHeartbeat() const {
    auto pool = db();
    if (!pool) return std::nullopt;
    try {
        return pool->read([](sql::Database& db) {
            return sql::fetchValue<Date>(db, "select aliveAt from ApplicationMonitorHeartbeat where id = 1");
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool SystemMonitor::recordScreen() const {
    const bool permission =
        services_.hasScreenRecordingPermission && services_.hasScreenRecordingPermission();
    return permission && sessionActive_ && screenActive_ && !screenLocked_ && !screenSaver_;
}

std::string SystemMonitor::recordScreenDebug() const {
    if (recordScreen()) return "recordScreen=true";
    std::vector<const char*> reasons;
    if (!(services_.hasScreenRecordingPermission && services_.hasScreenRecordingPermission()))
        reasons.push_back("!hasScreenRecordingPermission");
    if (!sessionActive_) reasons.push_back("!sessionActive");
    if (!screenActive_) reasons.push_back("!screenActive");
    if (screenLocked_) reasons.push_back("screenLocked");
    if (screenSaver_) reasons.push_back("screenSaver");
    std::string text = "recordScreen=false (";
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        if (i) text += ", ";
        text += reasons[i];
    }
    return text + ")";
}

void SystemMonitor::log(const std::string& message) {
    if (logfile_) {
        const std::string line =
            CMTime::withSeconds(Date::now().timeIntervalSince1970(), 600).asDate() + " " + message + "\n";
        std::fwrite(line.data(), 1, line.size(), logfile_.get());
        std::fflush(logfile_.get());
    }
    std::cout << message << std::endl;
}

void SystemMonitor::openLog() {
    if (!outputPath_) return;
    const std::filesystem::path path = std::filesystem::path(*outputPath_) / "systemmonitor.log";
    std::error_code ec;
    // Appended to across runs; a size cap keeps it from growing forever.
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > logRotationSize) {
        std::filesystem::rename(path, std::filesystem::path(*outputPath_) / "systemmonitor.log.1", ec);
    }
    logfile_.reset(std::fopen(path.c_str(), "ab"));
}

void SystemMonitor::closeLostWebVisits() {
    auto pool = db();
    try {
        WebSession::closeOutUnendedVisits(*pool);
    } catch (const std::exception& e) {
        // Visits left open are closed by the next start.
        std::cout << "closing lost web visits failed: " << e.what() << std::endl;
    }
}

void SystemMonitor::recordTimeZone() {
    auto pool = db();
    if (!pool) return;
    const QTimeZone zone = QTimeZone::systemTimeZone();
    AsyncWrites::shared().write(pool, [zone](sql::Database& db) { TZInfo::record(db, zone); });
}

void SystemMonitor::start(std::shared_ptr<sql::DatabasePool> db, const std::string& outputPath) {
    assertMainThread();
    if (started_) return;
    started_ = true;
    outputPath_ = outputPath;
    {
        std::lock_guard lock(poolMutex_);
        db_ = db;
    }
    if (db) closeLostWebVisits();
    if (services_.startApplicationMonitor) services_.startApplicationMonitor();
    startGlobalEventMonitor();
    if (db && services_.startLocationTracker) services_.startLocationTracker(*db);
    if (db && services_.loadLastScreenSetup) {
        try {
            services_.loadLastScreenSetup(*db);
        } catch (const std::exception& e) {
            qCInfo(OSLog::recorder(), "start error %s", errorText(e).c_str());
        }
    }
    if (db && services_.focusData) {
        const auto focus = services_.focusData();
        try {
            db->write([&](sql::Database& db) { FocusedWindowState::shared().update(db, focus); });
        } catch (const std::exception&) {
        }
    }
    recordTimeZone();
    if (db && services_.storeScreenSetupIfChanged) services_.storeScreenSetupIfChanged(*db);
    if (services_.startWindowMonitor) services_.startWindowMonitor();
    if (services_.subscribeWindowMonitor)
        services_.subscribeWindowMonitor(
            [this] { windowMonitorDidChange(); },
            [this](std::optional<std::uint32_t> id) { broadcastFocusedWindow(id); });
    openLog();
    log("SystemMonitor started");
    observeSession();
}

void SystemMonitor::observeSession() {
    if (services_.makeSessionSources) {
        sessionSources_ = services_.makeSessionSources();
    } else {
        sessionSources_.push_back(std::make_unique<platform::LogindWatcher>("system"));
        sessionSources_.push_back(std::make_unique<platform::ScreenSaverWatcher>("session"));
    }
    // A recorder started on a locked screen, an inactive session or a
    // running screensaver must not see an open gate until the next change.
    for (auto& source : sessionSources_) {
        const platform::SessionSnapshot now = source->snapshot();
        if (now.locked) screenLocked_ = *now.locked;
        if (now.sessionActive) sessionActive_ = *now.sessionActive;
        if (now.screenSaverActive && *now.screenSaverActive) screenSaver_ = true;
        source->setHandler([this](const platform::SessionEvent& event) {
            notificationCenter(Notification{notificationName(event.kind), std::nullopt}, event.description);
        });
    }
    if (services_.observeNotifications)
        notificationSources_ =
            services_.observeNotifications([this](const Notification& n) { notificationCenter(n); });
}

void SystemMonitor::stop() {
    stopGlobalEventMonitor();
    for (auto& source : sessionSources_) source->setHandler({});
    sessionSources_.clear();
    notificationSources_.reset();
    log("SystemMonitor stopped");
    logfile_.reset();
    started_ = false;
}

void SystemMonitor::notificationCenter(const Notification& notification, const std::string& description) {
    const std::string& name = notification.name;
    Stats::global()->count(Stats::Event::notificationCenter);
    systemEventStatistics_[name] += 1;
    if (auto pool = db(); pool && services_.storeSystemNotification)
        services_.storeSystemNotification(pool, name, description.empty() ? name : description);

    if (name == N::screenIsLocked) {
        screenLocked_ = true;
    } else if (name == N::screenIsUnlocked) {
        screenLocked_ = false;
        if (recordScreen()) checkFocusData();
    } else if (name == N::screensaverDidStart) {
        screenSaver_ = true;
    } else if (name == N::screensaverDidStop) {
        screenSaver_ = false;
        if (recordScreen()) checkFocusData();
    } else if (isAppNotification(name)) {
        if (services_.handleAppNotification) services_.handleAppNotification(notification);
    } else if (name == N::sessionDidBecomeActive) {
        sessionActive_ = true;
    } else if (name == N::sessionDidResignActive) {
        sessionActive_ = false;
    } else if (name == N::didChangeScreenParameters) {
        if (auto pool = db(); pool && services_.storeScreenSetupIfChanged)
            services_.storeScreenSetupIfChanged(*pool);
    } else if (name == N::systemTimeZoneDidChange) {
        recordTimeZone();
    } else if (name == N::screensDidWake) {
        screenActive_ = true;
    } else if (name == N::screensDidSleep) {
        screenActive_ = false;
    }

    if (requestsDelayedGrab(name)) requestGrab(0.1);
}

void SystemMonitor::requestGrab(double after) {
    if (auto delegate = systemMonitorDelegate.lock()) delegate->requestGrab(after);
}

void SystemMonitor::checkFocusData() {
    if (!services_.focusData) return;
    auto focus = services_.focusData();
    if (focus == oldFocusData_) return;
    oldFocusData_ = focus;
    if (auto pool = db()) {
        try {
            pool->write([&](sql::Database& db) { FocusedWindowState::shared().update(db, focus); });
        } catch (const std::exception&) {
        }
    }
    requestGrab(0);
}

void SystemMonitor::didUpdateLocation(const GeoPosition& location) {
    Stats::global()->count(Stats::Event::location);
    lastSavedLocation_ = location;
    if (auto pool = db()) Location::insert(std::move(pool), location);
}

Debouncer& SystemMonitor::screenShotDebouncer() {
    if (!screenShotDebouncer_)
        screenShotDebouncer_ = std::make_unique<Debouncer>(
            0.15, [this] { checkFocusData(); }, services_.timers);
    return *screenShotDebouncer_;
}

void SystemMonitor::windowMonitorDidChange() {
    screenShotDebouncer().call();
}

void SystemMonitor::sendMessage(const std::string& event, const std::optional<std::string>& json) {
    if (services_.sendExtensionMessage) services_.sendExtensionMessage("system", event, json);
}

namespace {
std::optional<std::string> encode(const nlohmann::json& payload) {
    try {
        return payload.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}
}  // namespace

void SystemMonitor::broadcastFocusedWindow(std::optional<std::uint32_t> windowId) {
    if (!windowId || !services_.visibleCGWindows) return;
    for (const platform::CGWindow& window : services_.visibleCGWindows()) {
        if (window.id() != *windowId) continue;
        nlohmann::json payload = {
            {"timestamp", Date::now().timeIntervalSince1970()},
            {"id", *windowId},
            {"pid", window.pid()},
        };
        if (auto title = window.title()) payload["title"] = title->toStdString();
        if (auto owner = window.ownerName()) payload["appName"] = owner->toStdString();
        sendMessage("focusedWindowChanged", encode(payload));
        return;
    }
}

void SystemMonitor::startGlobalEventMonitor() {
    eventThrottler_ = std::make_unique<EventThrottler>(services_.timers);
    eventThrottler_->setHandler([this](double) { requestGrab(0); });
    if (!services_.watchInput) return;
    auto source = std::make_unique<platform::InputEventSource>([this](const platform::RawInputEvent& raw) {
        if (auto event = inputEventFrom(raw)) handleGlobalEvent(*event);
    });
    // Without a display or XInput 2 no events arrive, as when input may not
    // be monitored.
    if (source->isWatching()) globalEventMonitor_ = std::move(source);
}

void SystemMonitor::stopGlobalEventMonitor() {
    eventThrottler_.reset();
    globalEventMonitor_.reset();
}

void SystemMonitor::handleGlobalEvent(const InputEvent& event) {
    if (!isMonitored(event.type.rawValue)) return;
    Stats::global()->count(Stats::Event::hid);
    if (eventThrottler_) eventThrottler_->handleChange(0.5, 0);
    const std::string name = event.type.name();
    globalEventStatistics_[name] += 1;
    if (auto pool = db(); pool && services_.storeHIDEvent) services_.storeHIDEvent(pool, event);

    const double timestamp = event.date().timeIntervalSince1970();
    switch (event.type.rawValue) {
        case EventType::leftMouseUp:
            sendMessage("leftMouseUp",
                        encode({{"timestamp", timestamp},
                                {"locationInWindow", {event.location.x(), event.location.y()}}}));
            break;
        case EventType::keyUp:
            if (keyUpBroadcastAllowed_) sendMessage("keyUp", encode({{"timestamp", timestamp}}));
            break;
        case EventType::scrollWheel:
            sendMessage("scrollWheel", encode({{"timestamp", timestamp}}));
            break;
        default:
            break;
    }
}

}  // namespace mnemix
