#pragma once

#include <QByteArray>
#include <QImage>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/DispatchQueue.h"
#include "common/MainTimer.h"
#include "common/MediaTime.h"
#include "ui/ImageHelpers.h"

namespace tavrinox {

// The error of both frame-image families.
class AVFileImageDataProviderError : public std::runtime_error {
public:
    enum class Kind { misc, noData };
    static AVFileImageDataProviderError misc() { return {Kind::misc, "AVFileImageDataProviderError.misc"}; }
    static AVFileImageDataProviderError noData() {
        return {Kind::noData, "AVFileImageDataProviderError.noData"};
    }
    Kind kind() const { return kind_; }
    bool operator==(const AVFileImageDataProviderError& other) const { return kind_ == other.kind_; }

private:
    AVFileImageDataProviderError(Kind kind, const char* text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

// The text of a media time in cache keys and log lines: all four fields.
std::string describe(const mnemix::CMTime& time);
// url + ":" + describe(pts) + ")".
std::string frameImageCacheKey(const QUrl& fileURL, const mnemix::CMTime& pts);

// The decoder of one movie file's pictures: exact frames by time. Used from
// one thread at a time.
class FrameImageSource {
public:
    virtual ~FrameImageSource() = default;
    // The picture at exactly `time`; none when the movie has no such frame.
    // Throws when the file cannot be read.
    virtual std::optional<QImage> imageAt(mnemix::CMTime time) = 0;
    // The picture shown at `time`: the last frame at or before it, and that
    // frame's time. Without its own form, exact frames only.
    struct CoveringImage {
        QImage image;
        mnemix::CMTime time;
    };
    virtual std::optional<CoveringImage> imageCovering(mnemix::CMTime time);
};
using FrameImageSourceFactory = std::function<std::unique_ptr<FrameImageSource>(const QUrl& fileURL)>;
// Our FFmpeg decoder (MovieDecoder): a local file, or an http(s) movie.
std::unique_ptr<FrameImageSource> makeMovieImageSource(const QUrl& fileURL);

// What the generators depend on, so tests can count decodes and drive time.
struct FrameImageEnvironment {
    FrameImageSourceFactory sources = makeMovieImageSource;
    mnemix::MainTimerFactory timers;                // empty: Qt timers on the main thread
    std::function<double()> clock;                  // seconds; empty: the steady clock
    std::function<void(const std::string&)> print;  // empty: standard output
};

// One movie file's image generator: requests gather between 0.1 s ticks and
// are decoded together, times ascending, on the queue "runner <folder/file>".
class AVImageGenerator : public std::enable_shared_from_this<AVImageGenerator> {
public:
    using Result = std::variant<QImage, AVFileImageDataProviderError>;
    struct Request {
        mnemix::CMTime pts;
        std::function<void(Result)> callback;  // once, on the queue
    };

    // Starts the tick timer; call on the main thread.
    static std::shared_ptr<AVImageGenerator> make(QUrl fileURL, FrameImageEnvironment environment = {});
    ~AVImageGenerator();

    // Main thread. The request lands on the queue; it never starts a batch.
    std::shared_ptr<Request> request(mnemix::CMTime pts, std::function<void(Result)> callback);
    // Enqueues the removal of a request that no batch took yet.
    void cancel(const std::shared_ptr<Request>& request);

    // Idle: no batch outstanding, nothing queued and no request for `idleAfter`
    // seconds. Read without waiting for the queue.
    bool isIdle(double idleAfter = 2.0) const;
    mnemix::DispatchQueue& queue() { return queue_; }

    // The 0.1 s check: starts a batch when none runs and requests wait.
    void tick();

private:
    AVImageGenerator(QUrl fileURL, FrameImageEnvironment environment);
    double now() const;
    void print(const std::string& line) const;
    void startBatch();
    void generateNext();
    void answer(mnemix::CMTime time, std::optional<FrameImageSource::CoveringImage> image);

    FrameImageEnvironment environment_;
    QUrl fileURL_;
    std::string logPrefix_;
    // Queue state.
    std::vector<std::shared_ptr<Request>> requests_;
    std::vector<std::shared_ptr<Request>> currentlyGenerating_;
    std::deque<mnemix::CMTime> batchTimes_;
    std::unique_ptr<FrameImageSource> generator_;
    std::int64_t successCount_ = 0;
    std::int64_t failureCount_ = 0;
    // Read by the sweep on the main thread without waiting for the queue.
    std::atomic<bool> running_{false};
    std::atomic<int> waiting_{0};  // requests handed over and not yet answered or cancelled
    std::atomic<double> lastRequest_{0};
    std::unique_ptr<mnemix::MainTimer> timer_;
    mnemix::DispatchQueue queue_;
};

// The shared table of generators; a 1.0 s sweep drops those idle for 2.0 s.
// Main thread.
class AVImageGeneratorCache {
public:
    static AVImageGeneratorCache& shared();
    explicit AVImageGeneratorCache(FrameImageEnvironment environment = {});
    ~AVImageGeneratorCache();

    std::shared_ptr<AVImageGenerator> generator(const QUrl& fileURL);
    void sweep();
    std::size_t count() const { return generators_.size(); }
    bool contains(const QUrl& fileURL) const {
        return generators_.count(fileURL.toString().toStdString()) > 0;
    }

private:
    FrameImageEnvironment environment_;
    std::map<std::string, std::shared_ptr<AVImageGenerator>> generators_;
    std::unique_ptr<mnemix::MainTimer> timer_;
};

// One wanted image as PNG bytes, for image caches and thumbnail cells. Main thread.
class AVFileImageDataProvider {
public:
    using Result = std::variant<QByteArray, AVFileImageDataProviderError>;
    AVFileImageDataProvider(QUrl fileURL, mnemix::CMTime pts,
                            AVImageGeneratorCache& cache = AVImageGeneratorCache::shared());

    const std::string& cacheKey() const { return cacheKey_; }
    // The handler gets PNG bytes or the error, on the generator's queue.
    void data(std::function<void(Result)> handler);
    // Drops a request no batch took yet; an answered or running one stays.
    void cancel();

private:
    AVImageGeneratorCache& cache_;
    QUrl fileURL_;
    mnemix::CMTime pts_;
    std::string cacheKey_;
    std::shared_ptr<AVImageGenerator::Request> request_;
};

// One extraction at a time per movie file, waiters served first come first
// served. Callers wait on their own (worker) thread.
class AVImageGeneratorAsync {
public:
    AVImageGeneratorAsync(QUrl fileURL, FrameImageSourceFactory sources = makeMovieImageSource);

    // The picture at `pts`; throws the decoder's error, or noData when it
    // has no such frame.
    QImage request(mnemix::CMTime pts);
    bool isBusy() const;

private:
    QUrl fileURL_;
    FrameImageSourceFactory sources_;
    std::unique_ptr<FrameImageSource> generator_;
    mutable std::mutex mutex_;
    std::condition_variable resumed_;
    std::deque<std::uint64_t> waitQueue_;
    std::uint64_t nextTicket_ = 0;
    std::optional<std::uint64_t> handedTo_;
    bool generating_ = false;
    bool isBusy_ = false;
};

// The shared table of asynchronous generators; a sweep every second drops
// those not busy.
class AVImageGeneratorCacheAsync {
public:
    static AVImageGeneratorCacheAsync& shared();
    explicit AVImageGeneratorCacheAsync(FrameImageSourceFactory sources = makeMovieImageSource,
                                        double sweepSeconds = 1.0);
    ~AVImageGeneratorCacheAsync();

    std::shared_ptr<AVImageGeneratorAsync> generator(const QUrl& fileURL);
    void sweep();
    std::size_t count() const;

private:
    FrameImageSourceFactory sources_;
    mutable std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::map<std::string, std::shared_ptr<AVImageGeneratorAsync>> generators_;
    mnemix::DispatchQueue sweeper_{"AVImageGeneratorCacheAsync.sweep"};
};

// PNG bytes of the frame at `pts` of a movie file, for callers on worker threads.
class AVFileImageDataProviderAsync {
public:
    AVFileImageDataProviderAsync(QUrl fileURL, mnemix::CMTime pts,
                                 AVImageGeneratorCacheAsync& cache = AVImageGeneratorCacheAsync::shared());
    const std::string& cacheKey() const { return cacheKey_; }
    // Throws AVFileImageDataProviderError (noData when encoding fails) or the decoder's error.
    QByteArray data();

private:
    AVImageGeneratorCacheAsync& cache_;
    QUrl fileURL_;
    mnemix::CMTime pts_;
    std::string cacheKey_;
};

}  // namespace tavrinox
