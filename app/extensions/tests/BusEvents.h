#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "extensions/ExtensionBus.h"

namespace extensiontest {

// A listener on the bus's "messages" that keeps every event the app sends
// (answers, which have no "event", are left out).
class BusEvents {
public:
    ~BusEvents() { client_.close(); }
    void open(const tavrinox::extensions::BusAddress& address) {
        client_.open(address, "messages", [this](const std::string& payload) {
            const nlohmann::json message = nlohmann::json::parse(payload, nullptr, false);
            if (!message.is_object() || !message.contains("event")) return;
            std::lock_guard lock(mutex_);
            events_.push_back(message);
        });
    }
    void close() { client_.close(); }
    std::vector<nlohmann::json> all() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<nlohmann::json> named(const std::string& event) {
        std::vector<nlohmann::json> found;
        for (auto& message : all())
            if (message["event"] == event) found.push_back(std::move(message));
        return found;
    }

private:
    tavrinox::extensions::BusClient client_;
    std::mutex mutex_;
    std::vector<nlohmann::json> events_;
};

}  // namespace extensiontest
