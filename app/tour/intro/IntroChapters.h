#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace tavrinox {

struct IntroChapter {
    int number = 0;  // among the valid chapters, from 1
    int offset = 0;  // seconds from the video's start
    int duration = 0;
    QString title;
};

// What `intro.plist` says of the video.
struct IntroDescription {
    QString videoId;
    int duration = 0;
    std::vector<IntroChapter> chapters;
};

// Reads the property list at `path`. A missing or malformed file, or one
// without "id", "duration" or "chapters" of their types, gives none; a
// chapter without a string "title" or an integer "offset" is skipped and
// takes no number. Each lasts to the next one's offset, the last to the
// video's end.
std::optional<IntroDescription> readIntroDescription(const QString& path);

// "%02d:%02d" of whole minutes and the seconds left.
QString chapterTimeText(int seconds);

// The last chapter starting at or before the whole seconds of `offset`;
// none for an offset before the first, not finite or out of range.
std::optional<std::size_t> chapterAt(const std::vector<IntroChapter>& chapters, double offset);

}  // namespace tavrinox
