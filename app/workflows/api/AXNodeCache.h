#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/atspi/AXElement.h"

namespace tavrinox::extensionapi {

// The accessibility trees extensions read, their elements named by UUIDs
// that stay the same for the process's life. A walk reads the live elements
// every time; only the names are kept. Main thread (the accessibility
// connection is the main loop's), so the walks are one at a time.
class AXNodeCache {
public:
    // A walk stops there: an application's tree is no bigger in practice,
    // and a tree that lists an element below itself must still end.
    static constexpr std::size_t maximumNodes = 20000;

    // One tree per window of the process, in the application's order;
    // `nodes` gets how many nodes they hold.
    nlohmann::json windowNodes(std::int32_t pid, std::size_t& nodes);
    // The tree under the element named `uuid`, read again; none for a name
    // this process never gave out.
    std::optional<nlohmann::json> nodeTree(const std::string& uuid, std::size_t& nodes);
    // The tree under `element` (named now when it has no name yet). Children
    // come last-first, as a stack walk meets them; an element met again is
    // left out.
    nlohmann::json nodeTree(const platform::ax::AXUIElement& element, std::size_t& nodes);

private:
    const std::string& uuidOf(const platform::ax::AXUIElement& element);

    std::vector<std::pair<platform::ax::AXUIElement, std::string>> ids_;
    std::map<std::string, platform::ax::AXUIElement> elements_;
};

}  // namespace tavrinox::extensionapi
