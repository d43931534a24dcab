// The AT-SPI side of AXObserver. AT-SPI listeners are global, so one hub
// listens for the whole process and hands each event to the observers of the
// event's process. Toolkits differ in which window events they send (Qt 6
// sends none for a new, closed or retitled window), so every window event
// only marks the application for a re-read of its windows; comparing with
// the previous read gives created, destroyed, retitled, moved, resized and
// (de)miniaturised windows. X11 changes of the display's clients mark every
// observed application the same way, which covers what AT-SPI never sends.

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "platform/atspi/AXObserver.h"
#include "platform/atspi/AtspiBus.h"
#include "platform/atspi/AtspiElement.h"
#include "platform/atspi/WindowMatch.h"
#include "platform/x11/WindowChangeWatcher.h"
#include "platform/x11/WindowList.h"

namespace platform::ax {

namespace detail {

namespace {

const QStringList& supportedNotifications() {
    static const QStringList names{
        notification::windowCreated, notification::mainWindowChanged,  notification::focusedWindowChanged,
        notification::windowResized, notification::windowMoved,        notification::uiElementDestroyed,
        notification::titleChanged,  notification::windowMiniaturized, notification::windowDeminiaturized};
    return names;
}

// What is registered with the registry, for every observer of the process.
constexpr const char* eventTypes[] = {
    "window:",                                 // create, destroy, activate, minimize, restore ...
    "object:bounds-changed",                   //
    "object:property-change:accessible-name",  //
    "object:state-changed:showing",            // Qt's only sign of a shown or closed window
    "object:children-changed",                 // windows added to or removed from an application
};

struct WindowState {
    AccessiblePtr window;
    QString name;
    QRectF extents;
    bool minimized = false;
};

bool processAlive(std::int32_t pid) {
    return pid > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

}  // namespace

class AtspiObserver;

class EventHub {
public:
    // Never destroyed: observers held by other statics (the window monitor)
    // detach from it while the process exits, after the statics made later
    // than them are gone.
    static EventHub& shared() {
        static EventHub& hub = *new EventHub;
        return hub;
    }
    ~EventHub() {
        if (listener_) g_object_unref(listener_);
    }

    bool listen();
    void attach(AtspiObserver* observer) { observers_.push_back(observer); }
    void detach(AtspiObserver* observer) { std::erase(observers_, observer); }
    bool isAttached(AtspiObserver* observer) const {
        return std::find(observers_.begin(), observers_.end(), observer) != observers_.end();
    }
    // Re-read the windows of every observed application soon.
    void markAllDirty();

private:
    struct Pending {
        std::string type;
        AccessiblePtr source;
        int detail1 = 0;
    };

    using Clock = std::chrono::steady_clock;

    static void onEvent(AtspiEvent* event, void* data);
    void scheduleDrain(int delayMs);
    void drain();
    // Runs `work` for the observers of `pid`; work that took the call
    // time-out marks the application as not answering for a while.
    template <typename Work>
    void timed(std::int32_t pid, Work&& work);
    bool answers(std::int32_t pid) const;

    AtspiEventListener* listener_ = nullptr;
    std::deque<Pending> queue_;
    // Applications that let a call time out, until when they are left alone.
    std::map<std::int32_t, Clock::time_point> unanswered_;
    std::vector<AtspiObserver*> observers_;
    QPointer<WindowChangeWatcher> watcher_;  // owned by the application
    QTimer* drainTimer_ = nullptr;           // owned by the application
    bool drainPosted_ = false;
};

class AtspiObserver : public AXObserver {
public:
    AtspiObserver(std::int32_t pid, AXObserverCallback callback) : pid_(pid), callback_(std::move(callback)) {
        EventHub::shared().attach(this);
    }
    ~AtspiObserver() override {
        *alive_ = false;
        EventHub::shared().detach(this);
    }

    AXErrorCode addNotification(const AXUIElement& element, const QString& name, void* context) override;
    AXErrorCode removeNotification(const AXUIElement& element, const QString& name) override;
    void addEventSource() override;
    void removeEventSource() override { installed_ = false; }
    bool hasEventSource() const override { return installed_; }

