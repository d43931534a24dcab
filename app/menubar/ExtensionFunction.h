#pragma once

#include <string>

namespace tavrinox {

// A function an extension registered for a place in the app (the calls
// window, the floating button's menu): the extension's id, the title the
// user sees and the event that starts it.
struct ExtensionFunction {
    std::string extensionId;
    std::string title;
    std::string event;
};

}  // namespace tavrinox
