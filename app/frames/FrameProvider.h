#pragma once

#include <QObject>
#include <QSize>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "common/MediaTime.h"
#include "common/Promise.h"
#include "framekit/FrameReader.h"
#include "framekit/SingleMovie.h"
#include "frames/AVImageGenerator.h"

namespace tavrinox {

// What both frame image providers share: the frame reader and the way from
// a moment to a movie file and the time inside it.
class FrameProviderBase : public QObject {
    Q_OBJECT
public:
    mnemix::FrameReader& frameReader() const { return frameReader_; }
    bool isLoading() const { return isLoading_; }

    // The local movie an HLS playlist was made from: the playlist URL's path
    // under the recordings folder (a plain path as it is), with the
    // extension "mov"; none when no such file exists.
    virtual std::optional<QUrl> movieFileURL(const std::string& path) const;

    // The movie holding the recorded frame nearest to `at` (its value is a
    // frame time) and the time inside it; none when there is no such frame
    // or its path makes no URL. Does not refresh the frame list.
    struct MovieFrame {
        QUrl fileURL;
        mnemix::CMTime pts;
    };
    std::optional<MovieFrame> movieFrame(const mnemix::CMTime& at, mnemix::MovFileResolution resolution =
                                                                       mnemix::MovFileResolution::high) const;

protected:
    explicit FrameProviderBase(mnemix::FrameReader& reader, QObject* parent);
    // Starts a refresh unless one runs; `done` gets the newest frame after
    // it (none when the provider went away or the list is empty), exactly
    // once, on the main thread. False when a refresh was already running:
    // `done` is not called then. `flush` has the recorder write out the
    // frames it holds first.
    bool startUpdate(std::function<void(std::optional<std::int64_t> lastFrame, bool providerAlive)> done,
                     bool flush = false);

private:
    mnemix::FrameReader& frameReader_;
    bool isLoading_ = false;
};

// Frame images for callers with completion handlers (thumbnails, previews,
// snapshots). Keeps the newest frame it knows of, so that callers can tell
// when the list must be refreshed first. Main thread.
class FrameProvider : public FrameProviderBase {
    Q_OBJECT
public:
    explicit FrameProvider(QObject* parent = nullptr);
    FrameProvider(mnemix::FrameReader& reader, QObject* parent = nullptr);

    mnemix::Date lastDate() const { return lastDate_; }
    void setLastDate(mnemix::Date date);

    virtual std::unique_ptr<AVFileImageDataProvider> imageDataProvider(
        const mnemix::CMTime& at,
        mnemix::MovFileResolution resolution = mnemix::MovFileResolution::high) const;

    // The recorded screen of the frame nearest `at`, its full-size movie's
    // picture: what a window's recorded bounds are measured in. Empty when
    // that movie is not known.
    QSize recordedSize(const mnemix::CMTime& at) const;

    // Brings the frame list up to date with the recorder, then advances
    // `lastDate`. While a refresh runs, another call completes at once.
    // `completion` runs exactly once.
    virtual void updateFrames(std::function<void()> completion = {});
    // The same with the frames the recorder has not written out yet (a
    // reading just stored is of such a frame); a call while a refresh runs
    // completes once that refresh ended, and refreshes again when its
    // frame is still newer than the list.
    void updateFramesFlushed(mnemix::Date date, std::function<void()> completion);

signals:
    void lastDateChanged(mnemix::Date date);

private:
    // Ends a refresh: the newest frame, then the calls that waited for it.
    void refreshed(std::optional<std::int64_t> last);

    mnemix::Date lastDate_;
    std::vector<std::function<void()>> afterRefresh_;
};

// The same for callers that wait for the answer; `lastDate` is a frame time.
// Main thread.
class FrameProviderAsync : public FrameProviderBase {
    Q_OBJECT
public:
    explicit FrameProviderAsync(QObject* parent = nullptr);
    FrameProviderAsync(mnemix::FrameReader& reader, QObject* parent = nullptr);

    std::int64_t lastDate() const { return lastDate_; }
    void setLastDate(std::int64_t frame);

    virtual std::unique_ptr<AVFileImageDataProviderAsync> imageDataProvider(
        const mnemix::CMTime& at,
        mnemix::MovFileResolution resolution = mnemix::MovFileResolution::high) const;

    // Settles once the refresh is over (at once when one already runs), with
    // `lastDate` as it is then; also when the provider went away meanwhile.
    virtual mnemix::Promise<std::int64_t> updateFrames();

signals:
    void lastDateChanged(std::int64_t frame);

private:
    std::int64_t lastDate_ = 0;
};

}  // namespace tavrinox
