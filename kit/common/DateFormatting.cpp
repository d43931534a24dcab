#include "common/DateFormatting.h"

#include <unicode/calendar.h>
#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <QLoggingCategory>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/CivilCalendar.h"

namespace mnemix {

namespace {

Q_LOGGING_CATEGORY(dateLog, "MnemixKit.CommonHelper")

[[noreturn]] void stopOnDateFailure(const char* message) {
    qCCritical(dateLog).noquote() << "CommonHelper/Date+Extension: Fatal error:" << message;
    std::abort();
}

// Names that programs read back are written with ASCII digits in the
// Gregorian calendar, whatever the user's locale.
constexpr const char* kFixedLocale = "en_US_POSIX";

// One element of a pattern: a field ("yyyy") or literal text.
struct Token {
    char field = 0;
    int count = 0;
    std::string literal;
};

bool isPatternLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::vector<Token> tokenize(std::string_view pattern) {
    std::vector<Token> tokens;
    auto addLiteral = [&](std::string_view text) {
        if (tokens.empty() || tokens.back().field != 0) tokens.push_back({});
        tokens.back().literal.append(text);
    };
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '\'') {
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                addLiteral("'");
                i += 2;
                continue;
            }
            // Quoted text runs to the next lone quote; '' inside is a quote.
            size_t j = i + 1;
            std::string quoted;
            while (j < pattern.size()) {
                if (pattern[j] == '\'') {
                    if (j + 1 < pattern.size() && pattern[j + 1] == '\'') {
                        quoted += '\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                quoted += pattern[j++];
            }
            addLiteral(quoted);
            i = j + 1;
        } else if (isPatternLetter(c)) {
            size_t j = i;
            while (j < pattern.size() && pattern[j] == c) ++j;
            tokens.push_back({c, int(j - i), {}});
            i = j;
        } else {
            addLiteral(pattern.substr(i, 1));
            ++i;
        }
    }
    return tokens;
}

std::string quoteLiteral(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// Fraction fields are handed to ICU as private-use characters and filled in
// afterwards: ICU only knows milliseconds and writes zeros past them.
std::string placeholder(int index) {
    const char32_t cp = 0xE000 + char32_t(index);
    std::string s;
    s += char(0xE0 | (cp >> 12));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
    return s;
}

std::string fromUnicode(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool readDigits(std::string_view text, size_t& pos, size_t minDigits, size_t maxDigits, int64_t& value,
                size_t* digitsRead = nullptr) {
    size_t n = 0;
    int64_t v = 0;
    while (n < maxDigits && pos + n < text.size() && text[pos + n] >= '0' && text[pos + n] <= '9') {
        v = v * 10 + (text[pos + n] - '0');
        ++n;
    }
    if (n < minDigits) return false;
    pos += n;
    value = v;
    if (digitsRead) *digitsRead = n;
    return true;
}

int32_t fractionToMicros(int64_t digits, size_t count) {
    for (size_t i = count; i < 6; ++i) digits *= 10;
    for (size_t i = 6; i < count; ++i) digits /= 10;
    return int32_t(digits);
}

}  // namespace

std::optional<ExactDate> ExactDate::from(Date date) {
    const double sr = date.sinceReference;
    if (!std::isfinite(sr) || std::fabs(sr) > 4e18) return std::nullopt;
    double whole = std::floor(sr);
    auto micros = int64_t(std::llround((sr - whole) * 1e6));
    if (micros >= 1000000) {
        whole += 1;
        micros -= 1000000;
    }
    return ExactDate{int64_t(whole) + int64_t(Date::referenceSince1970), int32_t(micros)};
}

Date ExactDate::date() const {
    return Date{double(secondsSince1970 - int64_t(Date::referenceSince1970)) + microseconds / 1e6};
}

std::string currentDateLocaleName() {
    std::string name;
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return kFixedLocale;
    return name;
}

struct DateFormatter::Impl {
    mutable std::mutex mutex;
    std::string pattern;
    std::string zoneId;
    std::string localeName;

    // Built on first use from the settings above.
    mutable std::unique_ptr<icu::SimpleDateFormat> icu;
    mutable std::vector<Token> tokens;
    mutable std::vector<int> fractionCounts;
    mutable bool numericOnly = false;

    void reset() { icu.reset(); }

    bool build() const {
        if (icu) return true;
        tokens = tokenize(pattern);
        fractionCounts.clear();
        numericOnly = true;
        std::string icuPattern;
        // Neighbouring literals go into one quoted run: two runs side by side
        // would read as an escaped quote.
        std::string pending;
        for (const Token& t : tokens) {
            if (t.field == 0) {
                pending += t.literal;
            } else if (t.field == 'S') {
                pending += placeholder(int(fractionCounts.size()));
                fractionCounts.push_back(t.count);
            } else {
                if (!pending.empty()) icuPattern += quoteLiteral(pending);
                pending.clear();
                icuPattern.append(size_t(t.count), t.field);
            }
            const bool numeric = t.field == 0 || t.field == 'd' || t.field == 'H' || t.field == 'm' ||
                                 t.field == 's' || t.field == 'S' || (t.field == 'y' && t.count != 2) ||
                                 (t.field == 'M' && t.count <= 2);
            numericOnly = numericOnly && numeric;
        }
        if (!pending.empty()) icuPattern += quoteLiteral(pending);
        const icu::Locale locale(localeName.empty() ? currentDateLocaleName().c_str() : localeName.c_str());
        UErrorCode status = U_ZERO_ERROR;
        auto made =
            std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(icuPattern), locale, status);
        if (U_FAILURE(status)) return false;
        made->adoptTimeZone(zoneId.empty()
                                ? icu::TimeZone::createDefault()
                                : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId)));
        made->setLenient(false);
        icu = std::move(made);
        return true;
    }

    std::optional<ExactDate> parseNumeric(std::string_view text) const {
        int64_t year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
        int32_t micros = 0;
        size_t pos = 0;
        for (size_t i = 0; i < tokens.size(); ++i) {
            const Token& t = tokens[i];
            if (t.field == 0) {
                if (text.substr(pos, t.literal.size()) != t.literal) return std::nullopt;
                pos += t.literal.size();
                continue;
            }
            // A field right before another field has exactly its width; a
            // field before a separator may be wider (a five-digit year).
            const bool fieldFollows = i + 1 < tokens.size() && tokens[i + 1].field != 0;
            const size_t count = size_t(t.count);
            size_t maxDigits = count;
            if (!fieldFollows && t.field != 'S') maxDigits = t.field == 'y' ? std::max<size_t>(count, 9) : 2;
            maxDigits = std::max(maxDigits, count);
            int64_t v = 0;
            if (!readDigits(text, pos, count, maxDigits, v)) return std::nullopt;
            switch (t.field) {
                case 'y':
                    year = v;
                    break;
                case 'M':
                    month = v;
                    break;
                case 'd':
                    day = v;
                    break;
                case 'H':
                    hour = v;
                    break;
                case 'm':
                    minute = v;
                    break;
                case 's':
                    second = v;
                    break;
                case 'S':
                    micros = fractionToMicros(v, count);
                    break;
            }
        }
        if (pos != text.size()) return std::nullopt;
        if (year < 1 || month < 1 || month > 12 || day < 1 ||
            day > int64_t(civil::daysInMonth(year, unsigned(month))) || hour > 23 || minute > 59 ||
            second > 59)
            return std::nullopt;

        // Local times go through the formatter's calendar and zone; a wall
        // time skipped by a clock change reads with the offset before it.
        std::unique_ptr<icu::Calendar> cal(icu->getCalendar()->clone());
        cal->clear();
        cal->setLenient(true);
        cal->set(int32_t(year), int32_t(month - 1), int32_t(day), int32_t(hour), int32_t(minute),
                 int32_t(second));
        UErrorCode status = U_ZERO_ERROR;
        const UDate ms = cal->getTime(status);
        if (U_FAILURE(status) || !std::isfinite(ms)) return std::nullopt;
        return ExactDate{int64_t(std::floor(ms / 1000.0)), micros};
    }

    std::optional<ExactDate> parseWithIcu(std::string_view text) const {
        const icu::UnicodeString u =
            icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
        icu::ParsePosition position(0);
        const UDate ms = icu->parse(u, position);
        if (position.getErrorIndex() >= 0 || position.getIndex() != u.length()) return std::nullopt;
        const double sec = std::floor(ms / 1000.0);
        return ExactDate{int64_t(sec), int32_t(std::llround((ms - sec * 1000.0) * 1000.0))};
    }
};

