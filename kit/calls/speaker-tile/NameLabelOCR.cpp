#include "calls/speaker-tile/NameLabelOCR.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>

#include "ocr/ScreenTextRecognizer.h"

namespace mnemix::GreenBoxCore {

std::size_t OCRCacheKeyHash::operator()(const OCRCacheKey& key) const {
    std::size_t h = std::hash<std::uint64_t>{}(key.hash64);
    h ^= std::hash<std::int64_t>{}(key.roiW) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= std::hash<std::int64_t>{}(key.roiH) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

OCRCacheStore& OCRCacheStore::shared() {
    static OCRCacheStore store;
    return store;
}

OCRCacheStore::OCRCacheStore(std::size_t capacity) : dict_(capacity) {}

std::optional<std::optional<std::string>> OCRCacheStore::find(const OCRCacheKey& key) {
    std::lock_guard guard(lock_);
    if (const auto* text = dict_.find(key)) return *text;
    return std::nullopt;
}

void OCRCacheStore::store(const OCRCacheKey& key, std::optional<std::string> text) {
    std::lock_guard guard(lock_);
    dict_.insert(key, std::move(text));
}

std::size_t OCRCacheStore::size() const {
    std::lock_guard guard(lock_);
    return dict_.size();
}

namespace {

// a + b held inside the 64-bit range, for boxes and margins from anywhere.
std::int64_t saturatedSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace

std::optional<LabelStrip> labelStrip(const RGBAImage& img, const Box& box, std::int64_t margin) {
    const std::int64_t W = img.width, H = img.height;
    if (!img.isWellFormed() || W < 1 || H < 1) return std::nullopt;
    const std::int64_t negativeMargin = margin == INT64_MIN ? INT64_MAX : -margin;
    const std::int64_t left = std::clamp<std::int64_t>(saturatedSum(box.x0, margin), 0, W - 1);
    const std::int64_t right = std::min(saturatedSum(box.x1, negativeMargin), W - 1);
    const std::int64_t top = std::clamp<std::int64_t>(saturatedSum(box.y0, margin), 0, H - 1);
    const std::int64_t bottom = std::min(saturatedSum(box.y1, negativeMargin), H - 1);
    if (bottom < 0 || right <= left || bottom <= top) return std::nullopt;
    const std::int64_t innerH = bottom - top + 1;
    const std::int64_t labelH = std::max<std::int64_t>(12, std::int64_t(double(innerH) * 0.22));
    const std::int64_t stripTop = std::max(top, bottom - labelH + 1);
    return LabelStrip{left, stripTop, right - left + 1, std::min(labelH, innerH)};
}

std::uint64_t stripHash(const RGBAImage& img, const LabelStrip& strip) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const bool inside = img.isWellFormed() && strip.left >= 0 && strip.top >= 0 && strip.width >= 0 &&
                        strip.height >= 0 && saturatedSum(strip.left, strip.width) <= img.width &&
                        saturatedSum(strip.top, strip.height) <= img.height;
    if (!inside) return hash;
    for (std::int64_t y = strip.top; y <= strip.top + strip.height - 1; y += 4) {
        const std::uint8_t* row = img.data.data() + y * img.bytesPerRow;
        for (std::int64_t x = strip.left; x <= strip.left + strip.width - 1; x += 4) {
            const std::uint8_t* p = row + x * 4;
            for (int c = 0; c < 3; ++c) {
                hash ^= p[c];
                hash *= 0x100000001b3ull;
            }
        }
    }
    return hash;
}

namespace {

std::optional<QImage> scaledBy(const QImage& image, double f) {
    if (f >= 0.999) return image;
    const int w = std::max(1, int(image.width() * f));
    const int h = std::max(1, int(image.height() * f));
    QImage out = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (out.isNull()) return std::nullopt;
    return out;
}

}  // namespace

std::optional<QImage> downscaleToLongestSide(const QImage& image, std::int64_t maxSide) {
    if (image.isNull()) return std::nullopt;
    return scaledBy(image, double(maxSide) / double(std::max(image.width(), image.height())));
}

std::optional<QImage> downscaleToHeight(const QImage& image, std::int64_t height) {
    if (height <= 0) return image;
    if (image.isNull()) return std::nullopt;
    return scaledBy(image, double(height) / double(image.height()));
}

std::optional<std::string> tesseractLanguage(const std::string& code) {
    static const std::map<std::string, std::string> byLanguage = {
        {"en", "eng"}, {"fr", "fra"}, {"it", "ita"}, {"de", "deu"}, {"es", "spa"},
        {"pt", "por"}, {"ko", "kor"}, {"ja", "jpn"}, {"ru", "rus"}, {"uk", "ukr"},
        {"th", "tha"}, {"vi", "vie"}, {"ar", "ara"}, {"ars", "ara"}};
    const QStringList parts = QString::fromStdString(code).replace('_', '-').split('-');
    const std::string language = parts.value(0).toLower().toStdString();
    if (language == "zh" || language == "yue") {
        for (const QString& part : parts.mid(1))
            if (QStringList{"hant", "tw", "hk", "mo"}.contains(part.toLower())) return "chi_tra";
        return "chi_sim";
    }
    auto it = byLanguage.find(language);
    if (it == byLanguage.end()) return std::nullopt;
    return it->second;
}

namespace {

std::mutex factoryLock;
LabelRecognizerFactory installedFactory;
std::atomic<std::uint64_t> factoryGeneration{0};

// The recogniser of the calling thread and what it was made for.
struct OCRContext {
    std::unique_ptr<TextRecognizer> recognizer;
    bool usesCPUOnly = true;
    std::vector<std::string> languages;
    std::uint64_t generation = 0;
};

TextRecognizer& contextRecognizer(const Options& opts) {
    thread_local std::unique_ptr<OCRContext> context;
    const bool usesCPUOnly = !opts.ocrGPU;
    std::vector<std::string> languages;
    if (opts.ocrLang) languages.push_back(*opts.ocrLang);
    const std::uint64_t generation = factoryGeneration.load();
    if (context && context->usesCPUOnly == usesCPUOnly && context->languages == languages &&
        context->generation == generation)
        return *context->recognizer;
    LabelRecognizerFactory factory;
    {
        std::lock_guard guard(factoryLock);
        factory = installedFactory;
    }
    auto made = std::make_unique<OCRContext>();
    made->recognizer =
        factory ? factory(usesCPUOnly, languages) : makeLabelRecognizer(usesCPUOnly, languages);
    made->usesCPUOnly = usesCPUOnly;
    made->languages = std::move(languages);
    made->generation = generation;
    context = std::move(made);
    return *context->recognizer;
}

}  // namespace

std::unique_ptr<TextRecognizer> makeLabelRecognizer(bool, const std::vector<std::string>& languages) {
    // Tesseract has no GPU path; the CPU setting only keys the context.
    // Only a known language reaches Tesseract: its name becomes the path of
    // the data file it opens.
    std::string names;
    for (const std::string& code : languages) {
        const auto name = tesseractLanguage(code);
        if (!name) throw OCRError::recognizer("no recognition data for the language \"" + code + "\"");
        if (names.find(*name) == std::string::npos) names += (names.empty() ? "" : "+") + *name;
    }
    // No line memory: with the cache off every strip is read, and with it
    // on the cache remembers labels already.
    return std::make_unique<ScreenTextRecognizer>(names.empty() ? "eng" : names, 0);
}

void setLabelRecognizerFactory(LabelRecognizerFactory factory) {
    std::lock_guard guard(factoryLock);
    installedFactory = std::move(factory);
    ++factoryGeneration;
}

std::optional<std::string> ocrName(const RGBAImage& img, const Box& box, std::int64_t margin, bool verbose,
                                   const Options& opts) {
    const auto strip = labelStrip(img, box, margin);
    if (!strip) return std::nullopt;

    std::optional<OCRCacheKey> key;
    if (opts.ocrCache) {
        key = OCRCacheKey{stripHash(img, *strip), strip->width, strip->height};
        if (auto known = OCRCacheStore::shared().find(*key)) return *known;
    }

    const auto whole = makeCGImage(img);
    if (!whole) return std::nullopt;
    const QImage crop = whole->copy(int(strip->left), int(strip->top), int(strip->width), int(strip->height));
    if (crop.isNull()) return std::nullopt;
    const auto scaled = opts.ocrTargetHeight >= 1 ? downscaleToHeight(crop, opts.ocrTargetHeight)
                                                  : downscaleToLongestSide(crop, 640);
    const QImage& input = scaled ? *scaled : crop;

    std::vector<DetectedText> lines;
    try {
        lines = contextRecognizer(opts).detectText(input);
    } catch (const std::exception& error) {
        if (verbose) std::fprintf(stderr, "[ocr] error: %s\n", error.what());
        // Not remembered: the next reading of this strip tries again.
        return std::nullopt;
    }

    std::optional<std::string> chosen;
    float confidence = 0;
    for (const DetectedText& line : lines) {
        // Lines lower than 2 % of the strip are specks, not text.
        if (line.bounds.height() < 0.02) continue;
        const std::string text = QString::fromStdString(line.text).trimmed().toStdString();
        if (text.empty()) continue;
        if (!chosen || line.confidence > confidence) {
            chosen = text;
            confidence = line.confidence;
        }
    }
    if (key) OCRCacheStore::shared().store(*key, chosen);
    return chosen;
}

std::pair<std::optional<std::string>, OCRStats> ocrWithStats(const RGBAImage& img, const Box& box,
                                                             std::int64_t margin, bool verbose,
                                                             const Options& opts) {
    const std::uint64_t wall0 = uptimeNanoseconds();
    const double cpu0 = processCPUMilliseconds();
    auto name = ocrName(img, box, margin, verbose, opts);
    const std::uint64_t wall1 = uptimeNanoseconds();
    const double cpu1 = processCPUMilliseconds();
    return {std::move(name), OCRStats{double(wall1 - wall0) / 1e6, std::max(0.0, cpu1 - cpu0)}};
}

}  // namespace mnemix::GreenBoxCore
