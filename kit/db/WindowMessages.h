#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "common/Data.h"
#include "db/WindowMessages.pb.h"  // ValueAtBool, ValueAtBoolStore, ApplicationWindowPB (global names)

namespace mnemix {

// A message that could not be written or read. The texts are the error names
// callers log: "missingRequiredFields", "malformedProtobuf".
class MessageCodingError : public std::runtime_error {
public:
    enum class Kind { missingRequiredFields, malformedProtobuf };
    explicit MessageCodingError(Kind kind);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The wire bytes of a complete message. The runtime writes incomplete
// messages without complaint in release builds, so completeness is checked
// here first. Throws MessageCodingError (missingRequiredFields).
Data serializedData(const google::protobuf::MessageLite& message);

// Replaces `message` with the one in `bytes`: required fields enforced,
// unknown fields kept, nesting depth at most 100. A known field number with
// the wrong wire type is malformed input (the runtime alone would file it
// with the unknown fields). Throws MessageCodingError; `message` is then left
// cleared.
void parseMessage(std::span<const std::uint8_t> bytes, google::protobuf::Message& message);

// Same presence, values and kept unknown fields.
bool messagesEqual(const google::protobuf::Message& a, const google::protobuf::Message& b);

template <class M>
M parsedMessage(std::span<const std::uint8_t> bytes) {
    M message;
    parseMessage(bytes, message);
    return message;
}

}  // namespace mnemix
