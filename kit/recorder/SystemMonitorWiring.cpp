// The shared system monitor with the services of the recorder's other parts.
// Kept apart from SystemMonitor.cpp so the monitor's logic is tested with
// its own fakes.

#include "common/MainThread.h"
#include "db/HIDEvent.h"
#include "db/Location.h"
#include "db/ScreenSetup.h"
#include "db/SystemNotification.h"
#include "monitor/ApplicationMonitor.h"
#include "monitor/LocationTracker.h"
#include "monitor/SystemChangeNotifier.h"
#include "monitor/SystemMonitor.h"
#include "monitor/WindowMonitor/WindowMonitor.h"
#include "monitor/WorkspaceApplications.h"
#include "recorder/FocusData.h"
#include "recorder/RecorderAppLink.h"

namespace mnemix {

namespace {

std::weak_ptr<RecorderAppLink>& appLink() {
    static std::weak_ptr<RecorderAppLink> link;
    return link;
}

// Every position the tracker takes goes to the monitor, which keeps the last
// one for the statistics and stores each as a Location row.
class StoringLocationDelegate : public LocationTrackerDelegate {
public:
    void didUpdateLocation(const GeoPosition& location) override {
        SystemMonitor::shared().didUpdateLocation(location);
    }
};

SystemMonitorServices recorderServices() {
    SystemMonitorServices s;
    s.startApplicationMonitor = [] {
        ApplicationMonitor::Services app;
        app.database = [] { return SystemMonitor::shared().db(); };
        app.log = [](const std::string& line) { SystemMonitor::shared().log(line); };
        app.publish = [](const std::string& channel, const std::string& event,
                         const std::optional<std::string>& data) {
            if (auto& send = SystemMonitor::shared().services().sendExtensionMessage)
                send(channel, event, data);
        };
        ApplicationMonitor::shared().setServices(std::move(app));
        ApplicationMonitor::shared().start();
    };
    s.handleAppNotification = [](const Notification& n) {
        ApplicationMonitor::shared().handleAppNotification(n);
    };
    s.observeNotifications = [](std::function<void(const Notification&)> post) -> std::shared_ptr<void> {
        struct Sources {
            std::unique_ptr<SystemChangeNotifier> system;
            std::unique_ptr<WorkspaceApplicationWatcher> applications;
        };
        auto sources = std::make_shared<Sources>();
        sources->system = std::make_unique<SystemChangeNotifier>(post);
        sources->applications = std::make_unique<WorkspaceApplicationWatcher>([post](const Notification& n) {
            post(n);
            workspaceNotificationCenter().post(n);
        });
        sources->applications->start();
        return sources;
    };
    s.storeSystemNotification = [](std::shared_ptr<sql::DatabasePool> db, const std::string& name,
                                   std::string description) {
        SystemNotification::store(name, std::move(description), std::move(db));
    };
    s.storeHIDEvent = [](std::shared_ptr<sql::DatabasePool> db, const InputEvent& event) {
        HIDEvent::store(HIDEvent::from(event), std::move(db));
    };
    s.hasScreenRecordingPermission = [] { return WindowMonitor::global().hasScreenRecordingPermission(); };
    s.startWindowMonitor = [] { WindowMonitor::global().start(); };
    s.visibleCGWindows = [] { return WindowMonitor::global().visibleCGWindows; };
    s.subscribeWindowMonitor = [](std::function<void()> changed,
                                  std::function<void(std::optional<std::uint32_t>)> focus) {
        WindowMonitor& windows = WindowMonitor::global();
        QObject::connect(&windows, &WindowMonitor::objectWillChange, &windows, std::move(changed));
        // Like a published value: the current id at once, then every new one.
        focus(windows.focusWindowId());
        QObject::connect(&windows, &WindowMonitor::focusWindowIdPublished, &windows, std::move(focus));
    };
    s.startLocationTracker = [](sql::DatabasePool&) {
        // Lives as long as the process, like the monitor that starts it.
        static LocationTracker tracker;
        static StoringLocationDelegate storing;
        tracker.delegate = &storing;
        tracker.start(SystemMonitor::shared().db());
    };
    s.loadLastScreenSetup = [](sql::DatabasePool& pool) {
        ScreenSetup::current() =
            pool.read([](sql::Database& db) { return ScreenSetup::setup(Date::now(), db); });
    };
    s.storeScreenSetupIfChanged = [](sql::DatabasePool&) {
        ScreenSetup::storeIfChanged(SystemMonitor::shared().db());
    };
    s.focusData = [] { return FocusData::shared().get(); };
    s.sendExtensionMessage = [](const std::string& channel, const std::string& event,
                                const std::optional<std::string>& data) {
        if (auto link = appLink().lock()) link->publishExtensionMessage(channel, event, data);
    };
    return s;
}

}  // namespace

void SystemMonitor::setAppLink(std::weak_ptr<RecorderAppLink> link) {
    assertMainThread();
    appLink() = std::move(link);
}

SystemMonitor& SystemMonitor::shared() {
    static SystemMonitor instance(recorderServices());
    return instance;
}

}  // namespace mnemix
