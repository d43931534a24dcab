#pragma once

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/Date.h"
#include "common/DispatchQueue.h"
#include "ocr/OCRWindowMemory.h"
#include "ocr/TextRecognizer.h"

namespace mnemix {

class ActiveWindow;

namespace sql {
class DatabasePool;
}

// Reads window text out of frames recorded earlier, for the recorder's
// history pass: the checks of the live engine on a window's recorded state,
// dated by the caller, on a serial queue, reporting nothing to the app.
class OCREngineSync {
public:
    // The folder for the crops' debug images when the user default
    // "OCRDebugImages" is on: "ocr-debug" inside the recordings folder.
    // nullopt when it is off, which is the default: the crops are screen
    // contents.
    static std::optional<std::filesystem::path> debugFolder(const std::filesystem::path& recordingsFolder);

    // `database` gives the app.db pool (by default the system monitor's);
    // `debugImages` is where each crop is written as "<frameIndex>.png"
    // (created 0700), none to write nothing.
    explicit OCREngineSync(std::function<std::shared_ptr<sql::DatabasePool>()> database = {},
                           std::optional<std::filesystem::path> debugImages = std::nullopt,
                           std::unique_ptr<TextRecognizer> recognizer = {});
    ~OCREngineSync();
    OCREngineSync(const OCREngineSync&) = delete;
    OCREngineSync& operator=(const OCREngineSync&) = delete;

    // "ai.t52.ocrEngine": every call of recognize() is made on it.
    DispatchQueue& queue() { return queue_; }

    // Reads the window out of the frame image and stores its text when the
    // checks let it through. Only on queue(). `completion` is called exactly
    // once, on queue(), on every path.
    void recognize(const ActiveWindow& window, const QImage& image, std::int64_t frameIndex, Date date,
                   const std::function<void()>& completion);

private:
    void recognizeNow(const ActiveWindow& window, const QImage& image, std::int64_t frameIndex, Date date);
    void writeDebugImage(const QImage& crop, std::int64_t frameIndex) const;

    std::function<std::shared_ptr<sql::DatabasePool>()> database_;
    std::optional<std::filesystem::path> debugImages_;
    std::unique_ptr<TextRecognizer> recognizer_;
    OCRWindowMemory memory_;
    DispatchQueue queue_;
};

}  // namespace mnemix
