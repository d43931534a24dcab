#include "recorder/FrameGrabber.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "common/Debouncer.h"
#include "common/ImageHelpers.h"
#include "common/MainThread.h"
#include "common/Measure.h"
#include "platform/UniqueFd.h"
#include "recorder/RecordingComparisonViewModel.h"

namespace mnemix {

namespace {

Q_LOGGING_CATEGORY(grabberLog, "MnemixKit.FrameGrabber")

constexpr char measureLabel[] = "FrameGrabber.screenshot";

// The replayed image in the B, G, R, X/A layout the compressor takes.
QImage inBGRA(QImage image) {
    if (hasBGRALayout(image)) return image;
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

// Frames show the screen's contents: only the user may read them.
bool writePrivateFile(const std::filesystem::path& path, const QByteArray& bytes) {
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return false;
    ::fchmod(fd.get(), 0600);  // an older file may have been readable by others
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd.get(), data, std::size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

}  // namespace

std::optional<QByteArray> pngData(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
    return bytes;
}

// ---- life ------------------------------------------------------------------

std::shared_ptr<FrameGrabber> FrameGrabber::create(double interval, FrameGrabberServices services) {
    auto grabber = std::make_shared<FrameGrabber>(Key{}, std::move(services));
    grabber->debouncer = grabber->makeDebouncer(interval);
    return grabber;
}

FrameGrabber::FrameGrabber(Key, FrameGrabberServices services) : services_(std::move(services)) {
    if (!services_.screenShot) {
        // Windows keep their own off-screen copy from now on, so a kept
        // window behind a dropped one can be painted back.
        ScreenComposer::shared();
    }
}

FrameGrabber::~FrameGrabber() = default;

std::unique_ptr<Debouncer> FrameGrabber::makeDebouncer(double interval) {
    return std::make_unique<Debouncer>(
        interval,
        [weak = weak_from_this()] {
            if (auto grabber = weak.lock()) grabber->grabFromTimer();
        },
        services_.timers);
}

void FrameGrabber::setInterval(double interval) {
    debouncer = makeDebouncer(interval);
    if (isRunning) debouncer->call();
}

const UpdatePublisher<FrameForPublish>& FrameGrabber::frameUpdates() {
    static const UpdatePublisher<FrameForPublish> publisher(UpdateRoom::frameForPublish);
    return publisher;
}

// ---- grabs -----------------------------------------------------------------

void FrameGrabber::grabFromTimer() {
    // Not re-armed here: timer grabs stop until the next grab of any origin.
    if (disableContinuousRecording) return;
    Measure::sync(measureLabel, "", [this] { return screenshot(); });
}

void FrameGrabber::requestGrab(double after) {
    if (disableContinuousRecording) return;
    if (after == 0) {
        Measure::sync(measureLabel, "", [this] { return screenshot(); });
        return;
    }
    auto block = [self = shared_from_this()] {
        Measure::sync(measureLabel, "", [&] { return self->screenshot(); });
    };
    if (services_.scheduleOnMain) {
        services_.scheduleOnMain(after, std::move(block));
        return;
    }
    QTimer::singleShot(timerIntervalMs(after), Qt::PreciseTimer, QCoreApplication::instance(),
                       std::move(block));
}

void FrameGrabber::start() {
    isRunning = true;
    Measure::sync(measureLabel, "", [this] { return screenshot(); });
    if (delegate.lock()) {
        runOnMain([weak = delegate] {
            if (auto d = weak.lock()) d->grabberDidStart();
        });
    }
}

std::optional<Frame> FrameGrabber::screenshot() {
    if (!assertMainThread()) return std::nullopt;
    if (debouncer) debouncer->call();
    if (!isRunning) return std::nullopt;

    const bool open =
        services_.recordScreen ? services_.recordScreen() : SystemMonitor::shared().recordScreen();
    if (!open) {
        const std::string reason = services_.recordScreenDebug ? services_.recordScreenDebug()
                                                               : SystemMonitor::shared().recordScreenDebug();
        qCInfo(grabberLog, "FrameGrabber.screenshot() %s", reason.c_str());
        return std::nullopt;
    }

    std::optional<ScreenShot> shot = services_.screenShot
                                         ? ScreenShot::capture(windowListFilter, *services_.screenShot)
                                         : ScreenShot::capture(windowListFilter);
    if (!shot) {
        qCInfo(grabberLog, "FrameGrabber.screenshot() ScreenShot() failed");
        return std::nullopt;
    }

    Frame frame;
    frame.config.width = shot->cgImage.width();
    frame.config.height = shot->cgImage.height();
    frame.windowList.reserve(shot->windowList.size());
    for (const platform::CGWindow& w : shot->windowList) frame.windowList.push_back(Window{w.dict(), -1});
    frame.cgImage = std::move(shot->cgImage);
    frame.absoluteTime = shot->time;
    frame.mouseLocation = shot->mouseLocation;

    if (vcrDir) saveToVCR(frame);
    if (auto d = delegate.lock()) d->didCapture(frame);
    if (livePreview) publishPreview(frame);
    return frame;
}

void FrameGrabber::publishPreview(const Frame& frame) const {
    if (services_.showPreviewImage)
        services_.showPreviewImage(frame.cgImage);
    else
        RecordingComparisonViewModel::shared().setCgImage(frame.cgImage);
    const std::optional<QImage> small = thumbnail(frame.cgImage, 400);
    if (!small) return;
    QByteArray tiff;
    QBuffer buffer(&tiff);
    if (!buffer.open(QIODevice::WriteOnly) || !small->save(&buffer, "TIFF")) return;
    frameUpdates().post("frameGrabbed", FrameForPublish{frame.absoluteTime}, Data(tiff.begin(), tiff.end()));
}

// ---- VCR -------------------------------------------------------------------

std::string FrameGrabber::vcrFileName(const Frame& frame) {
    return frame.absoluteTime.asSortableDate() + "_" + std::to_string(frame.absoluteTime.value) + "_" +
           std::to_string(frame.cgImage.width()) + "x" + std::to_string(frame.cgImage.height()) + ".png";
}

std::optional<CMTime> FrameGrabber::vcrTime(const std::string& fileName) {
    std::vector<std::string_view> parts;
    std::string_view rest = fileName;
    while (!rest.empty() && parts.size() < 2) {
        const std::size_t cut = rest.find('_');
        const std::string_view part = rest.substr(0, cut);
        if (!part.empty()) parts.push_back(part);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    if (parts.size() < 2) return std::nullopt;
    std::string_view text = parts[1];
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return CMTime::make(value, CMTime::frameTimescale);
}

void FrameGrabber::saveToVCR(const Frame& frame) const {
    const std::optional<QByteArray> png = pngData(frame.cgImage);
    if (!png) return;
    std::error_code error;
    if (!std::filesystem::exists(*vcrDir, error)) {
        std::filesystem::create_directories(*vcrDir, error);
        std::filesystem::permissions(*vcrDir, std::filesystem::perms::owner_all, error);
    }
    const std::filesystem::path file = *vcrDir / vcrFileName(frame);
    writePrivateFile(file, *png);  // a failed write loses only this debug copy
    const QByteArray url = QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded();
    std::printf("VCR: written %s\n", url.constData());
    std::fflush(stdout);
}

std::optional<Frame> FrameGrabber::vcrLoad(const std::filesystem::path& file, const std::string& name) {
    QImage image(QString::fromStdString(file.string()));
    if (image.isNull()) return std::nullopt;
    const std::optional<CMTime> time = vcrTime(name);
    if (!time) {
        qCInfo(grabberLog, "VCR: no time in the name of %s, skipped", name.c_str());
        return std::nullopt;
    }
    Frame frame;
    frame.cgImage = inBGRA(std::move(image));
    frame.absoluteTime = *time;
    frame.config.width = frame.cgImage.width();
    frame.config.height = frame.cgImage.height();
    return frame;
}

void FrameGrabber::startPlayback(std::function<void()> completion) {
    auto done = [completion = std::move(completion)] {
        if (completion) runOnMain(completion);
    };
    std::vector<std::string> names;
    std::error_code error;
    if (vcrDir) {
        for (auto it = std::filesystem::recursive_directory_iterator(*vcrDir, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            names.push_back(it->path().lexically_relative(*vcrDir).string());
    }
    if (!vcrDir || error) {
        qCWarning(grabberLog, "VCR playback: cannot list %s",
                  vcrDir ? vcrDir->string().c_str() : "(FRAMEGRABBER_VCR_DIR not set)");
        done();
        return;
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        done();
        return;
    }

    auto remaining = std::make_shared<std::size_t>(names.size());
    auto finished = std::make_shared<std::function<void()>>(std::move(done));
    for (const std::string& name : names) {
        runOnMain([self = shared_from_this(), dir = *vcrDir, name, remaining, finished] {
            if (auto frame = vcrLoad(dir / name, name)) {
                std::printf("VCR load %s\n", name.c_str());
                std::fflush(stdout);
                if (auto d = self->delegate.lock()) d->didCapture(*frame);
            }
            if (--*remaining == 0) (*finished)();
        });
    }
}

}  // namespace mnemix