DateFormatter::DateFormatter() : impl_(std::make_unique<Impl>()) {}
DateFormatter::~DateFormatter() = default;

void DateFormatter::setDateFormat(std::string pattern) {
    std::lock_guard lock(impl_->mutex);
    impl_->pattern = std::move(pattern);
    impl_->reset();
}

std::string DateFormatter::dateFormat() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->pattern;
}

void DateFormatter::setTimeZone(std::string zoneId) {
    std::lock_guard lock(impl_->mutex);
    impl_->zoneId = std::move(zoneId);
    impl_->reset();
}

void DateFormatter::setLocale(std::string localeName) {
    std::lock_guard lock(impl_->mutex);
    impl_->localeName = std::move(localeName);
    impl_->reset();
}

std::string DateFormatter::string(Date from) const {
    const auto exact = ExactDate::from(from);
    if (!exact) return {};
    std::lock_guard lock(impl_->mutex);
    if (!impl_->build()) return {};
    icu::UnicodeString out;
    impl_->icu->format(double(exact->secondsSince1970) * 1000.0, out);
    std::string text = fromUnicode(out);
    if (impl_->fractionCounts.empty()) return text;

    char micros[8];
    std::snprintf(micros, sizeof micros, "%06d", int(exact->microseconds));
    for (size_t k = 0; k < impl_->fractionCounts.size(); ++k) {
        const size_t count = size_t(impl_->fractionCounts[k]);
        std::string digits(micros, std::min<size_t>(count, 6));
        digits.append(count > 6 ? count - 6 : 0, '0');
        const std::string mark = placeholder(int(k));
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + digits.size()))
            text.replace(at, mark.size(), digits);
    }
    return text;
}

