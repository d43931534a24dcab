#include "recorder/OCRUtility.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "common/Log.h"
#include "common/MainThread.h"
#include "framekit/FrameReader.h"
#include "framekit/MovieDecoder.h"
#include "history/HistorizedActiveWindowState.h"
#include "monitor/SystemMonitor.h"
#include "monitor/WindowListFilter.h"
#include "ocr/SearchScreenText.h"
#include "ocr/SyncOCREngine.h"
#include "platform/UserDefaults.h"
#include "recorder/Recorder.h"
#include "sql/DatabasePool.h"

namespace mnemix {

namespace {

Date dateOfFrame(std::int64_t frameTime) {
    return Date::fromTimeIntervalSince1970(static_cast<double>(frameTime) / 600.0);
}

// The system's own windows: its executable and desktop id carry the name in
// any case.
bool isOwnApplication(const std::string& bundleIdentifier) {
    std::string lower = bundleIdentifier;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("tavrinox") != std::string::npos;
}

}  // namespace

std::shared_ptr<OCRUtility> OCRUtility::create(OCRUtilityServices services) {
    if (!services.db) services.db = SystemMonitor::shared().db();
    if (!services.recordingsFolder) services.recordingsFolder = SystemMonitor::shared().outputPath();
    if (!services.db) throw OCRUtilityError("OCRUtility: the activity database is not open");
    if (!services.recordingsFolder) throw OCRUtilityError("OCRUtility: no recordings folder");
    return std::make_shared<OCRUtility>(Key{}, std::move(services));
}

OCRUtility::OCRUtility(Key, OCRUtilityServices services)
    : services_(std::move(services)),
      defaults_(services_.defaults ? *services_.defaults : platform::UserDefaults::standard()),
      startTime_(now()) {
    ocrEngine_ = std::move(services_.engine);
    if (!ocrEngine_) {
        auto db = services_.db;
        ocrEngine_ = std::make_unique<OCREngineSync>([db] { return db; },
                                                     OCREngineSync::debugFolder(*services_.recordingsFolder));
    }
    frameReader_ = std::make_unique<FrameReader>(*services_.recordingsFolder, nullptr, false);
    historizedActiveWindowState_ = std::make_unique<HistorizedActiveWindowState>(services_.db);
}

OCRUtility::~OCRUtility() {
    // The engine's queue drains first: its tasks use the decoder.
    ocrEngine_.reset();
}

Date OCRUtility::now() const {
    return services_.now ? services_.now() : Date::now();
}

OCRUtility::Status OCRUtility::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void OCRUtility::setLiveOCR(bool enabled) const {
    if (auto recorder = services_.recorder.lock()) recorder->ocrEnabled = enabled;
}

void OCRUtility::run() {
    if (!assertMainThread()) return;
    if (status().isRunning) return;
    setLiveOCR(false);

    frameReader_->reload();
    const std::vector<std::int64_t>& frames = frameReader_->currentResult().frames;

    Date start = Date::distantPast();
    if (auto last = defaults_.dateValue(lastFrameKey)) start = Date{last->sinceReference};

    Date end;
    if (auto stored = defaults_.dateValue(endFrameKey)) {
        end = Date{stored->sinceReference};
    } else {
        std::optional<Date> firstText;
        bool read = false;
        try {
            firstText =
                services_.db->read([](sql::Database& db) { return SearchScreenText::dateOfFirstFrame(db); });
            read = true;
        } catch (const std::exception& error) {
            qCWarning(OSLog::recorder(), "OCRUtility: oldest frame text not read: %s", error.what());
        }
        end = firstText ? *firstText : now();
        // Kept also without any text: the text this pass stores would
        // otherwise be the oldest text at the next run and cut the range
        // before the resume point.
        if (read) defaults_.set(endFrameKey, platform::DefaultsDate{end.sinceReference});
    }

    // No frame after the resume point, or none before the end: everything
    // in the range has been read (or has live text) already, and reading it
    // again would store every text twice.
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (dateOfFrame(frames[i]).sinceReference > start.sinceReference) {
            first = i;
            break;
        }
    }
    std::optional<std::size_t> last;
    for (std::size_t i = frames.size(); i-- > 0;) {
        if (dateOfFrame(frames[i]).sinceReference < end.sinceReference) {
            last = i;
            break;
        }
    }

    if (!first || !last || *first >= *last) {
        qCInfo(OSLog::recorder(), "OCRUtility.run: nothing to read (%zu frames)", frames.size());
        return;
    }
    {
        std::lock_guard lock(mutex_);
        status_.startFrameIndex = static_cast<std::int64_t>(*first);
        status_.endFrameIndex = static_cast<std::int64_t>(*last);
        status_.isRunning = true;
        status_.didFinish = false;
        ++pass_;
    }
    startTime_ = now();
    qCInfo(OSLog::recorder(), "OCRUtility.run: frames %zu ... %zu", *first, *last);
    ocrFrame(static_cast<std::int64_t>(*first), pass_);
}

void OCRUtility::stop() {
    if (!assertMainThread()) return;
    {
        std::lock_guard lock(mutex_);
        status_.isRunning = false;
    }
    setLiveOCR(true);
}

