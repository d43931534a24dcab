#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "account/MnemixSession.h"
#include "account/User.h"
#include "tests/support/EventLoop.h"

namespace onboardingtest {

// The signed-in account's tags as the backend holds them.
inline nlohmann::json accountTags(mnemix::MnemixSession& session) {
    nlohmann::json tags;
    auto read = session.backend().database->value("users/" + session.user->uid + "/tags");
    testsupport::spinUntil([&] { return !read.isPending(); });
    read.then(mnemix::executors::immediate, [&](const nlohmann::json& value) { tags = value; }, {});
    return tags;
}

// Whether `tag` reaches the account.
inline ::testing::AssertionResult tagArrives(mnemix::MnemixSession& session, const std::string& tag) {
    nlohmann::json tags;
    if (testsupport::spinUntil([&] {
            tags = accountTags(session);
            return tags.is_object() && tags.contains(tag);
        }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << tag << " not in " << tags.dump();
}

}  // namespace onboardingtest
