#include "calls/ExtensionCallInfo.h"

#include <algorithm>
#include <utility>

namespace tavrinox {

ExtensionCallInfo ExtensionCallInfo::forCall(const mnemix::Call& call, double offset) {
    return ExtensionCallInfo{call, call.audioURL(), offset};
}

double callOffset(mnemix::Date start, double duration, std::optional<mnemix::Date> at) {
    if (!at) return 0;
    return std::min(std::max(0.0, at->timeIntervalSince(start)), duration);
}

namespace {

CallExtensionServices& callExtensionHooks() {
    static CallExtensionServices services;
    return services;
}

}  // namespace

void setCallExtensionPlatform(CallExtensionServices services) {
    callExtensionHooks() = std::move(services);
}

const CallExtensionServices& callExtensionPlatform() {
    return callExtensionHooks();
}

void to_json(nlohmann::json& j, const ExtensionCallInfo& info) {
    j = nlohmann::json{{"call", mnemix::callJSON(info.call, mnemix::CallDateEpoch::since1970)},
                       {"source", info.source},
                       {"offset", info.offset}};
}

}  // namespace tavrinox
