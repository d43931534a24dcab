#include "monitor/WindowMonitor/WindowMonitorServices.h"

namespace mnemix {

WindowMonitorWindowFacts::WindowMonitorWindowFacts(std::shared_ptr<const WindowMonitorFactsBox> box,
                                                   std::shared_ptr<const WindowFacts> previous)
    : box_(std::move(box)), previous_(std::move(previous)) {}

std::optional<QString> WindowMonitorWindowFacts::bundleIdentifier(std::int32_t pid) const {
    bool listed = false;
    auto id = box_->read([&](const WindowMonitorFacts& f) -> std::optional<QString> {
        auto it = f.bundleIdentifiers.find(pid);
        if (it == f.bundleIdentifiers.end()) return std::nullopt;
        listed = true;
        return it->second;
    });
    // A process that launched since the last cycle is still identified, so
    // its windows meet the filter's identifier rules.
    if (!listed && previous_) return previous_->bundleIdentifier(pid);
    return id;
}

std::optional<bool> WindowMonitorWindowFacts::isPrivate(std::uint32_t windowNumber) const {
    return box_->read([&](const WindowMonitorFacts& f) -> std::optional<bool> {
        auto it = f.privateStates.find(windowNumber);
        return it == f.privateStates.end() ? std::nullopt : it->second;
    });
}

std::optional<QString> WindowMonitorWindowFacts::activeTabURL(std::uint32_t windowNumber) const {
    return previous_ ? previous_->activeTabURL(windowNumber) : std::nullopt;
}

WindowMonitorRecordServices::WindowMonitorRecordServices(std::shared_ptr<const WindowMonitorFactsBox> box,
                                                         std::shared_ptr<const WindowRecordServices> previous)
    : box_(std::move(box)), previous_(std::move(previous)) {}

std::optional<std::string> WindowMonitorRecordServices::documentFor(std::uint32_t cgWindowId) const {
    return box_->read([&](const WindowMonitorFacts& f) -> std::optional<std::string> {
        auto it = f.documents.find(cgWindowId);
        if (it == f.documents.end() || !it->second) return std::nullopt;
        return it->second->toStdString();
    });
}

std::optional<std::uint32_t> WindowMonitorRecordServices::focusWindowID() const {
    return box_->read([](const WindowMonitorFacts& f) { return f.focusWindowId; });
}

std::optional<db::ApplicationRun> WindowMonitorRecordServices::applicationRun(std::int32_t pid) const {
    return previous_ ? previous_->applicationRun(pid) : std::nullopt;
}

std::shared_ptr<sql::DatabasePool> WindowMonitorRecordServices::appDatabase() const {
    return previous_ ? previous_->appDatabase() : nullptr;
}

}  // namespace mnemix
