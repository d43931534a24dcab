#pragma once

#include <google/protobuf/message_lite.h>

#include <concepts>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "common/Data.h"
#include "common/JSONCoding.h"

// How a value turns into the bytes of an update message and back.
//
// DataRepresentable<T>::data(value) encodes, DataRepresentable<T>::from(bytes)
// decodes; both may throw. The default picks, in this order:
//   - a type's own `Data data() const` with `static T from(const Data&)`;
//   - Data itself, unchanged;
//   - protocol-buffers messages, in their binary form;
//   - anything nlohmann can turn into JSON and back (to_json / from_json),
//     as compact JSON with dates as seconds since 2001.
// A type may also specialise DataRepresentable<T> outright.

namespace mnemix {

// A value that could not be turned into bytes or back.
class DataRepresentableError : public std::runtime_error {
public:
    explicit DataRepresentableError(const std::string& text) : std::runtime_error(text) {}
};

template <class T>
concept HasOwnDataRepresentation = requires(const T& value, const Data& bytes) {
    { value.data() } -> std::same_as<Data>;
    { T::from(bytes) } -> std::same_as<T>;
};

template <class T>
concept ProtobufMessage = std::derived_from<T, google::protobuf::MessageLite>;

template <class T>
concept JSONCodable = requires(const T& value, const nlohmann::json& json) {
    nlohmann::json(value);
    json.get<T>();
};

// Compact JSON text of the value; refuses non-finite numbers and text that is
// not UTF-8 (JSONEncodingError).
Data compactJSON(const nlohmann::json& value);

void encodeMessage(const google::protobuf::MessageLite& message, Data& out);
void decodeMessage(const Data& bytes, google::protobuf::MessageLite& message);

template <class T>
struct DataRepresentable {
    static_assert(
        HasOwnDataRepresentation<T> || ProtobufMessage<T> || JSONCodable<T>,
        "this type has no byte form: give it data()/from(), make it a protobuf message, or JSON-codable");

    static Data data(const T& value) {
        if constexpr (HasOwnDataRepresentation<T>) {
            return value.data();
        } else if constexpr (ProtobufMessage<T>) {
            Data out;
            encodeMessage(value, out);
            return out;
        } else {
            return compactJSON(nlohmann::json(value));
        }
    }

    static T from(const Data& bytes) {
        if constexpr (HasOwnDataRepresentation<T>) {
            return T::from(bytes);
        } else if constexpr (ProtobufMessage<T>) {
            T message;
            decodeMessage(bytes, message);
            return message;
        } else {
            return decodeJSON(bytes).template get<T>();
        }
    }
};

// Raw bytes travel as themselves.
template <>
struct DataRepresentable<Data> {
    static Data data(const Data& value) { return value; }
    static Data from(const Data& bytes) { return bytes; }
};

}  // namespace mnemix
