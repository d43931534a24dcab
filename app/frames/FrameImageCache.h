#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

namespace tavrinox {

class AVFileImageDataProvider;

// The app's cache of frame pictures, each decoded from an image data
// provider's PNG bytes and scaled down to the size a view asked for. The
// decoding runs where the provider answers; the cache, its answers and the
// loads' state are the main thread's.
class FrameImageCache : public QObject {
    Q_OBJECT
public:
    static FrameImageCache& shared();
    explicit FrameImageCache(qsizetype maximumBytes = qsizetype{64} << 20, QObject* parent = nullptr);
    ~FrameImageCache() override;

    // One load; once cancelled it never answers.
    class Load {
    public:
        void cancel();
        bool isCancelled() const { return state_ == State::cancelled; }

    private:
        friend class FrameImageCache;
        enum class State { pending, cancelled, answered };
        void settle(State state);
        State state_ = State::pending;
        std::shared_ptr<int> pending_;
    };

    // The provider's frame fitted into `size` (never enlarged; an empty size
    // keeps the frame's), to `done` on the main thread: at once when the
    // cache holds it, else once it is decoded. A frame that cannot be had
    // answers nothing.
    std::shared_ptr<Load> load(AVFileImageDataProvider& provider, QSize size,
                               std::function<void(QImage)> done);

signals:
    // A load is about to ask its provider; `pendingLoads` of the earlier
    // ones are neither answered nor cancelled.
    void loadStarting(int pendingLoads);

private:
    QCache<QString, QImage> images_;
    std::shared_ptr<int> pending_ = std::make_shared<int>(0);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrinox
