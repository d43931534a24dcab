#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"

namespace mnemix {

// One recording folder of the recordings folder. Recording folders are
// named after their start ("yyyy.MM.dd-HH.mm.ss.SSSS-…"); a bracket is the
// leading part of such a name, by default the day, and groups the
// recordings of one day.
class Recording {
public:
    Recording(std::string baseDir, std::string name, std::optional<std::uint64_t> sizeKB);

    // The recordings folder the scan was given.
    const std::string& baseDir() const { return baseDir_; }
    // The entry's name inside it as the scan found it; folders end in "/".
    const std::string& name() const { return name_; }
    // Disk space used in KiB, as du reports it.
    std::optional<std::uint64_t> sizeKB() const { return sizeKB_; }

    // Lists every file below the recording folder (full, normalised paths)
    // and hands the list to `filesToBeRemoved`; when it answers true, removes
    // the folder with everything in it and returns true. False, and nothing
    // removed, when the entry is no folder that can be listed or the answer
    // is false. A failing removal throws std::filesystem::filesystem_error.
    // A symbolic link in place of the folder is removed itself, never what
    // it points to.
    bool remove(const std::function<bool(const std::vector<std::string>&)>& filesToBeRemoved) const;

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

private:
    std::string baseDir_;
    std::string name_;
    std::optional<std::uint64_t> sizeKB_;
};

// The recordings whose names share one bracket.
struct RecordingsBracket {
    std::string bracket;
    // In name order.
    std::vector<Recording> recordings;

    // Sum of the recordings' sizes; an unknown size counts 0.
    std::uint64_t recordingsSizeKB() const;
    // "<bracket> <recording count> <recordingsSizeKB>"
    std::string description() const;

    // The entries of `recordingsPath` named "????.??.??-*", measured with
    // /usr/bin/du and grouped by bracket, sorted by bracket. Throws TextError
    // "runCmd returned != 0 (<status>)" when du fails. Leaves the process's
    // working directory alone, so it is safe beside other threads.
    static std::vector<RecordingsBracket> scan(const std::string& recordingsPath);
    // The same with a given bracket length.
    static std::vector<RecordingsBracket> scan(const std::string& recordingsPath, int bracketLength);

    // du runs take at most this many names, so that none passes more than
    // 4096 arguments.
    static constexpr std::size_t namesPerRun = 4094;
};

}  // namespace mnemix
