#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/Date.h"

namespace mnemix {

// One recording folder of the recordings folder. Recording folders are
// named after their start ("yyyy.MM.dd-HH.mm.ss.SSSS-…"); a bracket is the
// leading part of such a name, by default the day, and groups the
// recordings of one day.
class Recording {
public:
    // The date as "yyyy.MM.dd-HH.mm.ss.SSSS" in the process's time zone, cut
    // to the first bracketLength() characters.
    static std::string bracket(Date date);
    // The same with a given length; the whole text when it is shorter.
    static std::string bracket(Date date, int length);

    // The user default "_recordingBracketLength", read once per process;
    // 10 when it is missing or below 1.
    static int bracketLength();
    // The rule above for a stored value.
    static int bracketLength(std::optional<std::int64_t> stored);

    static constexpr int defaultBracketLength = 10;
    static constexpr char bracketLengthKey[] = "_recordingBracketLength";
};

}  // namespace mnemix
