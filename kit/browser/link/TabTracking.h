#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/WebURLVisit.h"

namespace mnemix {

class BrowserWindowState;

// The current pages of all connected browsers, for readers on any thread
// (screen-text address lookup, frame metadata). Tabs and windows belong to
// the main thread, so the main thread publishes a copy after each change
// and the readers only ever see that copy, under a lock.
class TabTracking {
public:
    // Main thread: asks for a new copy on a later turn of the main queue
    // (changes in one burst give one copy).
    static void setNeedsPublish();
    // Main thread: takes the copy now.
    static void publish();

    // The address of the active tab of the first browser window shown as
    // screen window `windowNumber`: none when no window state knows that
    // window or it has no active tab, empty when the tab has no address yet.
    static std::optional<std::string> activeTabURL(std::uint32_t windowNumber);
    // The current visits of all tabs, as copies.
    static std::vector<WebURLVisitRef> allCurrentVisits();

    // Which window states are read, in order; the connected handlers'
    // registry unless replaced. Called on the main thread.
    using Source = std::function<std::vector<std::shared_ptr<BrowserWindowState>>()>;
    static void setSourceForTesting(Source source);
};

}  // namespace mnemix