std::optional<ExactDate> DateFormatter::exactDate(std::string_view from) const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->build()) return std::nullopt;
    return impl_->numericOnly ? impl_->parseNumeric(from) : impl_->parseWithIcu(from);
}

std::optional<Date> DateFormatter::date(std::string_view from) const {
    const auto exact = exactDate(from);
    if (!exact) return std::nullopt;
    return exact->date();
}

std::string CachedDateFormatter::string(Date from) const {
    // NaN never equals itself, so such a key could only pile up.
    const bool cacheable = !std::isnan(from.sinceReference);
    if (cacheable) {
        std::lock_guard lock(mutex_);
        if (auto it = cache.find(from.sinceReference); it != cache.end()) return it->second;
    }
    std::string text = DateFormatter::string(from);
    if (cacheable) {
        std::lock_guard lock(mutex_);
        cache.emplace(from.sinceReference, text);
    }
    return text;
}

namespace {

std::unique_ptr<DateFormatter> makeFormatter(const char* pattern, const char* zone, const char* locale) {
    auto f = std::make_unique<DateFormatter>();
    f->setDateFormat(pattern);
    f->setTimeZone(zone);
    f->setLocale(locale);
    return f;
}

// The shared formatters are never destroyed: queues that drain while the
// process exits still format dates after function statics are gone.
const DateFormatter& sharedFormatter(const char* pattern, const char* zone, const char* locale) {
    return *makeFormatter(pattern, zone, locale).release();
}

const DateFormatter& isoDayFormatter() {
    static const DateFormatter& f = sharedFormatter("yyyy-MM-dd", "", kFixedLocale);
    return f;
}
const DateFormatter& dayFormatter() {
    static const DateFormatter& f = sharedFormatter("MM-dd-yyyy", "", kFixedLocale);
    return f;
}
const DateFormatter& dateTimeFormatter() {
    static const DateFormatter& f = sharedFormatter("MM-dd-yyyy HH:mm:ss", "", kFixedLocale);
    return f;
}
const DateFormatter& dateTimeNoSecondsFormatter() {
    static const DateFormatter& f = sharedFormatter("MM-dd-yyyy HH:mm", "", kFixedLocale);
    return f;
}
const DateFormatter& weekdayFormatter() {
    static const DateFormatter& f = sharedFormatter("EEEE", "", "");
    return f;
}

constexpr const char* kSortablePattern = "yyyy.MM.dd-HH.mm.ss.SSSS";

}  // namespace

