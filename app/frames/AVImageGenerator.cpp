#include "frames/AVImageGenerator.h"

#include <QLoggingCategory>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/Date.h"
#include "common/MainThread.h"
#include "framekit/MovieDecoder.h"

namespace tavrinox {

namespace {
Q_LOGGING_CATEGORY(frameImagesLog, "Tavrinox.FrameImages")

std::string lastTwoComponents(const QUrl& url) {
    const QStringList parts = url.path().split('/', Qt::SkipEmptyParts);
    return parts.mid(std::max<qsizetype>(0, parts.size() - 2)).join('/').toStdString();
}

class MovieImageSource : public FrameImageSource {
public:
    explicit MovieImageSource(const QUrl& url)
        : decoder_(url.isLocalFile() ? url.toLocalFile().toStdString() : url.toString().toStdString()) {}
    std::optional<QImage> imageAt(mnemix::CMTime time) override {
        if (!decoder_.isOpen()) decoder_.open();
        return decoder_.frameAt(mnemix::frameTicks(time));
    }
    std::optional<CoveringImage> imageCovering(mnemix::CMTime time) override {
        if (!decoder_.isOpen()) decoder_.open();
        auto frame = decoder_.frameCovering(mnemix::frameTicks(time));
        if (!frame) return std::nullopt;
        return CoveringImage{std::move(frame->image),
                             mnemix::CMTime::make(frame->pos, mnemix::CMTime::frameTimescale)};
    }

private:
    mnemix::MovieDecoder decoder_;
};

std::unique_ptr<mnemix::MainTimer> makeTimer(const mnemix::MainTimerFactory& timers,
                                             std::function<void()> fire) {
    return timers ? timers(std::move(fire)) : mnemix::makeQtMainTimer(std::move(fire));
}
}  // namespace

std::string describe(const mnemix::CMTime& time) {
    return "CMTime(value: " + std::to_string(time.value) + ", timescale: " + std::to_string(time.timescale) +
           ", flags: " + std::to_string(time.flags) + ", epoch: " + std::to_string(time.epoch) + ")";
}

std::string frameImageCacheKey(const QUrl& fileURL, const mnemix::CMTime& pts) {
    return fileURL.toString(QUrl::FullyEncoded).toStdString() + ":" + describe(pts) + ")";
}

std::optional<FrameImageSource::CoveringImage> FrameImageSource::imageCovering(mnemix::CMTime time) {
    auto image = imageAt(time);
    if (!image) return std::nullopt;
    return CoveringImage{std::move(*image), time};
}

std::unique_ptr<FrameImageSource> makeMovieImageSource(const QUrl& fileURL) {
    return std::make_unique<MovieImageSource>(fileURL);
}

// --- AVImageGenerator

std::shared_ptr<AVImageGenerator> AVImageGenerator::make(QUrl fileURL, FrameImageEnvironment environment) {
    std::shared_ptr<AVImageGenerator> generator(
        new AVImageGenerator(std::move(fileURL), std::move(environment)));
    std::weak_ptr<AVImageGenerator> weak = generator;
    // A repeating tick: the timer arms itself again each time it fires.
    generator->timer_ = makeTimer(generator->environment_.timers, [weak] {
        if (auto self = weak.lock()) {
            self->tick();
            if (self->timer_) self->timer_->start(0.1);
        }
    });
    generator->timer_->start(0.1);
    return generator;
}

AVImageGenerator::AVImageGenerator(QUrl fileURL, FrameImageEnvironment environment)
    : environment_(std::move(environment)),
      fileURL_(std::move(fileURL)),
      logPrefix_(lastTwoComponents(fileURL_)),
      queue_("runner " + logPrefix_) {
    lastRequest_ = now();
}

AVImageGenerator::~AVImageGenerator() {
    // The last holder may be a task on the queue; the tick timer belongs to
    // the main thread and ends there.
    if (timer_) mnemix::runOnMain([timer = std::shared_ptr<mnemix::MainTimer>(std::move(timer_))] {});
    if (successCount_ > 0 || failureCount_ > 0)
        print(logPrefix_ + " deinit successCount:" + std::to_string(successCount_) +
              " failureCount:" + std::to_string(failureCount_));
}

double AVImageGenerator::now() const {
    return environment_.clock ? environment_.clock() : mnemix::steadySeconds();
}

void AVImageGenerator::print(const std::string& line) const {
    if (environment_.print) {
        environment_.print(line);
    } else {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
}

std::shared_ptr<AVImageGenerator::Request> AVImageGenerator::request(mnemix::CMTime pts,
                                                                     std::function<void(Result)> callback) {
    lastRequest_ = now();
    auto request = std::make_shared<Request>(Request{pts, std::move(callback)});
    ++waiting_;
    queue_.async([self = shared_from_this(), request] { self->requests_.push_back(request); });
    return request;
}

void AVImageGenerator::cancel(const std::shared_ptr<Request>& request) {
    queue_.async([self = shared_from_this(), request] {
        const auto before = self->requests_.size();
        std::erase(self->requests_, request);
        self->waiting_ -= static_cast<int>(before - self->requests_.size());
    });
}

bool AVImageGenerator::isIdle(double idleAfter) const {
    return !running_ && waiting_ == 0 && now() - lastRequest_ >= idleAfter;
}

void AVImageGenerator::tick() {
    queue_.async([self = shared_from_this()] {
        if (!self->running_ && !self->requests_.empty()) self->startBatch();
    });
}

void AVImageGenerator::startBatch() {
    print(logPrefix_ + " start generating: requestCount:" + std::to_string(requests_.size()) +
          " successCount:" + std::to_string(successCount_) +
          " failureCount:" + std::to_string(failureCount_));
    running_ = true;  // before the count drops, so the sweep never sees it idle in between
    waiting_ -= static_cast<int>(requests_.size());
    for (auto& r : requests_) {
        batchTimes_.push_back(r->pts);
        currentlyGenerating_.push_back(std::move(r));
    }
    requests_.clear();
    std::sort(batchTimes_.begin(), batchTimes_.end());
    // One frame per task, so requests and cancels that arrive meanwhile are
    // taken between frames; the decoder keeps its place and walks forwards.
    queue_.async([self = shared_from_this()] { self->generateNext(); });
}

void AVImageGenerator::generateNext() {
    if (batchTimes_.empty()) return;
    const mnemix::CMTime time = batchTimes_.front();
    batchTimes_.pop_front();
    std::optional<FrameImageSource::CoveringImage> image;
    try {
        if (!generator_) generator_ = environment_.sources(fileURL_);
        if (generator_) image = generator_->imageCovering(time);
    } catch (const std::exception& e) {
        qCInfo(frameImagesLog).noquote() << QString::fromStdString(logPrefix_) << "cannot read:" << e.what();
    }
    answer(time, std::move(image));
    if (!batchTimes_.empty()) queue_.async([self = shared_from_this()] { self->generateNext(); });
}

void AVImageGenerator::answer(mnemix::CMTime time, std::optional<FrameImageSource::CoveringImage> image) {
    const auto found = std::find_if(currentlyGenerating_.begin(), currentlyGenerating_.end(),
                                    [&](const auto& r) { return r->pts == time; });
    if (found == currentlyGenerating_.end()) {
        print(logPrefix_ + " didGenerate " + describe(time) + " not found");
        return;
    }
    // A time between two frames is answered by the frame shown then.
    if (image && !(image->time == time))
        print(logPrefix_ + " AVImageGenerator - generated different Frame offset = " +
              describe(mnemix::CMTime::make(mnemix::frameTicks(time) - mnemix::frameTicks(image->time),
                                            mnemix::CMTime::frameTimescale)));
    auto request = *found;
    currentlyGenerating_.erase(found);
    if (image && !image->image.isNull()) {
        ++successCount_;
        request->callback(std::move(image->image));
    } else {
        ++failureCount_;
        request->callback(AVFileImageDataProviderError::misc());
    }
    running_ = !currentlyGenerating_.empty();
}

// --- AVImageGeneratorCache

AVImageGeneratorCache& AVImageGeneratorCache::shared() {
    static auto* cache = new AVImageGeneratorCache();  // lives as long as the process
    return *cache;
}

AVImageGeneratorCache::AVImageGeneratorCache(FrameImageEnvironment environment)
    : environment_(std::move(environment)) {
    timer_ = makeTimer(environment_.timers, [this] {
        sweep();
        timer_->start(1.0);
    });
    timer_->start(1.0);
}

AVImageGeneratorCache::~AVImageGeneratorCache() {
    timer_.reset();
}

std::shared_ptr<AVImageGenerator> AVImageGeneratorCache::generator(const QUrl& fileURL) {
    auto& slot = generators_[fileURL.toString().toStdString()];
    if (!slot) slot = AVImageGenerator::make(fileURL, environment_);
    return slot;
}

void AVImageGeneratorCache::sweep() {
    std::erase_if(generators_, [](const auto& entry) { return entry.second->isIdle(); });
}

// --- AVFileImageDataProvider

AVFileImageDataProvider::AVFileImageDataProvider(QUrl fileURL, mnemix::CMTime pts,
                                                 AVImageGeneratorCache& cache)
    : cache_(cache), fileURL_(std::move(fileURL)), pts_(pts), cacheKey_(frameImageCacheKey(fileURL_, pts_)) {}

void AVFileImageDataProvider::data(std::function<void(Result)> handler) {
    if (request_)
        qCInfo(frameImagesLog, "called data multiple times! %s",
               ("AVFileImageDataProvider(" + cacheKey_ + ")").c_str());
    auto generator = cache_.generator(fileURL_);
    request_ = generator->request(pts_, [handler = std::move(handler)](AVImageGenerator::Result result) {
        if (auto* error = std::get_if<AVFileImageDataProviderError>(&result)) {
            handler(*error);
            return;
        }
        if (auto png = pngData(std::get<QImage>(result)))
            handler(std::move(*png));
        else
            handler(AVFileImageDataProviderError::noData());
    });
}

void AVFileImageDataProvider::cancel() {
    if (!request_) return;
    cache_.generator(fileURL_)->cancel(request_);
    request_.reset();
}

// --- AVImageGeneratorAsync

AVImageGeneratorAsync::AVImageGeneratorAsync(QUrl fileURL, FrameImageSourceFactory sources)
    : fileURL_(std::move(fileURL)), sources_(std::move(sources)) {}

bool AVImageGeneratorAsync::isBusy() const {
    std::lock_guard lock(mutex_);
    return isBusy_;
}

QImage AVImageGeneratorAsync::request(mnemix::CMTime pts) {
    std::unique_lock lock(mutex_);
    if (generating_) {
        const auto ticket = nextTicket_++;
        waitQueue_.push_back(ticket);
        resumed_.wait(lock, [&] { return handedTo_ == ticket; });
        handedTo_.reset();
        // The finished extraction handed its turn over; `generating_` stayed
        // set, so no newcomer slipped in between.
    }
    generating_ = true;
    isBusy_ = true;
    lock.unlock();

    auto finish = [this] {
        std::lock_guard relock(mutex_);
        if (!waitQueue_.empty()) {
            handedTo_ = waitQueue_.front();
            waitQueue_.pop_front();
            resumed_.notify_all();
        } else {
            generating_ = false;
            isBusy_ = false;
        }
    };
    std::optional<QImage> image;
    try {
        if (!generator_) generator_ = sources_(fileURL_);
        if (generator_) image = generator_->imageAt(pts);
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (!image || image->isNull()) throw AVFileImageDataProviderError::noData();
    return std::move(*image);
}

// --- AVImageGeneratorCacheAsync

AVImageGeneratorCacheAsync& AVImageGeneratorCacheAsync::shared() {
    static auto* cache = new AVImageGeneratorCacheAsync();  // lives as long as the process
    return *cache;
}

AVImageGeneratorCacheAsync::AVImageGeneratorCacheAsync(FrameImageSourceFactory sources, double sweepSeconds)
    : sources_(std::move(sources)) {
    sweeper_.async([this, sweepSeconds] {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            lock.unlock();
            sweep();
            lock.lock();
            stop_.wait_for(lock, std::chrono::duration<double>(sweepSeconds), [this] { return stopping_; });
        }
    });
}

AVImageGeneratorCacheAsync::~AVImageGeneratorCacheAsync() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
}

std::shared_ptr<AVImageGeneratorAsync> AVImageGeneratorCacheAsync::generator(const QUrl& fileURL) {
    std::lock_guard lock(mutex_);
    auto& slot = generators_[fileURL.toString().toStdString()];
    if (!slot) slot = std::make_shared<AVImageGeneratorAsync>(fileURL, sources_);
    return slot;
}

void AVImageGeneratorCacheAsync::sweep() {
    std::lock_guard lock(mutex_);
    std::erase_if(generators_, [](const auto& entry) { return !entry.second->isBusy(); });
}

std::size_t AVImageGeneratorCacheAsync::count() const {
    std::lock_guard lock(mutex_);
    return generators_.size();
}

// --- AVFileImageDataProviderAsync

AVFileImageDataProviderAsync::AVFileImageDataProviderAsync(QUrl fileURL, mnemix::CMTime pts,
                                                           AVImageGeneratorCacheAsync& cache)
    : cache_(cache), fileURL_(std::move(fileURL)), pts_(pts), cacheKey_(frameImageCacheKey(fileURL_, pts_)) {}

QByteArray AVFileImageDataProviderAsync::data() {
    const QImage image = cache_.generator(fileURL_)->request(pts_);
    auto png = pngData(image);
    if (!png) throw AVFileImageDataProviderError::noData();
    return std::move(*png);
}

}  // namespace tavrinox
