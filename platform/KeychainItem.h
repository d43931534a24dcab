#pragma once

#include <optional>
#include <string>

namespace platform {

// A generic-password item of the desktop's Secret Service, found by the
// attributes "service" and "account" (as `secret-tool lookup service S
// account A` finds it). Calls block the calling thread, which may be any
// thread. There is no clear-text fallback: without a Secret Service every
// call fails.
struct KeychainItemRead {
    std::optional<std::string> value;  // none when there is no item or reading failed
    std::string error;                 // why reading failed; empty for a missing item
};

KeychainItemRead readKeychainItem(const std::string& service, const std::string& account);
// Creates or replaces the item. Returns the reason of a failure, or empty.
std::string writeKeychainItem(const std::string& service, const std::string& account,
                              const std::string& value);

}  // namespace platform
