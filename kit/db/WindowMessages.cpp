#include "db/WindowMessages.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>

#include <climits>
#include <vector>

namespace mnemix {
namespace {

const char* kindText(MessageCodingError::Kind kind) {
    switch (kind) {
        case MessageCodingError::Kind::missingRequiredFields:
            return "missingRequiredFields";
        case MessageCodingError::Kind::malformedProtobuf:
            return "malformedProtobuf";
    }
    return "unknown";
}

// True when a field number the schema knows ended up with the unknown
// fields, which happens only when it arrived with another wire type.
bool hasMistypedField(const google::protobuf::Message& message) {
    const auto* reflection = message.GetReflection();
    const auto* descriptor = message.GetDescriptor();
    const auto& unknown = reflection->GetUnknownFields(message);
    for (int i = 0; i < unknown.field_count(); ++i)
        if (descriptor->FindFieldByNumber(unknown.field(i).number())) return true;
    std::vector<const google::protobuf::FieldDescriptor*> fields;
    reflection->ListFields(message, &fields);
    for (const auto* field : fields) {
        if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) continue;
        if (field->is_repeated()) {
            for (int k = 0; k < reflection->FieldSize(message, field); ++k)
                if (hasMistypedField(reflection->GetRepeatedMessage(message, field, k))) return true;
        } else if (hasMistypedField(reflection->GetMessage(message, field))) {
            return true;
        }
    }
    return false;
}

}  // namespace

MessageCodingError::MessageCodingError(Kind kind) : std::runtime_error(kindText(kind)), kind_(kind) {}

Data serializedData(const google::protobuf::MessageLite& message) {
    if (!message.IsInitialized()) throw MessageCodingError(MessageCodingError::Kind::missingRequiredFields);
    const std::size_t size = message.ByteSizeLong();
    if (size > static_cast<std::size_t>(INT_MAX))
        throw MessageCodingError(MessageCodingError::Kind::malformedProtobuf);
    Data out(size);
    if (!out.empty() && !message.SerializePartialToArray(out.data(), static_cast<int>(out.size())))
        throw MessageCodingError(MessageCodingError::Kind::malformedProtobuf);
    return out;
}

void parseMessage(std::span<const std::uint8_t> bytes, google::protobuf::Message& message) {
    message.Clear();
    // Parsed without the completeness check first, so a missing field and a
    // broken byte sequence give different errors.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX) ||
        !message.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        message.Clear();
        throw MessageCodingError(MessageCodingError::Kind::malformedProtobuf);
    }
    if (hasMistypedField(message)) {
        message.Clear();
        throw MessageCodingError(MessageCodingError::Kind::malformedProtobuf);
    }
    if (!message.IsInitialized()) {
        message.Clear();
        throw MessageCodingError(MessageCodingError::Kind::missingRequiredFields);
    }
}

bool messagesEqual(const google::protobuf::Message& a, const google::protobuf::Message& b) {
    return google::protobuf::util::MessageDifferencer::Equals(a, b);
}

}  // namespace mnemix