const DateFormatter& CMTimeDateFormatter() {
    static const DateFormatter& f = sharedFormatter("dd.MM.yyyy HH:mm:ss.SSSS", "UTC", kFixedLocale);
    return f;
}

const DateFormatter& CMTimeSortableDateFormatter() {
    static const DateFormatter& f = sharedFormatter(kSortablePattern, "UTC", kFixedLocale);
    return f;
}

const DateFormatter& CMTimeWithMsFormatter() {
    static const DateFormatter& f = sharedFormatter("HH:mm:ss.SSSS", "UTC", kFixedLocale);
    return f;
}

std::string asDate(Date date) {
    return CMTimeDateFormatter().string(date);
}
std::string asSortableDate(Date date) {
    return CMTimeSortableDateFormatter().string(date);
}
std::string isoDateString(Date date) {
    return isoDayFormatter().string(date);
}
std::string toDateString(Date date) {
    return dayFormatter().string(date);
}
std::string nameOfDay(Date date) {
    return weekdayFormatter().string(date);
}

std::string toDateTimeString(Date date, bool seconds) {
    return (seconds ? dateTimeFormatter() : dateTimeNoSecondsFormatter()).string(date);
}

std::optional<Date> fromDateTime(std::string_view dateTime) {
    return dateTimeFormatter().date(dateTime);
}

std::optional<Date> fromDateTimeNoSeconds(std::string_view dateTimeNoSeconds) {
    return dateTimeNoSecondsFormatter().date(dateTimeNoSeconds);
}

std::string localizedDateFormat(std::string_view dateTemplate) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icu::Locale(currentDateLocaleName().c_str()), status));
    if (U_FAILURE(status) || !generator) return std::string(dateTemplate);
    const icu::UnicodeString pattern = generator->getBestPattern(
        icu::UnicodeString::fromUTF8(icu::StringPiece(dateTemplate.data(), int32_t(dateTemplate.size()))),
        status);
    if (U_FAILURE(status) || pattern.isEmpty()) return std::string(dateTemplate);
    std::string out;
    return pattern.toUTF8String(out);
}

namespace {

icu::DateFormatSymbols::DtWidthType icuWidth(SymbolWidth width) {
    switch (width) {
        case SymbolWidth::veryShort:
            return icu::DateFormatSymbols::NARROW;
        case SymbolWidth::abbreviated:
            return icu::DateFormatSymbols::ABBREVIATED;
        case SymbolWidth::full:
            return icu::DateFormatSymbols::WIDE;
    }
    return icu::DateFormatSymbols::WIDE;
}

// The symbols `pick` takes from the user's locale, from index `first` on.
template <typename Pick>
std::vector<std::string> symbolTexts(int32_t first, Pick pick) {
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(icu::Locale(currentDateLocaleName().c_str()), status);
    if (U_FAILURE(status)) return {};
    int32_t count = 0;
    const icu::UnicodeString* found = pick(symbols, count);
    std::vector<std::string> out;
    for (int32_t i = first; i < count; ++i) {
        std::string text;
        out.push_back(found[i].toUTF8String(text));
    }
    return out;
}

}  // namespace

