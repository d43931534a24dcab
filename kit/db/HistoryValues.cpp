#include "db/HistoryValues.h"

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <QtGlobal>
#include <cstdio>

#include "common/DateFormatting.h"

namespace mnemix::history {
namespace {

// Strict UTF-8 to UTF-16: none for invalid input, so two different broken
// texts are not both read as U+FFFD and taken for equal.
std::optional<icu::UnicodeString> strictUnicode(const std::string& s) {
    if (s.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, s.data(), static_cast<int32_t>(s.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString out;
    status = U_ZERO_ERROR;
    UChar* buffer = out.getBuffer(length);
    if (!buffer) return std::nullopt;
    u_strFromUTF8(buffer, length, nullptr, s.data(), static_cast<int32_t>(s.size()), &status);
    out.releaseBuffer(U_SUCCESS(status) ? length : 0);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

}  // namespace

std::string TimeKind<Seconds>::text(Seconds t) {
    return fmt::format("{}", t);
}

Date earliestDate() {
    // 2018-01-01T00:00:00Z, a whole number of seconds and so exact.
    static const Date date = Date::fromTimeIntervalSince1970(1514764800.0);
    return date;
}

std::string HistoryResult::description() const {
    switch (kind) {
        case Kind::cronoUnlogical:
            return "cronoUnlogical(" + asDate(date) + ", " + asDate(otherDate) + ")";
        case Kind::tooOld:
            return "tooOld(" + asDate(date) + ")";
        case Kind::tooNew:
            return "tooNew(" + asDate(date) + ")";
        case Kind::ok:
            return "ok";
        case Kind::valueIdentical:
            return "valueIdentical";
    }
    return "unknown";
}

bool valueEqual(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const auto ua = strictUnicode(a);
    const auto ub = strictUnicode(b);
    if (!ua || !ub) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc) return false;
    const icu::UnicodeString na = nfc->normalize(*ua, status);
    const icu::UnicodeString nb = nfc->normalize(*ub, status);
    return U_SUCCESS(status) && na == nb;
}

bool valueEqual(const QRectF& a, const QRectF& b) {
    const QRectF sa = a.normalized();
    const QRectF sb = b.normalized();
    return sa.x() == sb.x() && sa.y() == sb.y() && sa.width() == sb.width() && sa.height() == sb.height();
}

std::string valueText(const std::string& v) {
    return "\"" + v + "\"";
}

std::string valueText(const QRectF& v) {
    return fmt::format("({}, {}, {}, {})", v.x(), v.y(), v.width(), v.height());
}

std::string valueText(const QUuid& v) {
    return v.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

void logSkippedEntry(const HistoryResult& result, const std::string& entry) {
    qInfo("History(appending:) %s %s", result.description().c_str(), entry.c_str());
}

void printRangesEmpty() {
    std::fputs("ranges empty should not happen\n", stdout);
    std::fflush(stdout);
}

bool sameMillisecond(Date a, Date b) {
    // Both rounded to the microsecond first, as the formatter does, then cut
    // to the millisecond.
    const auto ea = ExactDate::from(a);
    const auto eb = ExactDate::from(b);
    if (!ea || !eb) return !ea && !eb;  // both print as empty text
    return ea->secondsSince1970 == eb->secondsSince1970 && ea->microseconds / 1000 == eb->microseconds / 1000;
}

}  // namespace mnemix::history
