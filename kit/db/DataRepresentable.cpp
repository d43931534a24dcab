#include "db/DataRepresentable.h"

#include <string>

namespace mnemix {

Data compactJSON(const nlohmann::json& value) {
    // encodeJSON applies the checks and number forms every JSON text of the
    // system shares; update messages only want it without the indentation.
    const Data checked = encodeJSON(value);
    const std::string text =
        decodeJSON(checked).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    return Data(text.begin(), text.end());
}

void encodeMessage(const google::protobuf::MessageLite& message, Data& out) {
    if (!message.IsInitialized())
        throw DataRepresentableError("Could not encode " + message.GetTypeName() +
                                     ": missing required fields: " + message.InitializationErrorString());
    std::string bytes;
    if (!message.SerializeToString(&bytes))
        throw DataRepresentableError("Could not encode " + message.GetTypeName());
    out.assign(bytes.begin(), bytes.end());
}

void decodeMessage(const Data& bytes, google::protobuf::MessageLite& message) {
    const std::string text(bytes.begin(), bytes.end());
    if (!message.ParseFromString(text))
        throw DataRepresentableError("Could not decode " + message.GetTypeName() + " from " +
                                     std::to_string(bytes.size()) + " bytes");
}

}  // namespace mnemix
