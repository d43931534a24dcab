#include "common/Units.h"

#include <locale.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/TextHelpers.h"

namespace mnemix {
namespace {

// A whole text as a C-locale double: no blanks around it, nothing after it.
std::optional<double> parseDouble(std::string_view text) {
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    const std::string owned(text);
    char* end = nullptr;
    const double value = ::strtod_l(owned.c_str(), &end, cLocale);
    if (end != owned.c_str() + owned.size()) return std::nullopt;
    return value;
}

std::string lowercasedASCII(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string groupedThousands(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

struct UNumberFormatCloser {
    void operator()(UNumberFormat* f) const { unum_close(f); }
};
using NumberFormatPtr = std::unique_ptr<UNumberFormat, UNumberFormatCloser>;

NumberFormatPtr makeDecimalFormatter(const char* localeName) {
    UErrorCode status = U_ZERO_ERROR;
    NumberFormatPtr f(unum_open(UNUM_DECIMAL, nullptr, 0, localeName, nullptr, &status));
    if (U_FAILURE(status)) return nullptr;
    return f;
}

std::optional<std::string> toUTF8(const UChar* text, int32_t length) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strToUTF8(nullptr, 0, &needed, text, length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::string out(static_cast<std::size_t>(needed), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), needed, nullptr, text, length, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

template <class Format>
std::optional<std::string> formatWith(Format&& format) {
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = format(buffer, 128, &status);
    if (U_FAILURE(status) || length > 128) return std::nullopt;
    return toUTF8(buffer, length);
}

// One formatter for the process; ICU formatters are not documented as safe to
// share between threads, so calls take turns.
struct SharedNumberFormatter {
    std::mutex mutex;
    NumberFormatPtr formatter = makeDecimalFormatter(nullptr);
};

SharedNumberFormatter& sharedNumberFormatter() {
    static SharedNumberFormatter shared;
    return shared;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const UnitValue& v) {
    static const char* const units[] = {"kb", "mb", "gb", "tb"};
    switch (v.kind()) {
        case UnitValue::Case::bytes:
            return out << "bytes(" << v.value() << ", " << units[static_cast<int>(*v.unit())] << ")";
        case UnitValue::Case::percent:
            return out << "percent(" << v.value() << ")";
        case UnitValue::Case::plain:
            break;
    }
    return out << "plain(" << v.value() << ")";
}

std::optional<UnitValue> parseUnit(std::string_view text) {
    const auto matches = matching(text, R"(([\d\.,]+)\s*([a-zA-Z%]+))");
    if (!matches) {
        const auto value = parseDouble(text);
        return value ? std::optional(UnitValue::plain(*value)) : std::nullopt;
    }
    const auto& first = matches->front();
    const auto value = parseDouble(first[1]);
    if (!value) return std::nullopt;
    const std::string unit = lowercasedASCII(first[2]);
    if (unit == "k" || unit == "kb") return UnitValue::bytes(*value * 1e3, UnitValue::Unit::kb);
    if (unit == "m" || unit == "mb") return UnitValue::bytes(*value * 1e6, UnitValue::Unit::mb);
    if (unit == "g" || unit == "gb") return UnitValue::bytes(*value * 1e9, UnitValue::Unit::gb);
    if (unit == "t" || unit == "tb") return UnitValue::bytes(*value * 1e12, UnitValue::Unit::tb);
    if (unit == "%") return UnitValue::percent(*value);
    return std::nullopt;
}

std::string byteCountString(std::int64_t bytes, CountStyle style) {
    return byteCountString(bytes < 1 ? std::uint64_t{0} : static_cast<std::uint64_t>(bytes), style);
}

std::string byteCountString(std::uint64_t bytes, CountStyle style) {
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    const double base = style == CountStyle::memory || style == CountStyle::binary ? 1024.0 : 1000.0;
    if (static_cast<double>(bytes) < base) return groupedThousands(bytes) + " bytes";

    // KB without fraction, MB with one digit, larger units with two; trailing
    // zeros dropped. A value that rounds up to a whole next unit moves there.
    double value = static_cast<double>(bytes) / base;
    std::size_t unit = 0;
    for (;;) {
        while (value >= base && unit + 1 < std::size(units)) {
            value /= base;
            ++unit;
        }
        const int digits = unit == 0 ? 0 : (unit == 1 ? 1 : 2);
        const double scale = std::pow(10.0, digits);
        const double rounded = std::round(value * scale) / scale;
        if (rounded >= base && unit + 1 < std::size(units)) {
            value = rounded;
            continue;
        }
        const auto whole = static_cast<std::uint64_t>(rounded);
        auto fraction =
            static_cast<std::uint64_t>(std::llround((rounded - static_cast<double>(whole)) * scale));
        std::string text = groupedThousands(whole);
        if (fraction > 0) {
            std::string digitsText = std::to_string(fraction);
            digitsText.insert(0, static_cast<std::size_t>(digits) - digitsText.size(), '0');
            while (!digitsText.empty() && digitsText.back() == '0') digitsText.pop_back();
            text += "." + digitsText;
        }
        return text + " " + units[unit];
    }
}

std::optional<std::string> numberString(std::int64_t number) {
    auto& shared = sharedNumberFormatter();
    std::lock_guard lock(shared.mutex);
    if (!shared.formatter) return std::nullopt;
    return formatWith([&](UChar* out, int32_t capacity, UErrorCode* status) {
        return unum_formatInt64(shared.formatter.get(), number, out, capacity, nullptr, status);
    });
}

std::optional<std::string> numberString(std::uint64_t number) {
    if (number <= static_cast<std::uint64_t>(INT64_MAX))
        return numberString(static_cast<std::int64_t>(number));
    // Beyond the signed range ICU takes the value as decimal text.
    const std::string digits = std::to_string(number);
    auto& shared = sharedNumberFormatter();
    std::lock_guard lock(shared.mutex);
    if (!shared.formatter) return std::nullopt;
    return formatWith([&](UChar* out, int32_t capacity, UErrorCode* status) {
        return unum_formatDecimal(shared.formatter.get(), digits.c_str(), static_cast<int32_t>(digits.size()),
                                  out, capacity, nullptr, status);
    });
}

std::optional<std::string> numberString(double number) {
    auto& shared = sharedNumberFormatter();
    std::lock_guard lock(shared.mutex);
    if (!shared.formatter) return std::nullopt;
    return formatWith([&](UChar* out, int32_t capacity, UErrorCode* status) {
        return unum_formatDouble(shared.formatter.get(), number, out, capacity, nullptr, status);
    });
}

std::optional<std::string> numberString(double number, const char* localeName) {
    const auto formatter = makeDecimalFormatter(localeName);
    if (!formatter) return std::nullopt;
    return formatWith([&](UChar* out, int32_t capacity, UErrorCode* status) {
        return unum_formatDouble(formatter.get(), number, out, capacity, nullptr, status);
    });
}

}  // namespace mnemix