    static constexpr int maxUnansweredReads = 5;

    std::int32_t pid() const { return pid_; }
    void markDirty() { dirty_ = true; }
    bool isDirty() const { return dirty_; }
    // One event of this observer's process.
    void handle(const std::string& type, AtspiAccessible* source, int detail1);
    // Compares the application's windows with the last read and reports.
    void reconcile();

private:
    // Nothing when the application did not answer.
    std::optional<std::vector<WindowState>> readWindows();
    // False when the callback destroyed this observer.
    bool deliver(const QString& name, AtspiAccessible* element);

    const std::int32_t pid_;
    AXObserverCallback callback_;
    QHash<QString, void*> registered_;
    AccessiblePtr application_;
    std::vector<WindowState> windows_;
    bool installed_ = false;
    bool dirty_ = false;
    // Reads in a row that found the application not answering.
    int unansweredReads_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

bool EventHub::listen() {
    if (listener_) return true;
    if (!ensureAtspi()) return false;
    listener_ = atspi_event_listener_new(&EventHub::onEvent, this, nullptr);
    for (const char* type : eventTypes) {
        GErrorSlot error;
        if (!atspi_event_listener_register(listener_, type, error.out()))
            qCWarning(lcAtspi) << "cannot listen for" << type << error.message();
    }
    auto* app = QCoreApplication::instance();
    drainTimer_ = new QTimer(app);  // owned by the application, outlives the hub's use
    drainTimer_->setSingleShot(true);
    QObject::connect(drainTimer_, &QTimer::timeout, [this] { drain(); });
    // X11 tells about moves, resizes, titles and minimising even when the
    // toolkit does not.
    watcher_ = new WindowChangeWatcher(app);
    QObject::connect(watcher_.data(), &WindowChangeWatcher::changed, [this](unsigned changes) {
        if (changes & (WindowChangeWatcher::clientList | WindowChangeWatcher::windowProperty |
                       WindowChangeWatcher::windowGeometry))
            markAllDirty();
    });
    return true;
}

void EventHub::markAllDirty() {
    for (auto* o : observers_) o->markDirty();
    // X events come in bursts while a window is dragged: read once per burst.
    scheduleDrain(50);
}

void EventHub::onEvent(AtspiEvent* event, void* data) {
    // May run inside another AT-SPI call that waits for its answer, so only
    // queue here and handle the event from the main loop.
    auto* hub = static_cast<EventHub*>(data);
    if (event && event->type && event->source)
        hub->queue_.push_back(Pending{event->type, retained(event->source), event->detail1});
    if (event) g_boxed_free(ATSPI_TYPE_EVENT, event);
    hub->scheduleDrain(0);
}

void EventHub::scheduleDrain(int delayMs) {
    if (!drainTimer_) return;
    if (delayMs == 0) {
        if (drainPosted_) return;
        drainPosted_ = true;
        QMetaObject::invokeMethod(
            drainTimer_,
            [this] {
                drainPosted_ = false;
                drain();
            },
            Qt::QueuedConnection);
        return;
    }
    if (!drainTimer_->isActive()) drainTimer_->start(delayMs);
}

template <typename Work>
void EventHub::timed(std::int32_t pid, Work&& work) {
    const auto timeout = std::chrono::milliseconds(atspiTimeout());
    const auto started = Clock::now();
    work();
    if (Clock::now() - started >= timeout) unanswered_[pid] = Clock::now() + 2 * timeout;
}

bool EventHub::answers(std::int32_t pid) const {
    const auto it = unanswered_.find(pid);
    return it == unanswered_.end() || it->second <= Clock::now();
}

// Every call into an application waits for its answer, on the main thread.
// One that does not answer (stopped, or itself waiting on this process)
// would cost a time-out per queued event: after the first, its events only
// mark its windows for a re-read once the pause is over.
void EventHub::drain() {
    std::deque<Pending> events;
    events.swap(queue_);
    std::erase_if(unanswered_, [](const auto& entry) { return entry.second <= Clock::now(); });
    for (auto& e : events) {
        if (observers_.empty()) break;
        GErrorSlot error;
        const auto pid =
            static_cast<std::int32_t>(atspi_accessible_get_process_id(e.source.get(), error.out()));
        if (error) continue;  // the application is gone; X11 tells about its windows
        const auto targets = observers_;
        const bool answering = answers(pid);
        timed(pid, [&] {
            for (auto* o : targets) {
                if (!isAttached(o) || o->pid() != pid || !o->hasEventSource()) continue;
                if (answering)
                    o->handle(e.type, e.source.get(), e.detail1);
                else
                    o->markDirty();
            }
        });
    }
    bool waiting = false;
    const auto targets = observers_;
    for (auto* o : targets) {
        if (!isAttached(o) || !o->isDirty()) continue;
        if (answers(o->pid())) timed(o->pid(), [&] { o->reconcile(); });
        waiting = waiting || (isAttached(o) && o->isDirty());
    }
    if (waiting) scheduleDrain(2 * atspiTimeout());
}

AXErrorCode AtspiObserver::addNotification(const AXUIElement& element, const QString& name, void* context) {
    if (!supportedNotifications().contains(name)) return AXErrorCode::notificationUnsupported;
    std::int32_t elementPid = 0;
    if (auto rc = element.pid(elementPid); rc != AXErrorCode::success) return rc;
    if (elementPid != pid_) return AXErrorCode::illegalArgument;
    if (registered_.contains(name)) return AXErrorCode::notificationAlreadyRegistered;
    if (!EventHub::shared().listen()) return AXErrorCode::apiDisabled;
    if (registered_.isEmpty()) {
        // One call to the application itself: a hung one fails here, after
        // the time-out, with cannotComplete.
        if (auto rc = applicationOf(pid_, application_); rc != AXErrorCode::success) return rc;
        // Cached answers would hide a hung application: ask it directly.
        atspi_accessible_clear_cache(application_.get());
        GErrorSlot error;
        if (atspi_accessible_get_child_count(application_.get(), error.out()) < 0)
            return error ? error.code() : AXErrorCode::cannotComplete;
    }
    registered_.insert(name, context);
    return AXErrorCode::success;
}

AXErrorCode AtspiObserver::removeNotification(const AXUIElement&, const QString& name) {
    if (!registered_.remove(name)) return AXErrorCode::notificationNotRegistered;
    return AXErrorCode::success;
}

void AtspiObserver::addEventSource() {
    if (installed_) return;
    installed_ = true;
    // The baseline later changes are compared with.
    auto read = readWindows();
    windows_ = read ? std::move(*read) : std::vector<WindowState>{};
    dirty_ = !read;
}

bool AtspiObserver::deliver(const QString& name, AtspiAccessible* element) {
    auto it = registered_.find(name);
    if (it == registered_.end() || !callback_) return true;
    const auto alive = alive_;
    void* context = it.value();
    const AXUIElement handle = makeElement(element);
    callback_(*this, handle, name, context);
    return *alive && installed_;
}

void AtspiObserver::handle(const std::string& type, AtspiAccessible* source, int detail1) {
    if (type.starts_with("window:activate")) {
        if (!deliver(notification::mainWindowChanged, source)) return;
        if (!deliver(notification::focusedWindowChanged, source)) return;
        return;
    }
    // An event whose source does not answer may concern a window: read the
    // windows again.
    if (type.starts_with("object:property-change:accessible-name")) {
        AtspiRole role;
        const auto read = roleOf(source, role);
        if (read == AXErrorCode::success && !isWindowRole(role)) {
            deliver(notification::titleChanged, source);
            return;
        }
    }
    if (type.starts_with("object:bounds-changed") || type.starts_with("object:state-changed:showing")) {
        AtspiRole role;
        const auto read = roleOf(source, role);
        if (read != AXErrorCode::cannotComplete && (read != AXErrorCode::success || !isWindowRole(role)))
            return;
    }
    (void)detail1;
    dirty_ = true;
}

std::optional<std::vector<WindowState>> AtspiObserver::readWindows() {
    std::vector<WindowState> out;
    if (!application_ && applicationOf(pid_, application_) != AXErrorCode::success) return out;
    std::vector<AccessiblePtr> windows;
    if (const auto read = windowsOf(application_.get(), windows); read != AXErrorCode::success) {
        if (read == AXErrorCode::cannotComplete) return std::nullopt;
        application_.reset();  // looked up again next time
        return out;
    }
    std::vector<WindowInfoDict> xWindows;
    if (!windows.empty()) xWindows = windowInfoList(windowListOptionAll);
    for (auto& w : windows) {
        WindowState state;
        GErrorSlot error;
        state.name = takeText(atspi_accessible_get_name(w.get(), error.out()));
        extentsOf(w.get(), state.extents);
        bool iconified = false;
        hasState(w.get(), ATSPI_STATE_ICONIFIED, iconified);
        state.minimized = iconified;
        if (!iconified) {
            // Most toolkits do not say; the window manager does.
            if (auto number = matchWindowNumber(pid_, state.extents, state.name, xWindows)) {
                for (const auto& x : xWindows)
                    if (x.value(WindowKey::number).toUInt() == *number)
                        state.minimized = !x.value(WindowKey::isOnscreen).toBool();
            }
        }
        state.window = std::move(w);
        out.push_back(std::move(state));
    }
    return out;
}

void AtspiObserver::reconcile() {
    dirty_ = false;
    if (!installed_) return;
    auto read = readWindows();
    if (!read) {
        // The windows stay as last read, and are read again soon, a few
        // times: an application stopped for long is read again at its next
        // event.
        dirty_ = ++unansweredReads_ < maxUnansweredReads;
        return;
    }
    unansweredReads_ = 0;
    std::vector<WindowState> now = std::move(*read);
    std::vector<WindowState> before;
    before.swap(windows_);
    windows_ = [&] {
        std::vector<WindowState> copy;
        for (auto& w : now)
            copy.push_back(WindowState{retained(w.window.get()), w.name, w.extents, w.minimized});
        return copy;
    }();

    auto find = [](const std::vector<WindowState>& list, AtspiAccessible* window) -> const WindowState* {
        for (auto& w : list)
            if (sameObject(w.window.get(), window)) return &w;
        return nullptr;
    };
    for (auto& w : now) {
        const WindowState* old = find(before, w.window.get());
        if (!old) {
            if (!deliver(notification::windowCreated, w.window.get())) return;
            continue;
        }
        if (old->name != w.name && !deliver(notification::titleChanged, w.window.get())) return;
        if (old->extents.topLeft() != w.extents.topLeft() &&
            !deliver(notification::windowMoved, w.window.get()))
            return;
        if (old->extents.size() != w.extents.size() && !deliver(notification::windowResized, w.window.get()))
            return;
        if (old->minimized != w.minimized &&
            !deliver(w.minimized ? notification::windowMiniaturized : notification::windowDeminiaturized,
                     w.window.get()))
            return;
    }
    for (auto& w : before)
        if (!find(now, w.window.get()) && !deliver(notification::uiElementDestroyed, w.window.get())) return;
}

// The session's accessibility through AT-SPI.
class AtspiAccessibility : public Accessibility {
public:
    bool isProcessTrusted() override { return ensureAtspi(); }
    AXUIElement createApplication(std::int32_t pid) override {
        return AXUIElement(AtspiElement::application(pid));
    }
    AXErrorCode createObserver(std::int32_t pid, AXObserverCallback callback,
                               std::unique_ptr<AXObserver>& observer) override {
        if (pid <= 0 || !callback) return AXErrorCode::illegalArgument;
        if (!ensureAtspi()) return AXErrorCode::apiDisabled;
        if (!processAlive(pid)) return AXErrorCode::invalidUIElement;
        observer = std::make_unique<AtspiObserver>(pid, std::move(callback));
        return AXErrorCode::success;
    }
};

}  // namespace detail

Accessibility& Accessibility::shared() {
    static detail::AtspiAccessibility accessibility;
    return accessibility;
}

}  // namespace platform::ax
