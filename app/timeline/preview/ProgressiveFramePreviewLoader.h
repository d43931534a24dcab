#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "common/DispatchQueue.h"
#include "common/MainTimer.h"
#include "common/MediaTime.h"
#include "framekit/SingleMovie.h"
#include "timeline/preview/HLSFrameCapture.h"

namespace tavrinox {

class FrameProviderAsync;

// Previews of recorded moments: a picture from a small rendition first, then
// the full-resolution one, retried for a while when the small one already
// stands in. Pictures come from the movie file, or over HLS when the
// recording is only a playlist. Main thread; the decoding runs on the
// loader's queue.
class ProgressiveFramePreviewLoader : public QObject {
    Q_OBJECT
public:
    using PreviewError = tavrinox::PreviewError;
    using OnImage = std::function<void(const QImage& image, mnemix::MovFileResolution resolution)>;

    // One picture wanted from a movie: what the fetch is given on the queue.
    struct Fetch {
        QUrl fileURL;
        mnemix::CMTime pts;
        mnemix::MovFileResolution resolution = mnemix::MovFileResolution::high;
    };
    // What the loader depends on; empty members take the app's own.
    struct Environment {
        // The frame provider made on first use; default: one over the app's
        // frame reader.
        std::function<FrameProviderAsync*(QObject* parent)> makeFrameProvider;
        // The picture of a movie (throws on failure); default: the shared
        // asynchronous generators, or the shared HLS capture cache for a
        // playlist. Runs on the loader's queue.
        std::function<QImage(const Fetch&)> fetch;
        // The pause between full-resolution attempts; default Qt timers.
        mnemix::MainTimerFactory timers;
    };

    explicit ProgressiveFramePreviewLoader(Environment environment = {}, QObject* parent = nullptr);
    ~ProgressiveFramePreviewLoader() override;

    std::vector<mnemix::MovFileResolution> lowResolutions{mnemix::MovFileResolution::small,
                                                          mnemix::MovFileResolution::half};
    mnemix::MovFileResolution highResolution = mnemix::MovFileResolution::high;
    double highResRetryDelay = 1.0;
    int highResRetryAttemptsWhenLowResAvailable = 3;

    // Loads the picture of the recorded frame nearest to `date` under `key`:
    // `onImage` at most once per low and once for the full resolution, then
    // `completion`, exactly once, on the main thread. `crop` is in the frame
    // image's pixels, origin top left; a crop that misses the picture leaves
    // it whole. Nothing happens while `key` is still loading.
    void loadPreview(const std::string& key, mnemix::Date date, std::optional<QRect> crop, OnImage onImage,
                     std::function<void()> completion = {});
    // Stops the load of `key` at its next step; its completion still runs.
    void cancel(const std::string& key);
    bool isLoading(const std::string& key) const { return tasks_.count(key) > 0; }

    // The picture of a movie at a time, as the default fetch makes it:
    // decoded from the file, or captured from the HLS stream of a playlist
    // (".m3u8"). Throws PreviewError or the decoder's error. Worker threads.
    static QImage fetchImage(const Fetch& fetch);
    // `crop` cut out of `image`; the whole image when the crop misses it.
    static QImage cropped(const QImage& image, std::optional<QRect> crop);

private:
    struct Task;
    void start(const std::shared_ptr<Task>& task);
    void snapped(const std::shared_ptr<Task>& task);
    void tryLow(const std::shared_ptr<Task>& task, std::size_t index);
    void tryHigh(const std::shared_ptr<Task>& task, int attempt);
    // Fetches at a resolution; `done` gets the picture or none, on main.
    void fetchAt(const std::shared_ptr<Task>& task, mnemix::MovFileResolution resolution,
                 std::function<void(std::optional<QImage>)> done);
    void finish(const std::shared_ptr<Task>& task);
    FrameProviderAsync& frameProvider();

    Environment environment_;
    QPointer<FrameProviderAsync> frameProvider_;
    std::map<std::string, std::shared_ptr<Task>> tasks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Shared with its tasks: a loader that goes while a decode runs leaves
    // the queue to end on its own thread, so the main thread never waits.
    std::shared_ptr<mnemix::DispatchQueue> queue_;
};

}  // namespace tavrinox
