#include "ocr/SyncOCREngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/ProcessHelpers.h"
#include "history/ActiveWindow.h"
#include "monitor/SystemMonitor.h"
#include "ocr/OCRLog.h"
#include "ocr/ScreenTextRecognizer.h"
#include "platform/UserDefaults.h"
#include "sql/DatabasePool.h"

namespace mnemix {

std::optional<std::filesystem::path> OCREngineSync::debugFolder(
    const std::filesystem::path& recordingsFolder) {
    if (!platform::UserDefaults::standard().boolValue("OCRDebugImages").value_or(false)) return std::nullopt;
    return recordingsFolder / "ocr-debug";
}

OCREngineSync::OCREngineSync(std::function<std::shared_ptr<sql::DatabasePool>()> database,
                             std::optional<std::filesystem::path> debugImages,
                             std::unique_ptr<TextRecognizer> recognizer)
    : database_(database ? std::move(database) : [] { return SystemMonitor::shared().db(); }),
      debugImages_(std::move(debugImages)),
      recognizer_(recognizer ? std::move(recognizer)
                             : std::make_unique<LazyRecognizer>(makeScreenRecognizer)),
      queue_("ai.t52.ocrEngine") {
    if (debugImages_) {
        std::error_code ec;
        std::filesystem::create_directories(*debugImages_, ec);
        // Only the owner may read the screen contents written there.
        ::chmod(debugImages_->c_str(), 0700);
    }
}

OCREngineSync::~OCREngineSync() = default;

void OCREngineSync::recognize(const ActiveWindow& window, const QImage& image, std::int64_t frameIndex,
                              Date date, const std::function<void()>& completion) {
    try {
        recognizeNow(window, image, frameIndex, date);
    } catch (const std::exception& error) {
        logOCRError(error.what());
    }
    if (completion) completion();
}

void OCREngineSync::recognizeNow(const ActiveWindow& window, const QImage& image, std::int64_t frameIndex,
                                 Date date) {
    if (!window.bounds) return;
    const std::optional<QImage> crop = cropImage(image, *window.bounds);
    if (!crop) return;
    writeDebugImage(*crop, frameIndex);

    if (!memory_.admit(window.id, date)) return;
    const auto reading = memory_.read(window.id, *crop, *recognizer_);
    if (!reading) return;

    FrameOCR row(window.id, date, window.title, window.localizedName, window.bundleIdentifier, window.bounds,
                 std::nullopt, reading->text);
    auto pool = database_();
    if (!pool) throw std::runtime_error("no open app.db to store the text in");
    storeReading(*pool, row, reading->lines);
}

void OCREngineSync::writeDebugImage(const QImage& crop, std::int64_t frameIndex) const {
    if (!debugImages_) return;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!crop.save(&buffer, "PNG")) return;
    const std::filesystem::path file = *debugImages_ / (std::to_string(frameIndex) + ".png");
    // A failed write is of no consequence; a link planted in the folder is
    // not followed.
    const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return;
    const char* data = png.constData();
    qsizetype left = png.size();
    while (left > 0) {
        const ssize_t n = ::write(fd.get(), data, static_cast<std::size_t>(left));
        if (n <= 0) break;
        data += n;
        left -= n;
    }
}

}  // namespace mnemix
