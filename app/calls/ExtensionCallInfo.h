#pragma once

#include <QByteArray>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "calls/core/CallDatabase.h"
#include "menubar/ExtensionFunction.h"

namespace tavrinox {

// A call handed to an extension: the call, where its audio is fetched and
// the second of the call the user is at. JSON keys "call", "source",
// "offset"; the call's dates in seconds since 1970, as the extensions' bus
// writes dates.
struct ExtensionCallInfo {
    mnemix::Call call;
    std::string source;
    double offset = 0;

    static ExtensionCallInfo forCall(const mnemix::Call& call, double offset);
};

void to_json(nlohmann::json& j, const ExtensionCallInfo& info);

// Seconds into a call at a moment, within [0, duration]; 0 without one.
double callOffset(mnemix::Date start, double duration, std::optional<mnemix::Date> at);

// The extension platform as the calls window uses it. Absent members: the
// platform is not there, no extension offers anything and nothing is sent.
struct CallExtensionServices {
    // The functions of the enabled private extensions for calls, in the
    // platform's order.
    std::function<std::vector<ExtensionFunction>()> callFunctions;
    // Whether any private extension, enabled or not, registered a call
    // function; asked each time the view shows.
    std::function<bool()> hasFunctions;
    // A message with origin "app" and no response id on the bus's
    // "messages" channel; the data is JSON.
    std::function<void(const std::string& event, const std::string& extensionId, const QByteArray& data)>
        publish;
    // The built-in call-details extension can show calls in an extension
    // window; until it can, the toolbar's "Extension" button stays hidden.
    bool callDetailsExtensionAvailable = false;
};

// The extension platform every calls window takes the members its own
// services leave absent from. The platform sits above the calls and hands
// it in (installExtensionPlatformHooks, called by main()); until then no
// extension offers anything.
void setCallExtensionPlatform(CallExtensionServices services);
const CallExtensionServices& callExtensionPlatform();

}  // namespace tavrinox
