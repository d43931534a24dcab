#include "recorder/OCREngine.h"

#include <QLoggingCategory>
#include <mutex>
#include <stdexcept>

#include "common/MainThread.h"
#include "db/ApplicationWindowDB.h"
#include "monitor/ApplicationMonitor.h"
#include "monitor/SystemMonitor.h"
#include "monitor/WindowFacts.h"
#include "ocr/OCRLog.h"
#include "ocr/ScreenTextRecognizer.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

namespace mnemix {

namespace {

struct DelegateHolder {
    std::mutex mutex;
    std::shared_ptr<OCRCaptureDelegate> delegate;
};

DelegateHolder& delegateHolder() {
    static DelegateHolder holder;
    return holder;
}

constexpr double minimumHeight = 100.0;  // points

}  // namespace

void OCRCaptureDelegate::install(std::shared_ptr<OCRCaptureDelegate> delegate) {
    auto& h = delegateHolder();
    std::lock_guard lock(h.mutex);
    h.delegate = std::move(delegate);
}

std::shared_ptr<OCRCaptureDelegate> OCRCaptureDelegate::current() {
    auto& h = delegateHolder();
    std::lock_guard lock(h.mutex);
    return h.delegate;
}

OCRWindow OCRWindow::of(const ApplicationWindowDB& window) {
    return OCRWindow{window.id, window.applicationRunId, window.number, window.name, window.bounds};
}

OCREngine::Services OCREngine::Services::live() {
    Services s;
    s.database = [] { return SystemMonitor::shared().db(); };
    s.application = [](std::int64_t runID)
        -> std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> {
        for (const auto& [pid, run] : ApplicationMonitor::shared().state()) {
            if (!run.id || *run.id != runID) continue;
            if (!run.app) break;
            return std::make_pair(std::optional<std::string>(run.app->localizedName),
                                  std::optional<std::string>(run.app->bundleIdentifier));
        }
        // A window can name a run the monitor does not hold yet (a recorder
        // that just started reads the stored windows first): the stored run
        // names its application as well.
        auto pool = SystemMonitor::shared().db();
        if (!pool) return std::nullopt;
        try {
            return pool->read([&](sql::Database& db)
                                  -> std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> {
                auto row = sql::Row::fetchOne(db,
                                              "SELECT Application.localizedName, Application.bundleIdentifier "
                                              "FROM ApplicationRun JOIN Application "
                                              "ON ApplicationRun.applicationId = Application.id "
                                              "WHERE ApplicationRun.id = ?",
                                              {runID});
                if (!row) return std::nullopt;
                return std::make_pair(row->get<std::string>(0), row->get<std::string>(1));
            });
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    s.activeTabURL = [](std::uint32_t number) -> std::optional<std::string> {
        auto url = WindowFacts::current()->activeTabURL(number);
        if (!url) return std::nullopt;
        return url->toStdString();
    };
    s.imageRect = [](const QRectF& bounds) { return bounds; };
    s.delegate = [] { return OCRCaptureDelegate::current(); };
    return s;
}

OCREngine::OCREngine(Services services, std::unique_ptr<TextRecognizer> recognizer)
    : services_(std::move(services)),
      recognizer_(recognizer ? std::move(recognizer)
                             : std::make_unique<LazyRecognizer>(makeScreenRecognizer)),
      queue_("OCREngine") {}

OCREngine::~OCREngine() = default;

void OCREngine::recognize(Frame frame, OCRWindow window, std::function<void()> done) {
    queue_.async([this, frame = std::move(frame), window = std::move(window), done = std::move(done)] {
        recognizeNow(frame, window);
        if (done) done();
    });
}

void OCREngine::sync(const std::function<void()>& fn) {
    queue_.sync(fn);
}

void OCREngine::recognizeNow(const Frame& frame, const OCRWindow& window) {
    if (!window.id) return;
    const std::int64_t windowID = *window.id;

    const QRectF pixels = services_.imageRect ? services_.imageRect(window.bounds) : window.bounds;
    const std::optional<QImage> crop = cropImage(frame.cgImage, pixels);
    if (!crop) return;

    std::optional<std::string> appName;
    std::optional<std::string> bundleID;
    if (services_.application) {
        if (auto app = services_.application(window.applicationRunId)) {
            appName = app->first;
            bundleID = app->second;
        }
    }

    if (window.bounds.height() < minimumHeight) return;

    const std::optional<std::string> url =
        services_.activeTabURL ? services_.activeTabURL(window.number) : std::nullopt;
    const std::optional<std::string> title =
        window.name.empty() ? std::nullopt : std::optional<std::string>(window.name);
    const Date date = Date::fromTimeIntervalSince1970(frame.absoluteTime.seconds());

    if (!memory_.admit(windowID, date)) return;

    try {
        const auto reading = memory_.read(windowID, *crop, *recognizer_);
        if (!reading) return;

        FrameOCR row(windowID, date, title, appName, bundleID, window.bounds, url, reading->text);
        auto pool = services_.database ? services_.database() : nullptr;
        // The recorder opens app.db before its first frame; a reading
        // without it is lost, and said so.
        if (!pool) throw std::runtime_error("no open app.db to store the text in");
        storeReading(*pool, row, reading->lines);
        if (!row.id) return;

        runOnMain([delegate = services_.delegate, id = *row.id, position = frame.absoluteTime, title, appName,
                   bundleID, url, text = reading->text] {
            auto target = delegate ? delegate() : nullptr;
            if (!target) return;
            target->didCaptureOCR(id, position, title, appName, bundleID, url, text);
        });
    } catch (const std::exception& error) {
        logOCRError(error.what());
    }
}

}  // namespace mnemix
