#pragma once

#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/Data.h"
#include "common/Date.h"
#include "common/Measure.h"
#include "common/SizeData.h"

// JSON with the settings every JSON value of the system uses: pretty printed,
// keys sorted, slashes not escaped, dates as seconds since 2001, byte data as
// Base64, non-finite numbers refused.
//
// Every file that turns a Data or a Date into JSON or back must include this
// header: the conversions below replace nlohmann's own for those types.

namespace mnemix {

// Encoding failed: a non-finite number or text that is not UTF-8.
class JSONEncodingError : public std::runtime_error {
public:
    explicit JSONEncodingError(const std::string& text) : std::runtime_error(text) {}
};

// Standard alphabet with padding, no line breaks.
std::string base64Encoded(std::span<const std::uint8_t> data);
// Strict: only the standard alphabet, padded to a multiple of 4.
std::optional<Data> base64Decoded(std::string_view text);

// The JSON text of `value`. Throws JSONEncodingError.
Data encodeJSON(const nlohmann::json& value);

template <class T>
Data encodeJSON(const T& value) {
    return encodeJSON(nlohmann::json(value));
}

// Deep enough for every JSON value the system writes or receives; deeper
// input comes only from a faulty or hostile peer.
inline constexpr int maxJSONDepth = 64;

// Parses JSON text whose arrays and objects nest at most `maxDepth` levels,
// refusing deeper input before its tree is built (copying and destroying a
// very deep tree recurses past the stack). Throws nlohmann::json::parse_error.
nlohmann::json parseBoundedJSON(std::string_view text, int maxDepth = maxJSONDepth);
// The same without exceptions: a discarded value (is_discarded()) for text
// that is not JSON or nests too deep.
nlohmann::json parseBoundedJSONOrDiscarded(std::string_view text, int maxDepth = maxJSONDepth);

// Parses the buffer's JSON text, bounded as above; throws
// nlohmann::json::parse_error.
nlohmann::json decodeJSON(std::span<const std::uint8_t> data);

// The value under `key`, absent when the key is missing or null; a value of
// another type throws nlohmann's error.
template <class T>
std::optional<T> optionalKey(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}

// The texts of a JSON object of texts; other values keep their JSON text.
// Empty for text that is no JSON object.
std::map<std::string, std::string> jsonTextMap(std::string_view json);

// The object's member of that key; null when absent or not an object.
const nlohmann::json& jsonMember(const nlohmann::json& object, const char* key);

// The member of that key when it holds a T (text, flag, an integer within
// T's range, any number for a floating T); none when absent, null or of
// another type. Never throws: for what a peer sends.
template <class T>
std::optional<T> typedMember(const nlohmann::json& object, const char* key) {
    const nlohmann::json& member = jsonMember(object, key);
    if constexpr (std::is_same_v<T, std::string>) {
        if (!member.is_string()) return std::nullopt;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!member.is_boolean()) return std::nullopt;
    } else if constexpr (std::is_integral_v<T>) {
        if (member.is_number_unsigned()) {
            if (member.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return std::nullopt;
        } else if (member.is_number_integer()) {
            const auto value = member.get<std::int64_t>();
            if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                (value > 0 && static_cast<std::uint64_t>(value) >
                                  static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!member.is_number()) return std::nullopt;
    } else {
        static_assert(sizeof(T) == 0, "a text, flag or number");
    }
    return member.template get<T>();
}

// Decodes the buffer's JSON text as a T; the decoder's error (nlohmann's
// parse_error, type_error, out_of_range, other_error) passes through.
template <class T>
T decoded(std::span<const std::uint8_t> data) {
    return decodeJSON(data).template get<T>();
}

// Reads the file and decodes it, timed as "Data.decoded" with the path as
// detail. Throws FileReadError or the decoder's error.
template <class T>
T decoded(const std::filesystem::path& from, ReadingOptions options = ReadingOptions::none) {
    return Measure::sync("Data.decoded", from.string(), [&] {
        const Data content = contentOf(from, options);
        return decoded<T>(std::span<const std::uint8_t>(content));
    });
}

}  // namespace mnemix

namespace nlohmann {

template <>
struct adl_serializer<mnemix::Date> {
    static void to_json(json& j, const mnemix::Date& date) { j = date.sinceReference; }
    static void from_json(const json& j, mnemix::Date& date) {
        if (!j.is_number())
            throw json::type_error::create(302, std::string("type must be number, but is ") + j.type_name(),
                                           &j);
        date.sinceReference = j.get<double>();
    }
};

template <>
struct adl_serializer<mnemix::Data> {
    static void to_json(json& j, const mnemix::Data& data) { j = mnemix::base64Encoded(data); }
    static void from_json(const json& j, mnemix::Data& data) {
        if (!j.is_string())
            throw json::type_error::create(302, std::string("type must be string, but is ") + j.type_name(),
                                           &j);
        auto bytes = mnemix::base64Decoded(j.get_ref<const std::string&>());
        if (!bytes) throw json::other_error::create(599, "Encountered Data is not valid Base64.", &j);
        data = std::move(*bytes);
    }
};

}  // namespace nlohmann
