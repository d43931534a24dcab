#pragma once

#include <string>
#include <vector>

#include "analytics/AnalyticsManager.h"

namespace onboardingtest {

// The usage reports as one line each, in order: "track <name> [<json>]",
// "identify <user> <json>".
struct RecordedAnalytics : tavrinox::AnalyticsClient {
    std::vector<std::string> calls;
    void track(const std::string& name, const nlohmann::json& properties) override {
        calls.push_back("track " + name + (properties.empty() ? "" : " " + properties.dump()));
    }
    void identify(const std::string& userId, const nlohmann::json& traits) override {
        calls.push_back("identify " + userId + " " + traits.dump());
    }
    void alias(const std::string&) override {}
};

}  // namespace onboardingtest
