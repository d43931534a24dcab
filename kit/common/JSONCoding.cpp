#include "common/JSONCoding.h"

#include <cmath>

namespace mnemix {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Checks and shapes the tree before it is written. nlohmann writes NaN and
// infinities as null, which would turn a broken value into a silently
// different one, so they are refused. Whole floats are written as integers
// ("0", not "0.0"), the form the other readers of these texts expect.
void prepare(nlohmann::json& value, const std::string& where) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_float: {
            const double d = value.get<double>();
            if (!std::isfinite(d)) {
                const char* name = std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf");
                throw JSONEncodingError(std::string("Unable to encode ") + name + " directly in JSON at '" +
                                        (where.empty() ? "/" : where) + "'.");
            }
            constexpr double exactLimit = 9007199254740992.0;  // 2^53
            if (d == std::trunc(d) && std::fabs(d) < exactLimit && !(d == 0 && std::signbit(d)))
                value = static_cast<std::int64_t>(d);
            break;
        }
        case nlohmann::json::value_t::object:
            for (auto it = value.begin(); it != value.end(); ++it)
                prepare(it.value(), where + "/" + it.key());
            break;
        case nlohmann::json::value_t::array:
            for (std::size_t i = 0; i < value.size(); ++i) prepare(value[i], where + "/" + std::to_string(i));
            break;
        default:
            break;
    }
}

}  // namespace

std::string base64Encoded(std::span<const std::uint8_t> data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t rest = data.size() - i; rest > 0) {
        const std::uint32_t v = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<Data> base64Decoded(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    Data out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int d = 0;
            if (k < 4 - static_cast<std::size_t>(pad)) {
                d = base64Value(text[i + k]);
                if (d < 0) return std::nullopt;
            }
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

Data encodeJSON(const nlohmann::json& value) {
    nlohmann::json prepared = value;
    prepare(prepared, "");
    std::string text;
    try {
        text = prepared.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::type_error& e) {
        throw JSONEncodingError(e.what());
    }
    return Data(text.begin(), text.end());
}

nlohmann::json parseBoundedJSON(std::string_view text, int maxDepth) {
    // The callback sees each container open before anything inside it is
    // read, with the number of containers already open around it.
    const nlohmann::json::parser_callback_t bound = [maxDepth](int depth, nlohmann::json::parse_event_t event,
                                                               nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= maxDepth)
            throw nlohmann::json::parse_error::create(
                113, 0, "JSON nests deeper than " + std::to_string(maxDepth) + " levels", nullptr);
        return true;
    };
    return nlohmann::json::parse(text.begin(), text.end(), bound);
}

nlohmann::json parseBoundedJSONOrDiscarded(std::string_view text, int maxDepth) {
    try {
        return parseBoundedJSON(text, maxDepth);
    } catch (const nlohmann::json::parse_error&) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

nlohmann::json decodeJSON(std::span<const std::uint8_t> data) {
    return parseBoundedJSON(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::map<std::string, std::string> jsonTextMap(std::string_view json) {
    std::map<std::string, std::string> out;
    const auto parsed = parseBoundedJSONOrDiscarded(json);
    if (!parsed.is_object()) return out;
    for (auto it = parsed.begin(); it != parsed.end(); ++it)
        out[it.key()] = it->is_string() ? it->get<std::string>() : it->dump();
    return out;
}

const nlohmann::json& jsonMember(const nlohmann::json& object, const char* key) {
    static const nlohmann::json null;
    if (!object.is_object()) return null;
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

}  // namespace mnemix
