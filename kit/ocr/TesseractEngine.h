#pragma once

#include <QImage>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mnemix {

// One Tesseract engine with the page-level calls the app's text windows use:
// an image, a rectangle of it, a page segmentation mode, one recognition
// with progress, the text read and the component boxes of the page. Made
// on first use (the language data loads then); used from one thread at a
// time.
class TesseractEngine {
public:
    // Tesseract's page segmentation modes we use.
    enum PageSegMode { psmAuto = 3, psmSingleLine = 7, psmSparseText = 11 };

    // `language` like "deu+eng"; the engine mode is LSTM only.
    explicit TesseractEngine(std::string language);
    ~TesseractEngine();
    TesseractEngine(const TesseractEngine&) = delete;
    TesseractEngine& operator=(const TesseractEngine&) = delete;

    // Without the language data every call does nothing and reads nothing.
    // Copies the image; the rectangle becomes the whole image. A null image
    // drops the copies.
    void setImage(const QImage& image);
    bool hasImage() const;
    // Pixels of the image, origin top left; clipped to it.
    void setRectangle(const QRect& rect);
    void setPageSegMode(int mode);

    // Reads the rectangle; `progress` (0...100) is called on this thread
    // while it reads. The text, or none when nothing could be read.
    std::optional<std::string> recognize(const std::function<void(int)>& progress = {});
    // One word of the last recognition and its box (pixels of the image).
    struct Word {
        QRect box;
        std::string text;
    };
    // The words of the last recognize() in the engine's order; empty
    // before one, or when it read nothing.
    std::vector<Word> recognizedWords();

    // The component boxes at `level` (0 = blocks) of the page laid out in
    // the current mode, in the engine's order; none when it gives no list.
    std::optional<std::vector<QRect>> componentBoxes(int level);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mnemix
