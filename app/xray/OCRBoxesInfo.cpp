#include "xray/OCRBoxesInfo.h"

#include <cmath>

namespace tavrinox {

OCRBoxesInfo::OCRBoxesInfo() : tesseract_("deu+eng") {}

std::optional<std::vector<QRect>> OCRBoxesInfo::componentBoxes(int pageSegmentationMode, int level) {
    tesseract_.setPageSegMode(pageSegmentationMode);
    return tesseract_.componentBoxes(level);
}

void OCRBoxesInfo::detectTextBoxes(
    const QImage& image, mnemix::CMTime time, const std::function<void()>& done,
    const std::function<void(std::vector<QRectF>, mnemix::CMTime)>& completion) {
    tesseract_.setImage(image);
    auto boxes = componentBoxes(mnemix::TesseractEngine::psmSparseText, 0);
    // The engine's copies of the frame (some 20 MB at 1920 x 1080) are not
    // kept until the next frame.
    tesseract_.setImage(QImage());
    if (!boxes) return;
    auto result = boxesOfText(*boxes, image.height());
    if (done) done();
    if (completion) completion(std::move(result), time);
}

std::vector<QRectF> OCRBoxesInfo::boxesOfText(const std::vector<QRect>& boxes, int imageHeight) {
    std::vector<QRect> kept;
    for (const auto& box : boxes)
        if (box.height() <= 0.25 * imageHeight) kept.push_back(box);
    std::vector<QRectF> result;
    for (const auto& box : kept) {
        const double w = box.width();
        const double h = box.height();
        if (w == 0 ? h > 0 : h / w > 2) continue;
        result.emplace_back(std::trunc(box.x() - 3.0), std::trunc(box.y() - 3.0), std::trunc(w + 6.0),
                            std::trunc(h + 6.0));
    }
    return result;
}

}  // namespace tavrinox
