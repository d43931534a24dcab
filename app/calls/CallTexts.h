#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calls/core/CallDatabase.h"

namespace tavrinox {

// The texts of the calls window and the transcript it copies. Main thread.

// "%02d:%02d" of whole minutes (not wrapped at 60) and seconds; "00:00" for
// a negative value or one that is no number.
QString callTimeText(double seconds);

// A segment's start as the transcript shows it: the time of day with
// seconds in the user's locale, remembered per date.
QString transcriptTimeText(mnemix::Date date);
// A call's start as its header shows it: the full date and the short time.
QString callStartText(mnemix::Date date);

// One line per segment, with its time and a blank before its text or the
// text alone, joined by line feeds with none after the last; no speakers.
QString transcriptText(const std::vector<mnemix::TranscriptionSegment>& segments, bool withTimestamps);
// Puts the text on the clipboard as plain text only and returns it.
QString copyToPasteboard(const QString& text);
QString copyTranscript(const std::vector<mnemix::TranscriptionSegment>& segments, bool withTimestamps);

// The indexes of the segments whose text holds the search text, ignoring
// case; all of them for an empty search.
std::vector<std::size_t> filteredPhrases(const std::vector<mnemix::TranscriptionSegment>& segments,
                                         const QString& search);
// Every occurrence of the search text in the text, ignoring case, searched
// forward without overlaps: (start, length) pairs.
std::vector<std::pair<int, int>> highlightRanges(const QString& text, const QString& search);
// "phrase<id>", or "phrase<row>" for a segment without id.
QString phraseRowName(const mnemix::TranscriptionSegment& segment, std::size_t row);

// The phrase before or after the one with `phraseId`, by database id;
// segments without id are skipped.
const mnemix::TranscriptionSegment* previousPhrase(const std::vector<mnemix::TranscriptionSegment>& phrases,
                                                   std::int64_t phraseId);
const mnemix::TranscriptionSegment* nextPhrase(const std::vector<mnemix::TranscriptionSegment>& phrases,
                                               std::int64_t phraseId);

// The title line: the call's title, else "Manual Capture" for an audio
// capture and "No Title" for any other call.
QString callDisplayTitle(const mnemix::Call& call);
// What a submitted title editor stores: trimmed, line feeds as blanks;
// none when nothing is left.
std::optional<std::string> submittedTitle(const QString& edited);
// The window's title for the call on show, with a thin space first.
QString callWindowTitle(const std::optional<mnemix::Call>& call);

}  // namespace tavrinox
