#include "framekit/Recording.h"

#include <limits>

#include "common/DateFormatting.h"
#include "platform/UserDefaults.h"

namespace mnemix {

namespace {

// Local time, but ASCII digits and the Gregorian calendar whatever the
// user's locale: brackets are compared with folder names.
struct BracketFormatter : DateFormatter {
    BracketFormatter() {
        setDateFormat("yyyy.MM.dd-HH.mm.ss.SSSS");
        setLocale("en_US_POSIX");
    }
};

const DateFormatter& bracketFormatter() {
    static const BracketFormatter formatter;
    return formatter;
}

}  // namespace

std::string Recording::bracket(Date date) {
    return bracket(date, bracketLength());
}

std::string Recording::bracket(Date date, int length) {
    std::string text = bracketFormatter().string(date);
    if (length >= 0 && std::size_t(length) < text.size()) text.resize(std::size_t(length));
    return text;
}

int Recording::bracketLength(std::optional<std::int64_t> stored) {
    if (!stored || *stored < 1) return defaultBracketLength;
    return int(std::min<std::int64_t>(*stored, std::numeric_limits<int>::max()));
}

int Recording::bracketLength() {
    static const int length =
        bracketLength(platform::UserDefaults::standard().integerValue(bracketLengthKey));
    return length;
}

}  // namespace mnemix
