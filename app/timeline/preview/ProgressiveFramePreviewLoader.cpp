#include "timeline/preview/ProgressiveFramePreviewLoader.h"

#include <QFileInfo>
#include <cmath>

#include "common/MainThread.h"
#include "frames/AVImageGenerator.h"
#include "frames/FrameProvider.h"

namespace tavrinox {

namespace {

std::int64_t frameTime(mnemix::Date date) {
    return static_cast<std::int64_t>(std::llround(date.timeIntervalSince1970() * 600.0));
}

mnemix::Date dateOfFrame(std::int64_t frame) {
    return mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(frame) / 600.0);
}

bool isPlaylist(const QUrl& url) {
    return QFileInfo(url.path()).suffix().toLower() == QLatin1String("m3u8");
}

}  // namespace

struct ProgressiveFramePreviewLoader::Task {
    std::string key;
    mnemix::Date date;
    std::optional<QRect> crop;
    OnImage onImage;
    std::function<void()> completion;
    // Read on the queue too: a cancelled load's waiting fetch is skipped.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    bool lowDelivered = false;
    bool finished = false;
    std::unique_ptr<mnemix::MainTimer> retryTimer;
    bool isCancelled() const { return cancelled->load(); }
};

ProgressiveFramePreviewLoader::ProgressiveFramePreviewLoader(Environment environment, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      queue_(std::make_shared<mnemix::DispatchQueue>("ProgressiveFramePreviewLoader")) {
    if (!environment_.fetch) {
        // The capture cache's eviction tick is a main-thread timer.
        HLSFrameCaptureCache::shared();
        environment_.fetch = fetchImage;
    }
}

ProgressiveFramePreviewLoader::~ProgressiveFramePreviewLoader() {
    *alive_ = false;
    for (auto& [key, task] : tasks_) task->cancelled->store(true);
}

FrameProviderAsync& ProgressiveFramePreviewLoader::frameProvider() {
    if (!frameProvider_)
        frameProvider_ = environment_.makeFrameProvider ? environment_.makeFrameProvider(this)
                                                        : new FrameProviderAsync(this);
    return *frameProvider_;
}

void ProgressiveFramePreviewLoader::loadPreview(const std::string& key, mnemix::Date date,
                                                std::optional<QRect> crop, OnImage onImage,
                                                std::function<void()> completion) {
    mnemix::assertMainThread();
    if (tasks_.count(key)) return;
    auto task = std::make_shared<Task>();
    task->key = key;
    task->date = date;
    task->crop = crop;
    task->onImage = std::move(onImage);
    task->completion = std::move(completion);
    tasks_[key] = task;
    // Started from the event loop, as a task of its own.
    std::weak_ptr<bool> alive = alive_;
    mnemix::runOnMain([this, alive, task] {
        if (!alive.lock()) return;
        start(task);
    });
}

void ProgressiveFramePreviewLoader::cancel(const std::string& key) {
    const auto found = tasks_.find(key);
    if (found == tasks_.end()) return;
    const auto task = found->second;
    task->cancelled->store(true);
    // A pause cut short is no error: the load ends now.
    if (task->retryTimer) finish(task);
}

void ProgressiveFramePreviewLoader::start(const std::shared_ptr<Task>& task) {
    if (task->isCancelled()) return finish(task);
    FrameProviderAsync& provider = frameProvider();
    const std::int64_t wanted = frameTime(task->date);
    if (provider.lastDate() < wanted) {
        std::weak_ptr<bool> alive = alive_;
        provider.updateFrames().then(mnemix::executors::main, [this, alive, task](const std::int64_t&) {
            if (alive.lock()) snapped(task);
        });
        return;
    }
    snapped(task);
}

void ProgressiveFramePreviewLoader::snapped(const std::shared_ptr<Task>& task) {
    const auto& result = frameProvider().frameReader().currentResult();
    if (const auto index = result.nearestIndex(frameTime(task->date)))
        task->date = dateOfFrame(result.frames[*index]);
    if (task->isCancelled()) return finish(task);
    tryLow(task, 0);
}

void ProgressiveFramePreviewLoader::tryLow(const std::shared_ptr<Task>& task, std::size_t index) {
    if (index >= lowResolutions.size()) return tryHigh(task, 1);
    if (task->isCancelled()) return finish(task);
    const auto resolution = lowResolutions[index];
    fetchAt(task, resolution, [this, task, index, resolution](std::optional<QImage> image) {
        if (!image) return tryLow(task, index + 1);
        task->lowDelivered = true;
        if (task->onImage) task->onImage(*image, resolution);
        // One low-resolution picture is enough.
        tryHigh(task, 1);
    });
}

void ProgressiveFramePreviewLoader::tryHigh(const std::shared_ptr<Task>& task, int attempt) {
    const int attempts = task->lowDelivered ? highResRetryAttemptsWhenLowResAvailable : 1;
    if (attempt > attempts || task->isCancelled()) return finish(task);
    fetchAt(task, highResolution, [this, task, attempt, attempts](std::optional<QImage> image) {
        if (image) {
            if (task->onImage) task->onImage(*image, highResolution);
            return finish(task);
        }
        if (attempt >= attempts) return finish(task);
        std::weak_ptr<bool> alive = alive_;
        auto next = [this, alive, task, attempt] {
            if (!alive.lock() || task->finished) return;
            task->retryTimer.reset();
            tryHigh(task, attempt + 1);
        };
        task->retryTimer =
            environment_.timers ? environment_.timers(next) : mnemix::makeQtMainTimer(std::move(next));
        task->retryTimer->start(highResRetryDelay);
    });
}

void ProgressiveFramePreviewLoader::fetchAt(const std::shared_ptr<Task>& task,
                                            mnemix::MovFileResolution resolution,
                                            std::function<void(std::optional<QImage>)> done) {
    const auto movie = frameProvider().movieFrame(
        mnemix::CMTime::make(frameTime(task->date), mnemix::CMTime::frameTimescale), resolution);
    if (!movie) return done(std::nullopt);  // no provider for that rendition
    Fetch fetch{movie->fileURL, movie->pts, resolution};
    std::weak_ptr<bool> alive = alive_;
    queue_->async([queue = queue_, fetcher = environment_.fetch, fetch, crop = task->crop,
                   cancelled = task->cancelled, alive, done = std::move(done)] {
        std::optional<QImage> image;
        if (!cancelled->load()) {
            try {
                image = cropped(fetcher(fetch), crop);
            } catch (const std::exception&) {
                // A failed fetch only means no picture of this rendition.
            }
        }
        mnemix::runOnMain([alive, done, image = std::move(image)] {
            if (alive.lock()) done(image);
        });
    });
}

void ProgressiveFramePreviewLoader::finish(const std::shared_ptr<Task>& task) {
    if (task->finished) return;
    task->finished = true;
    task->retryTimer.reset();
    const auto found = tasks_.find(task->key);
    if (found != tasks_.end() && found->second == task) tasks_.erase(found);
    if (task->completion) task->completion();
}

QImage ProgressiveFramePreviewLoader::fetchImage(const Fetch& fetch) {
    if (isPlaylist(fetch.fileURL)) return HLSFrameCaptureCache::shared().image(fetch.fileURL, fetch.pts);
    QImage image = AVImageGeneratorCacheAsync::shared().generator(fetch.fileURL)->request(fetch.pts);
    if (image.isNull()) throw AVFileImageDataProviderError::noData();
    return image;
}

QImage ProgressiveFramePreviewLoader::cropped(const QImage& image, std::optional<QRect> crop) {
    if (!crop) return image;
    const QRect cut = crop->intersected(image.rect());
    if (cut.isEmpty()) return image;
    return image.copy(cut);
}

}  // namespace tavrinox
