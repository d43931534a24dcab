#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "db/FrameOCR.h"
#include "ocr/TextRecognizer.h"

namespace mnemix {

namespace sql {
class DatabasePool;
}

// The part of the frame image inside `rect` (pixels, origin top-left),
// rounded out to whole pixels and cut to the image; nullopt when nothing of
// it lies inside.
std::optional<QImage> cropImage(const QImage& image, const QRectF& rect);

// The fraction of pixels of two images of equal size whose red, green or
// blue values differ by more than 15. Throws OCRError::unknown for images of
// different sizes or none.
double imageDifference(const QImage& newImage, const QImage& storedImage);

// What both text engines remember per window and the checks that decide
// whether a window's text is read and stored again. Used from one thread.
class OCRWindowMemory {
public:
    static constexpr double revisitInterval = 8.0;   // seconds of frame time
    static constexpr double changedFraction = 0.05;  // of the pixels
    static constexpr double similarText = 0.6;       // edit-distance score

    // The content checks' limits: a reading needs more than `changed` of the
    // pixels changed, and is stored when its text scores below `similar`.
    struct Limits {
        double changed = changedFraction;
        double similar = similarText;
    };
    // The limits above; with the setting "OCRReadEveryChange" (a user
    // default, else the environment variable of that name set to "true")
    // any changed pixel and any changed text, which measures what the
    // limits cost in words found. Not for everyday use: it stores a reading
    // for every edit.
    static Limits standardLimits();

    explicit OCRWindowMemory(Limits limits = standardLimits()) : limits_(limits) {}

    struct HistoryFrame {
        QImage image;
        std::string ocr;
    };

    // A reading that passed every check, to be stored.
    struct Reading {
        std::string text;  // the lines joined by '\n'
        std::vector<DetectedText> lines;
    };

    // The revisit limit: false when the window was considered less than 8 s
    // of frame time before `date`. Otherwise records `date` as the window's
    // last visit. A date earlier than the last visit (the clock was set back)
    // is skipped but restarts the clock from it, so that the window is read
    // again 8 s later instead of only once the old time comes round again.
    bool admit(std::int64_t windowID, Date date);

    // The content checks after admit(): the pixel check against the last
    // stored crop, recognition, and the text check. Returns the reading to
    // store, having already remembered it as the window's history, or
    // nullopt when nothing changed enough. Throws what the difference or the
    // recogniser throws.
    std::optional<Reading> read(std::int64_t windowID, const QImage& crop, TextRecognizer& recognizer);

private:
    Limits limits_;
    std::map<std::int64_t, HistoryFrame> history_;
    std::map<std::int64_t, Date> frameTimestamps_;
};

// Inserts the FrameOCR row and, when it got an id, one OCRText row per line,
// in one write transaction. A line that fails to insert is left out; a
// failing FrameOCR insert fails the whole write. Throws the database error.
void storeReading(sql::DatabasePool& pool, FrameOCR& row, const std::vector<DetectedText>& lines);

}  // namespace mnemix
