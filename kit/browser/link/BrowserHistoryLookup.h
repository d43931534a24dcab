#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"

namespace mnemix {

class AppToBrowserProtocol;

// One visit of an address as the browser's own history records it.
class BrowserVisits {
public:
    using List = std::vector<std::shared_ptr<BrowserVisits>>;

    // From one item of the extension's visit list. Integers come from numbers
    // or decimal texts, anything else reads as 0; "visitTime" is ms since
    // 1970. A referrer whose text form is "0" is absent, a missing one 0.
    explicit BrowserVisits(const nlohmann::json& item);

    std::int64_t id = 0;
    std::int64_t visitId = 0;
    Date visitTime;
    std::optional<std::int64_t> referringVisitId;
    std::string transition;

    // "%5d" visitId, visit time (UTC), transition and referrer (empty when
    // absent), blank-separated.
    std::string description() const;

    // The visits in a "getVisits" reply: its element 0 when that is an
    // array, else none.
    static List fromReply(const nlohmann::json& reply);

    // Asks the extension for the browser's visits of `url`. Exactly one of
    // `fulfill` and `reject` is called, on the thread the connection
    // answers on; the caller hops to its own queue.
    static void getVisits(const std::string& url, AppToBrowserProtocol& connection,
                          std::function<void(List)> fulfill, std::function<void(std::exception_ptr)> reject);
};

// One item of the browser's history. Nothing fills it yet.
struct BrowserHistory {
    std::int64_t visitCount = 0;
    std::int64_t typedCount = 0;
    std::string title;
    std::int64_t id = 0;
    Date lastVisitTime;
    std::string url;

    // "'<url>' last:<yyyy-MM-dd HH:mm:ss +0000>, visits:<n>, typedCount:<n>"
    std::string description() const;
};

}  // namespace mnemix
