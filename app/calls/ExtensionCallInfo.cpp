#include "calls/ExtensionCallInfo.h"

namespace tavrinox {

ExtensionCallInfo ExtensionCallInfo::forCall(const mnemix::Call& call, double offset) {
    return ExtensionCallInfo{call, call.audioURL(), offset};
}

void to_json(nlohmann::json& j, const ExtensionCallInfo& info) {
    j = nlohmann::json{{"call", mnemix::callJSON(info.call, mnemix::CallDateEpoch::since1970)},
                       {"source", info.source},
                       {"offset", info.offset}};
}

}  // namespace tavrinox
