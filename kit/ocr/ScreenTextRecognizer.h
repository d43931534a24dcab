#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ocr/TextRecognizer.h"

namespace mnemix {

// The recogniser for screen pictures: our own layout (ScreenTextLayout)
// finds the blocks and lines, each block is turned into dark text on white
// whatever its colours (the distance of every pixel from the block's
// background), small text is scaled up, and Tesseract reads the block as one
// uniform block of text (a dense block of small lines, a terminal's, line by
// line, each as one raw line at the network's height). Tesseract's own page analysis on the raw picture
// loses most light text on dark panes (terminals, dark themes) and costs
// more than the recognition itself.
//
// Lines are remembered by their pixels: a line seen before (unchanged, or
// moved by scrolling or a window move) keeps its text without being read
// again, so a picture where one line changed costs the layout and that one
// line. Curly quotes, which Tesseract reads for the straight quotes of code,
// are given back straight, so that a quoted word is found by search.
//
// An instance is used from one thread at a time.
class ScreenTextRecognizer : public TextRecognizer {
public:
    struct Statistics {
        std::int64_t readings = 0;
        std::int64_t lines = 0;             // lines the layout found
        std::int64_t reusedLines = 0;       // of those, taken from memory
        std::int64_t recognitions = 0;      // Tesseract calls
        std::int64_t recognizedPixels = 0;  // pixels handed to Tesseract, after scaling
    };

    // Throws OCRError when the language data cannot be loaded. `cachedLines`
    // bounds the line memory (least recently used lines go first; 0 keeps
    // none).
    explicit ScreenTextRecognizer(const std::string& language = TesseractRecognizer::defaultLanguage(),
                                  std::size_t cachedLines = 16384);
    ~ScreenTextRecognizer() override;
    ScreenTextRecognizer(const ScreenTextRecognizer&) = delete;
    ScreenTextRecognizer& operator=(const ScreenTextRecognizer&) = delete;

    std::vector<DetectedText> detectText(const QImage& image) override;

    // Counts since creation.
    const Statistics& statistics() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The recogniser of the OCR engines: ScreenTextRecognizer, or with the
// setting "OCRPageLayout" (a user default, else the environment variable of
// that name set to "true") Tesseract's page layout on the raw picture as
// before, for comparisons.
std::unique_ptr<TextRecognizer> makeScreenRecognizer();

// ‘ ’ “ ” as ' and ".
std::string straightenQuotes(std::string text);

// `text` with each run of underscores as long as the matching run of
// underscore pixels (`runs`, columns of its line, left to right) holds
// characters of `advance` pixels: two underscores drawn as one line were
// read as one. When the pixels hold one run more than the text, starting
// at `left`, the text's first character was a leading underscore read as a
// quote or dropped, and the underscore goes in front. Any other mismatch
// leaves the text as read.
std::string withUnderscoresCounted(const std::string& text, const std::vector<std::pair<int, int>>& runs,
                                   int left, double advance);

}  // namespace mnemix
