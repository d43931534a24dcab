#include "ocr/OCRWindowMemory.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/TextHelpers.h"
#include "ocr/OCRLog.h"
#include "platform/UserDefaults.h"
#include "sql/DatabaseError.h"
#include "sql/DatabasePool.h"

namespace mnemix {

std::optional<QImage> cropImage(const QImage& image, const QRectF& rect) {
    if (image.isNull() || !rect.isValid()) return std::nullopt;
    const double left = std::floor(rect.left());
    const double top = std::floor(rect.top());
    const double right = std::ceil(rect.right());
    const double bottom = std::ceil(rect.bottom());
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom))
        return std::nullopt;
    const double x0 = std::max(left, 0.0);
    const double y0 = std::max(top, 0.0);
    const double x1 = std::min(right, static_cast<double>(image.width()));
    const double y1 = std::min(bottom, static_cast<double>(image.height()));
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return image.copy(QRect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                            static_cast<int>(y1 - y0)));
}

double imageDifference(const QImage& newImage, const QImage& storedImage) {
    if (newImage.isNull() || storedImage.isNull() || newImage.size() != storedImage.size())
        throw OCRError::unknown();
    const QImage a = newImage.convertToFormat(QImage::Format_RGB32);
    const QImage b = storedImage.convertToFormat(QImage::Format_RGB32);
    const int width = a.width();
    const int height = a.height();
    std::int64_t changed = 0;
    for (int y = 0; y < height; ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            if (ra[x] == rb[x]) continue;
            if (std::abs(qRed(ra[x]) - qRed(rb[x])) > 15 || std::abs(qGreen(ra[x]) - qGreen(rb[x])) > 15 ||
                std::abs(qBlue(ra[x]) - qBlue(rb[x])) > 15)
                ++changed;
        }
    }
    return static_cast<double>(changed) / (static_cast<double>(width) * static_cast<double>(height));
}

OCRWindowMemory::Limits OCRWindowMemory::standardLimits() {
    bool everyChange = false;
    if (auto value = platform::UserDefaults::standard().boolValue("OCRReadEveryChange")) {
        everyChange = *value;
    } else if (const char* env = std::getenv("OCRReadEveryChange")) {
        everyChange = std::strcmp(env, "true") == 0;
    }
    if (!everyChange) return Limits{};
    // 0: one changed pixel is enough; 1: only the same text is similar.
    return Limits{0.0, 1.0};
}

bool OCRWindowMemory::admit(std::int64_t windowID, Date date) {
    auto it = frameTimestamps_.find(windowID);
    if (it != frameTimestamps_.end()) {
        const double since = date.timeIntervalSince(it->second);
        if (since < 0) {
            it->second = date;
            return false;
        }
        if (since < revisitInterval) return false;
    }
    frameTimestamps_[windowID] = date;
    return true;
}

std::optional<OCRWindowMemory::Reading> OCRWindowMemory::read(std::int64_t windowID, const QImage& crop,
                                                              TextRecognizer& recognizer) {
    auto stored = history_.find(windowID);
    if (stored != history_.end() && stored->second.image.size() == crop.size()) {
        const double changed = imageDifference(crop, stored->second.image);
        if (changed <= limits_.changed) {
            qCDebug(ocrLog(), "window %lld held back: %.2f %% of its pixels changed",
                    static_cast<long long>(windowID), changed * 100);
            return std::nullopt;
        }
    }

    Reading reading;
    reading.lines = recognizer.detectText(crop);
    for (std::size_t i = 0; i < reading.lines.size(); ++i) {
        if (i > 0) reading.text += '\n';
        reading.text += reading.lines[i].text;
    }

    stored = history_.find(windowID);
    if (stored != history_.end()) {
        const float score = levenshteinDistanceScore(stored->second.ocr, reading.text, true, true);
        if (std::isnan(score) || score >= limits_.similar) {
            qCDebug(ocrLog(), "window %lld held back: text similarity %.2f", static_cast<long long>(windowID),
                    static_cast<double>(score));
            return std::nullopt;
        }
    }
    // Remembered before the write: a failed write does not make the same
    // text be tried again.
    history_[windowID] = HistoryFrame{crop, reading.text};
    return reading;
}

void storeReading(sql::DatabasePool& pool, FrameOCR& row, const std::vector<DetectedText>& lines) {
    pool.write([&](sql::Database& db) {
        row.insert(db);
        if (!row.id) return;
        for (const auto& line : lines) {
            OCRText text(*row.id, line.text, line.bounds);
            try {
                db.inSavepoint([&](sql::Database& d) { text.insert(d); });
            } catch (const sql::DatabaseError&) {
                // One line lost is better than the whole reading.
            }
        }
    });
}

}  // namespace mnemix
