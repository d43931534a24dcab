#include "db/ApplicationWindowViewModel.h"

#include <QLoggingCategory>
#include <algorithm>
#include <mutex>
#include <tuple>

#include "common/MainThread.h"

namespace mnemix {

namespace {

Q_LOGGING_CATEGORY(windowListLog, "MnemixKit.ApplicationWindowViewModel")

std::tuple<std::int64_t, int, std::int64_t> orderKey(const ::ApplicationWindowPB& w) {
    const bool onscreen = w.has_isonscreen() && w.isonscreen();
    return {w.has_stateopt() ? w.stateopt() : -1, onscreen ? 0 : 1,
            onscreen ? w.orderint64() : static_cast<std::int64_t>(w.number())};
}

struct LiveWindowsSource {
    std::mutex mutex;
    ApplicationWindowViewModel::LiveWindows liveWindows;
};

LiveWindowsSource& liveWindowsSource() {
    static LiveWindowsSource source;
    return source;
}

}  // namespace

bool applicationWindowListOrder(const ::ApplicationWindowPB& a, const ::ApplicationWindowPB& b) {
    return orderKey(a) < orderKey(b);
}

ApplicationWindowViewModel::ApplicationWindowViewModel(LiveWindows liveWindows,
                                                       UpdatePublisher<Data> publisher)
    : liveWindows_(std::move(liveWindows)), publisher_(std::move(publisher)) {}

void ApplicationWindowViewModel::setLiveWindowsSource(LiveWindows liveWindows) {
    auto& source = liveWindowsSource();
    std::lock_guard lock(source.mutex);
    source.liveWindows = std::move(liveWindows);
}

ApplicationWindowViewModel& ApplicationWindowViewModel::shared() {
    static ApplicationWindowViewModel model([]() -> std::vector<::ApplicationWindowPB> {
        LiveWindows liveWindows;
        {
            auto& source = liveWindowsSource();
            std::lock_guard lock(source.mutex);
            liveWindows = source.liveWindows;
        }
        return liveWindows ? liveWindows() : std::vector<::ApplicationWindowPB>{};
    });
    return model;
}

void ApplicationWindowViewModel::start() {
    if (!assertMainThread() || running_) return;
    setWindows(liveWindows_ ? liveWindows_() : std::vector<::ApplicationWindowPB>{});
    // The callback runs on the main thread; a delivery still queued when the
    // subscription goes is skipped, so `this` is alive whenever it runs.
    subscription_ = publisher_.subscribe([this](const std::string& action, const Data& payload,
                                                const std::optional<Data>&) { apply(action, payload); });
    running_ = true;
    emit runningChanged(true);
}

void ApplicationWindowViewModel::stop() {
    if (!assertMainThread() || !running_) return;
    setWindows({});
    subscription_.reset();
    running_ = false;
    emit runningChanged(false);
}

void ApplicationWindowViewModel::apply(const std::string& action, const Data& data) {
    if (!assertMainThread()) return;
    ::ApplicationWindowPB message;
    try {
        parseMessage(data, message);
    } catch (const std::exception& error) {
        qCWarning(windowListLog) << "dropped window message:" << error.what();
        return;
    }
    if (action != "insert" && action != "update" && action != "delete") {
        qCWarning(windowListLog) << "dropped window message with action" << action.c_str();
        return;
    }
    // A deleted window stays listed with its final state.
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const ::ApplicationWindowPB& w) { return w.dbid() == message.dbid(); });
    if (it != windows_.end())
        *it = std::move(message);
    else
        windows_.push_back(std::move(message));
    std::stable_sort(windows_.begin(), windows_.end(), applicationWindowListOrder);
    emit windowsChanged();
}

void ApplicationWindowViewModel::setWindows(std::vector<::ApplicationWindowPB> windows) {
    windows_ = std::move(windows);
    emit windowsChanged();
}

}  // namespace mnemix
