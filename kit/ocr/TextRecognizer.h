#pragma once

#include <QImage>
#include <QRectF>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace mnemix {

// The error of the text reading: the recogniser's own failures, and the
// image difference that cannot be computed.
class OCRError : public std::runtime_error {
public:
    enum class Kind { unknown, recognizer };

    static OCRError unknown() { return OCRError(Kind::unknown, "OCREngine.Error.unknown"); }
    static OCRError recognizer(const std::string& text) { return OCRError(Kind::recognizer, text); }

    Kind kind() const { return kind_; }

private:
    OCRError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

// One recognised line: its text and its box, normalised to 0...1 of the
// image with the origin at the image's lower-left corner, and Tesseract's
// confidence in it (0...100).
struct DetectedText {
    std::string text;
    QRectF bounds;
    float confidence = 0;
};

// Reads the lines of text of an image. An instance is used from one thread
// at a time.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    // The lines in reading order; throws OCRError.
    virtual std::vector<DetectedText> detectText(const QImage& image) = 0;
};

// Tesseract's LSTM recogniser. One engine is loaded at construction and
// reused for every image, which is why an instance belongs to one worker.
class TesseractRecognizer : public TextRecognizer {
public:
    // The language of the user default "OCRLanguage", else "eng".
    static std::string defaultLanguage();

    // Throws OCRError when the language data cannot be loaded.
    explicit TesseractRecognizer(const std::string& language = defaultLanguage());
    ~TesseractRecognizer() override;
    TesseractRecognizer(const TesseractRecognizer&) = delete;
    TesseractRecognizer& operator=(const TesseractRecognizer&) = delete;

    std::vector<DetectedText> detectText(const QImage& image) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A recogniser made on first use, on the thread that uses it; a failure to
// load is thrown by every call until one succeeds.
class LazyRecognizer : public TextRecognizer {
public:
    using Factory = std::function<std::unique_ptr<TextRecognizer>()>;
    explicit LazyRecognizer(Factory factory);
    std::vector<DetectedText> detectText(const QImage& image) override;

private:
    Factory factory_;
    std::unique_ptr<TextRecognizer> recognizer_;
};

// The effect of OMP_THREAD_LIMIT=1 for the calling thread. libgomp reads the
// variable only when it is loaded, so the cap is set through its API: no
// parallel region of this thread gets more than one thread, and the work of
// one recognition stays on the worker that asked for it instead of spinning
// up a team on every call. Looked up at run time because the library comes
// in with Tesseract, not with us.
void limitOpenMPToThisThread();

}  // namespace mnemix
