#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/Date.h"
#include "history/ActiveWindow.h"
#include "ocr/SyncOCREngine.h"

namespace platform {
class UserDefaults;
}

namespace mnemix {

class FrameReader;
class HistorizedActiveWindowState;
class MovieDecoder;
class Recorder;

namespace sql {
class DatabasePool;
}

// The utility cannot be made: the activity database or the recordings
// folder is not there yet.
class OCRUtilityError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the pass uses of the process. Empty entries take the system
// monitor's database and recordings folder, the standard defaults, a
// synchronous OCR engine with Tesseract and the system clock.
struct OCRUtilityServices {
    std::shared_ptr<sql::DatabasePool> db;
    std::optional<std::string> recordingsFolder;
    // Live OCR and the grabber's window filter; none outside the recorder.
    std::weak_ptr<Recorder> recorder;
    platform::UserDefaults* defaults = nullptr;
    std::unique_ptr<OCREngineSync> engine;
    std::function<Date()> now;
    // The rest after each frame that was read.
    double pauseSeconds = 0.5;
};

// The history OCR pass: goes back over recorded frames older than the
// oldest stored text, one at a time, decodes each from its high-resolution
// movie, reads the window that had the focus then and stores its text as a
// live reading would. Remembers the last frame handled
// ("lastOCRUtilFrame") and the end of its range ("endOCRUtilFrame") in the
// defaults, so a stopped pass resumes where it left off.
//
// run() and stop() are called on the main thread; the steps run there too,
// the decoding and the OCR on the engine's queue. status() may be read from
// any thread.
class OCRUtility : public std::enable_shared_from_this<OCRUtility> {
    struct Key {
        explicit Key() = default;
    };

public:
    struct Status {
        bool isRunning = false;
        bool didFinish = false;
        std::int64_t startFrameIndex = 0;
        std::int64_t currentFrameIndex = 0;
        std::int64_t endFrameIndex = 0;
        double eta = 0;
    };

    static constexpr char lastFrameKey[] = "lastOCRUtilFrame";
    static constexpr char endFrameKey[] = "endOCRUtilFrame";

    // Throws OCRUtilityError without a database or recordings folder.
    static std::shared_ptr<OCRUtility> create(OCRUtilityServices services = {});
    OCRUtility(Key, OCRUtilityServices services);
    ~OCRUtility();
    OCRUtility(const OCRUtility&) = delete;
    OCRUtility& operator=(const OCRUtility&) = delete;

    // Starts a pass over the frames between the resume point and the end of
    // the range; live OCR goes off whether or not a pass starts. Nothing
    // while one runs.
    void run();
    // Ends the pass after the frame in flight and turns live OCR back on.
    void stop();
    Status status() const;

    // The window in front at `date`: the first on-screen window with bounds
    // that had the focus. Throws the database's errors.
    std::optional<ActiveWindow> focusedWindow(Date date) const;

private:
    // Each step carries the pass it belongs to: a frame still in flight when
    // a pass is stopped and a new one started ends with its own pass.
    void ocrFrame(std::int64_t index, std::uint64_t pass);
    void ocr(std::int64_t frameTime, std::int64_t index, std::uint64_t pass);
    void next(std::int64_t after, std::uint64_t pass);
    // Continues with the next frame on a later turn of the main loop, so a
    // long run of skipped frames never nests.
    void skip(std::int64_t index, std::uint64_t pass);
    void scheduleNext(std::int64_t index, std::uint64_t pass);
    // On the engine's queue: the picture of exactly `pos` in the movie.
    std::optional<QImage> currentImage(const std::string& path, std::int64_t pos);
    void setLiveOCR(bool enabled) const;
    Date now() const;

    OCRUtilityServices services_;
    platform::UserDefaults& defaults_;
    std::unique_ptr<OCREngineSync> ocrEngine_;
    std::unique_ptr<FrameReader> frameReader_;
    std::unique_ptr<HistorizedActiveWindowState> historizedActiveWindowState_;
    Date startTime_;

    mutable std::mutex mutex_;
    Status status_;
    std::uint64_t pass_ = 0;

    // Used on the engine's queue only.
    std::unique_ptr<MovieDecoder> player_;
    std::optional<std::string> currentPath_;
    std::optional<std::int64_t> currentPos_;
};

}  // namespace mnemix
