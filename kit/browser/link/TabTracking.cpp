#include "browser/link/TabTracking.h"

#include <atomic>
#include <mutex>

#include "browser/BrowserChannels.h"
#include "browser/link/BrowserHandler.h"
#include "browser/link/BrowserWindowState.h"
#include "common/MainThread.h"

namespace mnemix {

namespace {

struct Snapshot {
    // Screen window number → active tab's address (none: no active tab), in
    // registry order, then window order.
    std::vector<std::pair<std::uint32_t, std::optional<std::string>>> windows;
    std::vector<WebURLVisitRef> visits;
};

struct PublishedTabs {
    std::mutex mutex;
    std::shared_ptr<const Snapshot> snapshot = std::make_shared<const Snapshot>();
    TabTracking::Source source;
    std::atomic<bool> pending{false};
    // Handlers join and leave the registry with these notices.
    std::optional<UpdateSubscription> connections;
};

PublishedTabs& published() {
    static PublishedTabs p;
    return p;
}

std::shared_ptr<const Snapshot> current() {
    auto& p = published();
    std::lock_guard lock(p.mutex);
    return p.snapshot;
}

std::vector<std::shared_ptr<BrowserWindowState>> registeredStates() {
    std::vector<std::shared_ptr<BrowserWindowState>> states;
    for (const auto& handler : BrowserHandler::connectedHandlers())
        if (handler->windowState) states.push_back(handler->windowState);
    return states;
}

// A copy a reader on another thread may keep: the tab's own object is
// changed on the main thread.
WebURLVisitRef detachedCopy(const WebURLVisit& visit) {
    auto copy = WebURLVisit::fromJSON(visit.json());
    copy->webURL = visit.webURL;
    return copy;
}

void watchRegistry() {
    auto& p = published();
    if (p.connections) return;
    p.connections = browser::connectionUpdates().subscribe(
        [](const std::string&, const WebSession&, const std::optional<Data>&) {
            TabTracking::setNeedsPublish();
        });
}

}  // namespace

void TabTracking::setNeedsPublish() {
    auto& p = published();
    if (p.pending.exchange(true)) return;
    runOnMain([] { publish(); });
}

void TabTracking::publish() {
    if (!assertMainThread()) return;
    auto& p = published();
    p.pending = false;
    watchRegistry();
    Source source;
    {
        std::lock_guard lock(p.mutex);
        source = p.source;
    }
    auto next = std::make_shared<Snapshot>();
    for (const auto& state : source ? source() : registeredStates()) {
        if (!state) continue;
        for (const auto& window : state->windows) {
            auto tab = window->activeTab();
            next->windows.emplace_back(window->cgWindowID,
                                       tab ? std::optional<std::string>(tab->url()) : std::nullopt);
        }
        for (const auto& tab : state->tabs)
            if (tab->currentVisit) next->visits.push_back(detachedCopy(*tab->currentVisit));
    }
    std::lock_guard lock(p.mutex);
    p.snapshot = std::move(next);
}

std::optional<std::string> TabTracking::activeTabURL(std::uint32_t windowNumber) {
    const auto snapshot = current();
    for (const auto& [number, url] : snapshot->windows)
        if (number == windowNumber) return url;
    return std::nullopt;
}

std::vector<WebURLVisitRef> TabTracking::allCurrentVisits() {
    // Each reader gets objects of its own.
    const auto snapshot = current();
    std::vector<WebURLVisitRef> out;
    out.reserve(snapshot->visits.size());
    for (const auto& visit : snapshot->visits) out.push_back(detachedCopy(*visit));
    return out;
}

void TabTracking::setSourceForTesting(Source source) {
    auto& p = published();
    std::lock_guard lock(p.mutex);
    p.source = std::move(source);
}

}  // namespace mnemix
