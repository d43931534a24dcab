#include "frames/FrameProvider.h"

#include <QFileInfo>
#include <QPointer>
#include <cstdio>
#include <utility>

#include "common/Log.h"
#include "frames/SharedFrameReader.h"

namespace tavrinox {
namespace {

bool isWebAddress(const std::string& path) {
    return path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0;
}

std::optional<QUrl> webURL(const std::string& text) {
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (url.isValid()) return url;
    QString escaped = QString::fromStdString(text);
    escaped.replace(QLatin1Char(' '), QStringLiteral("%20"));
    url = QUrl(escaped, QUrl::StrictMode);
    if (url.isValid()) return url;
    return std::nullopt;
}

std::optional<std::int64_t> lastFrameOf(const mnemix::FrameReader& reader) {
    return reader.currentResult().lastFrame();
}

mnemix::Date dateOfFrame(std::int64_t frame) {
    return mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(frame) / 600.0);
}

}  // namespace

FrameProviderBase::FrameProviderBase(mnemix::FrameReader& reader, QObject* parent)
    : QObject(parent), frameReader_(reader) {}

std::optional<QUrl> FrameProviderBase::movieFileURL(const std::string& path) const {
    QString local;
    if (isWebAddress(path)) {
        const auto url = webURL(path);
        if (!url) return std::nullopt;
        QString rest = url->path();
        while (rest.startsWith(QLatin1Char('/'))) rest.remove(0, 1);
        while (rest.endsWith(QLatin1Char('/'))) rest.chop(1);
        if (rest.isEmpty()) return std::nullopt;
        local = QString::fromStdString(frameReader_.baseURL()) + QLatin1Char('/') + rest;
    } else {
        local = QString::fromStdString(path);
    }
    const QFileInfo info(local);
    const QString suffix = info.suffix();
    const QString movie =
        (suffix.isEmpty() ? local : local.left(local.size() - suffix.size() - 1)) + QStringLiteral(".mov");
    if (!QFileInfo(movie).isFile()) return std::nullopt;
    return QUrl::fromLocalFile(movie);
}

std::optional<FrameProviderBase::MovieFrame> FrameProviderBase::movieFrame(
    const mnemix::CMTime& at, mnemix::MovFileResolution resolution) const {
    const auto position = frameReader_.currentResult().movPos(at.value, resolution);
    const std::string when = mnemix::CMTime::make(at.value, mnemix::CMTime::frameTimescale).asDate();
    if (!position) {
        mnemix::printLine("!! FrameProvider.imageDataProvider " + when);
        return std::nullopt;
    }
    if (position->diff != 0)
        mnemix::printLine("FrameProvider.imageDataProvider has offset! " + when + " " +
                          std::to_string(position->diff));
    const std::string& path = position->path;
    if (path.size() >= 5 && path.compare(path.size() - 5, 5, ".m3u8") == 0)
        if (auto local = movieFileURL(path)) return MovieFrame{*local, position->pos};
    std::optional<QUrl> url;
    if (isWebAddress(path))
        url = webURL(path);
    else if (!path.empty())
        url = QUrl::fromLocalFile(QString::fromStdString(path));
    if (!url) {
        mnemix::printLine("!! FrameProvider.imageDataProvider invalid path " + path);
        return std::nullopt;
    }
    return MovieFrame{*url, position->pos};
}

bool FrameProviderBase::startUpdate(std::function<void(std::optional<std::int64_t>, bool)> done, bool flush) {
    mnemix::printLine(std::string("updateFrames ") + (isLoading_ ? "true" : "false"));
    if (isLoading_) return false;
    isLoading_ = true;
    mnemix::FrameReader& reader = frameReader_;
    QPointer<FrameProviderBase> self(this);
    reader.updateFromRecorder(flush, false, [self, &reader, done = std::move(done)] {
        if (!self) {
            done(std::nullopt, false);
            return;
        }
        self->isLoading_ = false;
        done(lastFrameOf(reader), true);
    });
    return true;
}

FrameProvider::FrameProvider(QObject* parent) : FrameProvider(sharedFrameReader(), parent) {}

FrameProvider::FrameProvider(mnemix::FrameReader& reader, QObject* parent)
    : FrameProviderBase(reader, parent) {
    lastDate_ = dateOfFrame(lastFrameOf(reader).value_or(0));
}

void FrameProvider::setLastDate(mnemix::Date date) {
    lastDate_ = date;
    emit lastDateChanged(date);
}

std::unique_ptr<AVFileImageDataProvider> FrameProvider::imageDataProvider(
    const mnemix::CMTime& at, mnemix::MovFileResolution resolution) const {
    const auto frame = movieFrame(at, resolution);
    if (!frame) return nullptr;
    return std::make_unique<AVFileImageDataProvider>(frame->fileURL, frame->pts);
}

QSize FrameProvider::recordedSize(const mnemix::CMTime& at) const {
    const auto position = frameReader().currentResult().movPos(at.value, mnemix::MovFileResolution::high);
    if (!position || position->width <= 0 || position->height <= 0) return {};
    return QSize(position->width, position->height);
}

void FrameProvider::updateFrames(std::function<void()> completion) {
    QPointer<FrameProvider> self(this);
    const bool started = startUpdate([self, completion](std::optional<std::int64_t> last, bool alive) {
        if (alive && self) self->refreshed(last);
        if (completion) completion();
    });
    if (!started && completion) completion();
}

void FrameProvider::refreshed(std::optional<std::int64_t> last) {
    if (last) setLastDate(dateOfFrame(*last));
    for (auto& waiting : std::exchange(afterRefresh_, {})) waiting();
}

void FrameProvider::updateFramesFlushed(mnemix::Date date, std::function<void()> completion) {
    QPointer<FrameProvider> self(this);
    const bool started = startUpdate(
        [self](std::optional<std::int64_t> last, bool alive) {
            if (alive && self) self->refreshed(last);
        },
        true);
    if (started) {
        afterRefresh_.push_back(std::move(completion));
        return;
    }
    // One runs, perhaps without the frames written out: then once more.
    afterRefresh_.push_back([self, date, completion = std::move(completion)]() mutable {
        if (self && date > self->lastDate())
            self->updateFramesFlushed(date, std::move(completion));
        else
            completion();
    });
}

FrameProviderAsync::FrameProviderAsync(QObject* parent) : FrameProviderAsync(sharedFrameReader(), parent) {}

FrameProviderAsync::FrameProviderAsync(mnemix::FrameReader& reader, QObject* parent)
    : FrameProviderBase(reader, parent) {
    lastDate_ = lastFrameOf(reader).value_or(0);
}

void FrameProviderAsync::setLastDate(std::int64_t frame) {
    lastDate_ = frame;
    emit lastDateChanged(frame);
}

std::unique_ptr<AVFileImageDataProviderAsync> FrameProviderAsync::imageDataProvider(
    const mnemix::CMTime& at, mnemix::MovFileResolution resolution) const {
    const auto frame = movieFrame(at, resolution);
    if (!frame) return nullptr;
    return std::make_unique<AVFileImageDataProviderAsync>(frame->fileURL, frame->pts);
}

mnemix::Promise<std::int64_t> FrameProviderAsync::updateFrames() {
    mnemix::Promise<std::int64_t> finished;
    QPointer<FrameProviderAsync> self(this);
    const bool started = startUpdate([self, finished](std::optional<std::int64_t> last, bool alive) {
        if (alive && self && last) self->setLastDate(*last);
        finished.fulfill(self ? self->lastDate() : last.value_or(0));
    });
    if (!started) finished.fulfill(lastDate_);
    return finished;
}

}  // namespace tavrinox
