#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calls/speaker-tile/GreenBoxCore.h"
#include "common/RecentlyUsedMemory.h"
#include "ocr/TextRecognizer.h"

// Reading the speaker's name from the label strip at the bottom of a
// meeting tile: the strip is cut from the tile's inner area, scaled down and
// read by the screen-text recogniser (one per thread, kept between
// readings); the most confident line is the name. May run on any thread,
// several at once.
namespace mnemix::GreenBoxCore {

// Wall and process CPU milliseconds of one reading.
struct OCRStats {
    double wall_ms = 0;
    double cpu_ms = 0;
};

// The sampled pixels of a label strip and its size; no position.
struct OCRCacheKey {
    std::uint64_t hash64 = 0;
    std::int64_t roiW = 0;
    std::int64_t roiH = 0;

    friend bool operator==(const OCRCacheKey&, const OCRCacheKey&) = default;
};

struct OCRCacheKeyHash {
    std::size_t operator()(const OCRCacheKey& key) const;
};

// Texts read from label strips, by their pixels; a strip that gave no text
// is remembered too. Bounded: the least recently used entry goes first, so a
// long call with changing labels does not grow the process.
class OCRCacheStore {
public:
    static constexpr std::size_t defaultCapacity = 1024;  // readings

    static OCRCacheStore& shared();

    explicit OCRCacheStore(std::size_t capacity = defaultCapacity);

    // The stored reading: a text or "no text"; none when the strip is not known.
    std::optional<std::optional<std::string>> find(const OCRCacheKey& key);
    void store(const OCRCacheKey& key, std::optional<std::string> text);
    std::size_t size() const;

private:
    mutable std::mutex lock_;
    RecentlyUsedMemory<OCRCacheKey, std::optional<std::string>, OCRCacheKeyHash> dict_;
};

// The label strip of a tile: the bottom 22 % (at least 12 rows) of the box
// inset by `margin`, as left, top, width, height in pixels; none when the
// inner area is empty.
struct LabelStrip {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const LabelStrip&, const LabelStrip&) = default;
};
std::optional<LabelStrip> labelStrip(const RGBAImage& img, const Box& box, std::int64_t margin);

// FNV-1a (64 bits) over red, green and blue of every fourth pixel of every
// fourth row of the strip; a strip outside the image hashes as empty.
std::uint64_t stripHash(const RGBAImage& img, const LabelStrip& strip);

// The speaker's name in the tile's label strip, or none. `verbose` writes
// recognition errors to standard error.
std::optional<std::string> ocrName(const RGBAImage& img, const Box& box, std::int64_t margin, bool verbose,
                                   const Options& opts);
std::pair<std::optional<std::string>, OCRStats> ocrWithStats(const RGBAImage& img, const Box& box,
                                                             std::int64_t margin, bool verbose,
                                                             const Options& opts);

// Scaled down so that the longer side is at most `maxSide` (never enlarged);
// none when no image can be made.
std::optional<QImage> downscaleToLongestSide(const QImage& image, std::int64_t maxSide);
// Scaled down to `height` rows (never enlarged; unchanged for 0 or less).
std::optional<QImage> downscaleToHeight(const QImage& image, std::int64_t height);

// Makes the calling thread's recogniser for the CPU setting and the
// languages wanted (codes like "en-US"; empty for the default); throws
// OCRError when it cannot.
using LabelRecognizerFactory = std::function<std::unique_ptr<TextRecognizer>(
    bool usesCPUOnly, const std::vector<std::string>& languages)>;

// The screen-text recogniser (our layout in front of Tesseract, which reads
// the light names on dark labels as well as dark on light); English unless
// a language is wanted.
std::unique_ptr<TextRecognizer> makeLabelRecognizer(bool usesCPUOnly,
                                                    const std::vector<std::string>& languages);

// Tesseract's name of a language code ("en-US" -> "eng"); none for a
// language it has no name for.
std::optional<std::string> tesseractLanguage(const std::string& code);

// Test hook: the recogniser every thread makes from now on; an empty
// function brings back makeLabelRecognizer.
void setLabelRecognizerFactory(LabelRecognizerFactory factory);

}  // namespace mnemix::GreenBoxCore
