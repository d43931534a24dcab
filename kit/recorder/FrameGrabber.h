#pragma once

#include <QByteArray>
#include <QImage>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/MainTimer.h"
#include "db/UpdatePublisher.h"
#include "monitor/SystemMonitor.h"
#include "monitor/WindowListFilter.h"
#include "recorder/Frame.h"
#include "recorder/ScreenShot.h"

namespace mnemix {

class Debouncer;

// Receiver of the grabbed frames: the recorder. Called on the main thread.
class FrameGrabberProtocol {
public:
    virtual ~FrameGrabberProtocol() = default;
    // Every grabbed or replayed frame, synchronously.
    virtual void didCapture(const Frame& frame) = 0;
    // Capture has started; called in a later turn of the main loop.
    virtual void grabberDidStart() = 0;
    // Capture has stopped; called by the recorder's own stop paths.
    virtual void grabberDidStop() = 0;
};

// What the grabber uses of the rest of the recorder. Empty entries take the
// process's own: the system monitor's recording gate, the display through
// the window monitor, Qt timers.
struct FrameGrabberServices {
    std::function<bool()> recordScreen;
    std::function<std::string()> recordScreenDebug;
    std::optional<ScreenShotSources> screenShot;
    // The capture timer.
    MainTimerFactory timers;
    // Runs `block` on the main thread after `seconds` (at once for 0 or less).
    std::function<void(double seconds, std::function<void()> block)> scheduleOnMain;
    // Shows each frame in the recording-comparison debug view while the live
    // preview is on; RecordingComparisonViewModel::shared() when empty.
    std::function<void(const QImage&)> showPreviewImage;
};

// Takes the screenshots of the recording in the recorder process: on a
// one-shot timer that every grab attempt re-arms, on early requests after
// events, and on direct calls. Each grab passes the recording gate, shows
// only the windows the filter keeps and goes to the delegate. For
// development it can write each frame to a folder of PNG files and replay
// such a folder instead of capturing. Main thread only.
class FrameGrabber : public SystemMonitorProtocol, public std::enable_shared_from_this<FrameGrabber> {
    struct Key {
        explicit Key() = default;
    };

public:
    using Frame = mnemix::Frame;
    using FrameConfig = mnemix::FrameConfig;
    using FrameForPublish = mnemix::FrameForPublish;

    // `interval`: the capture interval in seconds. Delayed requests hold the
    // grabber, so it is always shared.
    static std::shared_ptr<FrameGrabber> create(double interval, FrameGrabberServices services = {});
    FrameGrabber(Key, FrameGrabberServices services);
    ~FrameGrabber() override;
    FrameGrabber(const FrameGrabber&) = delete;
    FrameGrabber& operator=(const FrameGrabber&) = delete;

    std::weak_ptr<FrameGrabberProtocol> delegate;
    bool isRunning = false;
    WindowListFilter windowListFilter{WindowListFilter::Mode::allowUnlessBlocked, true};
    // The capture timer; setInterval() replaces it.
    std::unique_ptr<Debouncer> debouncer;
    // Where frames are written to and replayed from; unset normally.
    std::optional<std::filesystem::path> vcrDir;

    // While set, timer grabs and requestGrab() do nothing; screenshot() still grabs.
    static inline bool disableContinuousRecording = false;
    // While set, every grabbed frame is also published as a thumbnail.
    static inline bool livePreview = false;
    // Room "FrameForPublish", action "frameGrabbed", a TIFF thumbnail as data.
    static const UpdatePublisher<FrameForPublish>& frameUpdates();

    // A new capture timer of `interval` seconds in place of the old one,
    // whose pending firing is dropped. A running grabber arms it at once:
    // nothing else may grab for a long time (an idle screen sends no
    // events), and timed capture must not stop with the replaced timer.
    void setInterval(double interval);

    // Sets isRunning, grabs once (which arms the timer) and tells the
    // delegate in a later turn of the main loop.
    void start();
    // Delivers the stored frames of vcrDir in name order, each in its own
    // turn of the main loop, then runs `completion` once on the main thread.
    void startPlayback(std::function<void()> completion);
    // One grab; nullopt when not running, the gate is closed or no picture
    // could be made. Always re-arms the capture timer first.
    std::optional<Frame> screenshot();
    // 0: grab now (on the main thread); any other delay, negative too: grab
    // that much later on the main thread. Every request grabs.
    void requestGrab(double after) override;

    // "<yyyy.MM.dd-HH.mm.ss.SSSS>_<value>_<width>x<height>.png"
    static std::string vcrFileName(const Frame& frame);
    // The time of a stored frame: the second "_"-separated part of the name
    // (empty parts skipped) as ticks of 1/600 s; nullopt when there is none
    // or it is not a decimal number.
    static std::optional<CMTime> vcrTime(const std::string& fileName);
    // The frame loaded from a stored file; nullopt when it is not an image or
    // its name holds no time.
    static std::optional<Frame> vcrLoad(const std::filesystem::path& file, const std::string& name);

private:
    std::unique_ptr<Debouncer> makeDebouncer(double interval);
    void grabFromTimer();
    void saveToVCR(const Frame& frame) const;
    void publishPreview(const Frame& frame) const;

    FrameGrabberServices services_;
};

// PNG bytes of an image; nullopt when it cannot be encoded.
std::optional<QByteArray> pngData(const QImage& image);

}  // namespace mnemix