void OCRUtility::ocrFrame(std::int64_t index, std::uint64_t pass) {
    {
        std::lock_guard lock(mutex_);
        if (!status_.isRunning || pass != pass_) return;
        status_.currentFrameIndex = index;
        if (index > status_.endFrameIndex) {
            status_.isRunning = false;
            status_.didFinish = true;
            qCInfo(OSLog::recorder(), "OCRUtility: finished");
            return;
        }
    }
    const auto& frames = frameReader_->currentResult().frames;
    if (index < 0 || static_cast<std::size_t>(index) >= frames.size()) {
        skip(index, pass);
        return;
    }
    ocr(frames[static_cast<std::size_t>(index)], index, pass);
}

std::optional<ActiveWindow> OCRUtility::focusedWindow(Date date) const {
    for (const ActiveWindow& window : historizedActiveWindowState_->windowStateWithoutMeasurement(date)) {
        if (!window.isOnscreen.value_or(false) || !window.bounds) continue;
        if (window.focus) return window;
    }
    return std::nullopt;
}

void OCRUtility::ocr(std::int64_t frameTime, std::int64_t index, std::uint64_t pass) {
    const Date date = dateOfFrame(frameTime);
    defaults_.set(lastFrameKey, platform::DefaultsDate{date.sinceReference});

    std::optional<ActiveWindow> window;
    try {
        window = focusedWindow(date);
    } catch (const std::exception& error) {
        qCWarning(OSLog::recorder(), "OCRUtility: windows at frame %lld not read: %s",
                  static_cast<long long>(index), error.what());
    }
    if (!window || !window->bounds || isOwnApplication(window->bundleIdentifier)) {
        qCDebug(OSLog::recorder(), "OCRUtility: frame %lld: %s", static_cast<long long>(index),
                window ? "the system's own window" : "no focused window");
        skip(index, pass);
        return;
    }
    if (auto recorder = services_.recorder.lock()) {
        if (recorder->frameGrabber() &&
            filtered(recorder->frameGrabber()->windowListFilter, {*window}).empty()) {
            qCDebug(OSLog::recorder(), "OCRUtility: frame %lld: not recorded by the user's choice",
                    static_cast<long long>(index));
            skip(index, pass);
            return;
        }
    }
    const auto place = frameReader_->currentResult().bestPathAndPos(frameTime, MovFileResolution::high);
    if (!place) {
        qCDebug(OSLog::recorder(), "OCRUtility: frame %lld: no movie", static_cast<long long>(index));
        skip(index, pass);
        return;
    }

    std::weak_ptr<OCRUtility> weak = weak_from_this();
    ocrEngine_->queue().async([weak, path = place->path, pos = place->pos, window = *window, index, date,
                               pass] {
        auto self = weak.lock();
        if (!self) return;
        const std::optional<QImage> image = self->currentImage(path, pos);
        if (!image) {
            qCDebug(OSLog::recorder(), "OCRUtility: frame %lld: no picture", static_cast<long long>(index));
            runOnMain([weak, index, pass] {
                if (auto self = weak.lock()) self->next(index, pass);
            });
            return;
        }
        self->ocrEngine_->recognize(window, *image, index, date, [weak, index, pass] {
            if (auto self = weak.lock()) self->scheduleNext(index, pass);
        });
    });
}

std::optional<QImage> OCRUtility::currentImage(const std::string& path, std::int64_t pos) {
    try {
        // One decoder stays on the movie while consecutive frames come from it.
        if (!player_ || currentPath_ != path) {
            player_ = std::make_unique<MovieDecoder>(path);
            player_->open();
        }
        currentPath_ = path;
        currentPos_ = pos;
        return player_->frameAt(pos);
    } catch (const std::exception& error) {
        qCInfo(OSLog::recorder(), "OCRUtility: %s", error.what());
        player_.reset();
        currentPath_.reset();
        return std::nullopt;
    }
}

void OCRUtility::skip(std::int64_t index, std::uint64_t pass) {
    std::weak_ptr<OCRUtility> weak = weak_from_this();
    runOnMain([weak, index, pass] {
        if (auto self = weak.lock()) self->next(index, pass);
    });
}

void OCRUtility::scheduleNext(std::int64_t index, std::uint64_t pass) {
    std::weak_ptr<OCRUtility> weak = weak_from_this();
    const int ms = static_cast<int>(std::lround(services_.pauseSeconds * 1000));
    runOnMain([weak, index, pass, ms] {
        QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(), [weak, index, pass] {
            if (auto self = weak.lock()) self->next(index, pass);
        });
    });
}

void OCRUtility::next(std::int64_t after, std::uint64_t pass) {
    const double elapsed = now().timeIntervalSince(startTime_);
    {
        std::lock_guard lock(mutex_);
        if (pass != pass_) return;
        status_.eta = elapsed * static_cast<double>(status_.endFrameIndex - status_.currentFrameIndex) /
                      static_cast<double>(status_.currentFrameIndex - status_.startFrameIndex);
    }
    ocrFrame(after + 1, pass);
}

}  // namespace mnemix
