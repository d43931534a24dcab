#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>
#include <functional>
#include <optional>
#include <vector>

#include "common/MediaTime.h"
#include "ocr/TesseractEngine.h"

namespace tavrinox {

// Finds the text boxes of a frame image for the text-selection view. Its
// Tesseract engine ("deu+eng") is made on first use; the caller keeps all
// calls on one serial queue.
class OCRBoxesInfo {
public:
    OCRBoxesInfo();

    // The engine's component boxes of the current image at `level` in the
    // given page segmentation mode; none when it gives no list.
    std::optional<std::vector<QRect>> componentBoxes(int pageSegmentationMode, int level);

    // Sparse-text boxes of the whole image, filtered and grown (boxesOfText).
    // Runs on the calling thread; calls `done` and then `completion` with the
    // boxes and `time`, or neither when the engine gives no list.
    void detectTextBoxes(const QImage& image, mnemix::CMTime time, const std::function<void()>& done,
                         const std::function<void(std::vector<QRectF>, mnemix::CMTime)>& completion);

    // Of the engine's boxes those that can be text of an image `imageHeight`
    // pixels high: none taller than a quarter of the image, none more than
    // twice as tall as wide; each grown by 3 px on every side.
    static std::vector<QRectF> boxesOfText(const std::vector<QRect>& boxes, int imageHeight);

private:
    mnemix::TesseractEngine tesseract_;
};

}  // namespace tavrinox
