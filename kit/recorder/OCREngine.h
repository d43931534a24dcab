#pragma once

#include <QRect>
#include <QRectF>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/DispatchQueue.h"
#include "common/MediaTime.h"
#include "ocr/OCRWindowMemory.h"
#include "ocr/TextRecognizer.h"
#include "recorder/Frame.h"

namespace mnemix {

class ApplicationWindowDB;

namespace sql {
class DatabasePool;
}

// Where the recorder reports a stored reading to the app. The recorder
// installs one once its communicator has the app's proxy; without one the
// reading is stored and nothing is reported.
class OCRCaptureDelegate {
public:
    virtual ~OCRCaptureDelegate() = default;
    // didCaptureOCRWithId:position:title:appName:bundleID:url:text:
    virtual void didCaptureOCR(std::int64_t id, CMTime position, const std::optional<std::string>& title,
                               const std::optional<std::string>& appName,
                               const std::optional<std::string>& bundleID,
                               const std::optional<std::string>& url, const std::string& text) = 0;

    // Thread-safe; nullptr removes it.
    static void install(std::shared_ptr<OCRCaptureDelegate> delegate);
    static std::shared_ptr<OCRCaptureDelegate> current();
};

// What the engine reads of a live window: a copy taken by the caller under
// the window table's lock.
struct OCRWindow {
    std::optional<std::int64_t> id;
    std::int64_t applicationRunId = 0;
    std::uint32_t number = 0;
    std::string name;
    QRectF bounds;  // root coordinates, origin at the main screen's top-left

    static OCRWindow of(const ApplicationWindowDB& window);
};

// Reads the text of the one window of each captured frame that the recorder
// chose and stores it, but only when the window was not looked at in the
// last 8 s of frame time, its pixels changed by more than 5 % and its text
// changed clearly. Calls run one at a time on the engine's own queue.
class OCREngine {
public:
    struct Services {
        // The app.db pool to write to; nullptr when none is open.
        std::function<std::shared_ptr<sql::DatabasePool>()> database;
        // The application name and bundle id of an application run id.
        std::function<std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>(
            std::int64_t)>
            application;
        // The active tab's address of a browser window, by window number.
        std::function<std::optional<std::string>(std::uint32_t)> activeTabURL;
        // Where window bounds lie in the frame image's pixels. The recorder
        // sets the capturer's mapping (ScreenCapturer::imageRect); by
        // default the bounds are taken as pixels of the image.
        std::function<QRectF(const QRectF&)> imageRect;
        // The report target, asked on the main thread.
        std::function<std::shared_ptr<OCRCaptureDelegate>()> delegate;

        // The process's monitors, window facts and installed delegate.
        static Services live();
    };

    // The recogniser is made on the engine's queue on first use: the screen
    // recogniser (makeScreenRecognizer) in the language of the user default
    // "OCRLanguage" by default.
    explicit OCREngine(Services services = Services::live(), std::unique_ptr<TextRecognizer> recognizer = {});
    ~OCREngine();
    OCREngine(const OCREngine&) = delete;
    OCREngine& operator=(const OCREngine&) = delete;

    // Queues the reading of one window of one frame; `done` (optional) runs
    // on the engine's queue when the call has finished, whatever it did.
    // Failures are logged, never thrown.
    void recognize(Frame frame, OCRWindow window, std::function<void()> done = {});

    // Runs fn on the engine's queue and waits; for tests and shutdown.
    void sync(const std::function<void()>& fn);

private:
    void recognizeNow(const Frame& frame, const OCRWindow& window);

    Services services_;
    std::unique_ptr<TextRecognizer> recognizer_;
    OCRWindowMemory memory_;
    DispatchQueue queue_;  // last: drained before the state above goes
};

}  // namespace mnemix
