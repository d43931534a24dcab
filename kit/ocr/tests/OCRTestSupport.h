#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "ocr/TextRecognizer.h"

namespace ocrtest {

// A recogniser that counts its calls and answers with the lines it was
// given; it can be told to fail.
class CountingRecognizer : public mnemix::TextRecognizer {
public:
    struct State {
        std::mutex mutex;
        std::vector<mnemix::DetectedText> lines;
        std::vector<QImage> images;  // every image asked about
        bool fail = false;
        std::atomic<int> calls{0};
    };

    explicit CountingRecognizer(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::vector<mnemix::DetectedText> detectText(const QImage& image) override {
        ++state_->calls;
        std::lock_guard lock(state_->mutex);
        state_->images.push_back(image);
        if (state_->fail) throw mnemix::OCRError::recognizer("recogniser broke");
        return state_->lines;
    }

private:
    std::shared_ptr<State> state_;
};

// Lines whose texts are the given ones, stacked from the top.
inline std::vector<mnemix::DetectedText> linesOf(const std::vector<std::string>& texts) {
    std::vector<mnemix::DetectedText> out;
    double y = 0.9;
    for (const auto& t : texts) {
        out.push_back({t, QRectF(0.05, y, 0.8, 0.05)});
        y -= 0.1;
    }
    return out;
}

// A white frame image with a grey window painted at `window`, of which the
// top `changed` fraction of rows is black.
inline QImage frameImage(QSize size, QRect window, double changed = 0.0) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(window, QColor(200, 200, 200));
    const int rows = static_cast<int>(window.height() * changed);
    if (rows > 0) p.fillRect(QRect(window.x(), window.y(), window.width(), rows), Qt::black);
    return image;
}

// Runs the main queue until the condition holds or five seconds pass.
using testsupport::spinUntil;

}  // namespace ocrtest
