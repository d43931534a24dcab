#include "browser/link/BrowserHistoryLookup.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "browser/link/AppToBrowserProtocol.h"
#include "common/DateFormatting.h"

namespace mnemix {

namespace {

using json = nlohmann::json;

// A decimal number written as text ("17", "-3", "1500.5"); none for any
// other text.
std::optional<double> decimalText(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::size_t i = 0;
    if (text[i] == '+' || text[i] == '-') ++i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0 || i != text.size()) return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

const json* findMember(const json& item, const char* key) {
    if (!item.is_object()) return nullptr;
    auto it = item.find(key);
    return it == item.end() ? nullptr : &*it;
}

// Numbers and decimal texts; 0 for anything else.
double numberView(const json* value) {
    if (!value) return 0;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return decimalText(value->get<std::string>()).value_or(0);
    return 0;
}

std::int64_t integerView(const json* value) {
    if (!value) return 0;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) return static_cast<std::int64_t>(value->get<std::uint64_t>());
    // Whole texts exactly: ids beyond 2^53 must not pass through a double.
    if (value->is_string()) {
        const std::string& t = value->get_ref<const std::string&>();
        std::int64_t whole = 0;
        const char* begin = t.data() + (!t.empty() && t[0] == '+');
        auto [end, error] = std::from_chars(begin, t.data() + t.size(), whole);
        if (error == std::errc() && end == t.data() + t.size() && begin != end) return whole;
    }
    const double d = numberView(value);
    // Out of range or not a number: no sensible integer.
    if (!(d > -9.2e18 && d < 9.2e18)) return 0;
    return static_cast<std::int64_t>(d);
}

// What the value reads as text: a text itself, a number in its shortest
// decimal form; empty for anything else, a missing key included.
bool textFormIsZero(const json* value) {
    if (!value) return false;
    if (value->is_string()) return value->get<std::string>() == "0";
    if (value->is_number()) return value->get<double>() == 0.0;
    return false;
}

std::string text(const json* value) {
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

BrowserVisits::BrowserVisits(const json& item)
    : id(integerView(findMember(item, "id"))),
      visitId(integerView(findMember(item, "visitId"))),
      visitTime(Date::fromTimeIntervalSince1970(numberView(findMember(item, "visitTime")) / 1000.0)),
      transition(text(findMember(item, "transition"))) {
    const json* referrer = findMember(item, "referringVisitId");
    if (!textFormIsZero(referrer)) referringVisitId = integerView(referrer);
}

std::string BrowserVisits::description() const {
    char number[32];
    std::snprintf(number, sizeof number, "%5lld", static_cast<long long>(visitId));
    std::string out = number;
    out += " " + asDate(visitTime) + " " + transition + " ";
    if (referringVisitId) out += std::to_string(*referringVisitId);
    return out;
}

BrowserVisits::List BrowserVisits::fromReply(const json& reply) {
    List visits;
    if (!reply.is_array() || reply.empty() || !reply[0].is_array()) return visits;
    for (const json& item : reply[0]) visits.push_back(std::make_shared<BrowserVisits>(item));
    return visits;
}

void BrowserVisits::getVisits(const std::string& url, AppToBrowserProtocol& connection,
                              std::function<void(List)> fulfill,
                              std::function<void(std::exception_ptr)> reject) {
    connection.callJS("getVisits", json{{"url", url}}, true)
        .then(
            executors::immediate,
            [fulfill](const AppToBrowserResult& result) {
                if (fulfill) fulfill(fromReply(result.json));
            },
            [reject](std::exception_ptr error) {
                if (reject) reject(std::move(error));
            });
}

std::string BrowserHistory::description() const {
    const double seconds = std::floor(lastVisitTime.timeIntervalSince1970());
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return "'" + url + "' last:" + when + ", visits:" + std::to_string(visitCount) +
           ", typedCount:" + std::to_string(typedCount);
}

}  // namespace mnemix