std::vector<std::string> weekdaySymbols(SymbolWidth width) {
    // ICU leaves index 0 empty; Sunday is 1.
    return symbolTexts(1, [&](icu::DateFormatSymbols& symbols, int32_t& count) {
        return symbols.getWeekdays(count, icu::DateFormatSymbols::FORMAT, icuWidth(width));
    });
}

std::vector<std::string> monthSymbols(SymbolWidth width) {
    return symbolTexts(0, [&](icu::DateFormatSymbols& symbols, int32_t& count) {
        return symbols.getMonths(count, icu::DateFormatSymbols::FORMAT, icuWidth(width));
    });
}

std::string toString(Date date, const std::string& format) {
    DateFormatter f;
    f.setDateFormat(format);
    return f.string(date);
}

std::string fileCompatibleString(Date date) {
    return makeFormatter(kSortablePattern, "", kFixedLocale)->string(date);
}

std::optional<Date> fromFileCompatibleString(std::string_view text) {
    return makeFormatter(kSortablePattern, "", kFixedLocale)->date(text);
}

std::optional<Date> fromISO8601(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ss.f+ followed by Z or ±hh:mm
    size_t pos = 0;
    int64_t year, month, day, hour, minute, second, fraction;
    size_t fractionDigits = 0;
    auto expect = [&](char c) {
        if (pos >= text.size() || text[pos] != c) return false;
        ++pos;
        return true;
    };
    if (!readDigits(text, pos, 4, 4, year) || !expect('-') || !readDigits(text, pos, 2, 2, month) ||
        !expect('-') || !readDigits(text, pos, 2, 2, day) || !expect('T') ||
        !readDigits(text, pos, 2, 2, hour) || !expect(':') || !readDigits(text, pos, 2, 2, minute) ||
        !expect(':') || !readDigits(text, pos, 2, 2, second) || !expect('.') ||
        !readDigits(text, pos, 1, 18, fraction, &fractionDigits))
        return std::nullopt;
    int64_t offsetSeconds = 0;
    if (expect('Z')) {
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos++] == '-' ? -1 : 1;
        int64_t offHour, offMinute;
        if (!readDigits(text, pos, 2, 2, offHour) || !expect(':') ||
            !readDigits(text, pos, 2, 2, offMinute) || offHour > 23 || offMinute > 59)
            return std::nullopt;
        offsetSeconds = sign * (offHour * 3600 + offMinute * 60);
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > int64_t(civil::daysInMonth(year, unsigned(month))) ||
        hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const int64_t seconds = civil::daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 +
                            minute * 60 + second - offsetSeconds;
    return ExactDate{seconds, fractionToMicros(fraction, fractionDigits)}.date();
}

std::optional<Date> bootTimeFromProcStat(std::string_view procStat) {
    size_t at = 0;
    while (at < procStat.size()) {
        size_t end = procStat.find('\n', at);
        if (end == std::string_view::npos) end = procStat.size();
        const std::string_view line = procStat.substr(at, end - at);
        if (line.substr(0, 6) == "btime ") {
            const std::string_view number = line.substr(6);
            int64_t seconds = 0;
            const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), seconds);
            if (ec != std::errc() || ptr == number.data()) return std::nullopt;
            return ExactDate{seconds, 0}.date();
        }
        at = end + 1;
    }
    return std::nullopt;
}

Date bootTime() {
    std::ifstream in("/proc/stat");
    std::stringstream text;
    text << in.rdbuf();
    const auto date = in ? bootTimeFromProcStat(text.str()) : std::nullopt;
    if (!date) stopOnDateFailure("bootTime: sysctlbyname('kern.boottime', &boottime, &size, nil, 0)");
    return *date;
}

namespace {
std::atomic<double>& lastBootedStorage() {
    static std::atomic<double> value{bootTime().sinceReference};
    return value;
}
}  // namespace

Date lastBootedAt() {
    return Date{lastBootedStorage().load()};
}

void setLastBootedAt(Date date) {
    lastBootedStorage().store(date.sinceReference);
}

}  // namespace mnemix
