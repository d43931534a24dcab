#pragma once

#include <memory>
#include <optional>
#include <string>

#include "account/User.h"
#include "common/Date.h"

namespace mnemix {

// A wish-list entry of the signed-in user, kept under "wishList/<key>".
class Wish {
public:
    // A wish of the session's user, made now, with the running build's
    // number; none without a signed-in user.
    static std::optional<Wish> make(const std::string& text);
    Wish(std::shared_ptr<User> sender, std::string text, Date createdAt, std::int64_t buildNumber);

    std::shared_ptr<User> sender;
    std::string text;
    Date createdAt;
    std::int64_t buildNumber = 0;

    // The record as stored.
    nlohmann::json record() const;
    // Fulfilled with the wish once the database stored it; rejected with
    // the database's error.
    Promise<Wish> save() const;
};

// The running build's number, a constant of the build.
std::int64_t runningBuildNumber();

}  // namespace mnemix
