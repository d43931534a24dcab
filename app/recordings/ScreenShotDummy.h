#pragma once

#include <QImage>
#include <QObject>
#include <QRectF>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/Date.h"

namespace mnemix {
class FrameReader;
class FrameReaderResult;
namespace sql {
class DatabasePool;
}
}  // namespace mnemix

namespace tavrinox {

// The date of the frame just before the frame nearest `date`; none when the
// nearest is the first frame or there are no frames.
std::optional<mnemix::Date> frameBeforeNearest(const mnemix::FrameReaderResult& frames, mnemix::Date date);

// The picture of one window at a past moment, cut out of the recorded frame
// of that moment. The database read runs on a pool thread; everything else
// on the main thread.
class ScreenShotDummy : public QObject {
    Q_OBJECT

public:
    // The exact picture of the recorded frame at a frame time (timescale
    // 600), on the main thread; none when it cannot be had.
    using FrameImage =
        std::function<void(std::int64_t frame, std::function<void(std::optional<QImage>)> done)>;

    ScreenShotDummy(std::shared_ptr<mnemix::sql::DatabasePool> db, mnemix::FrameReader* frameReader,
                    FrameImage frameImage, QObject* parent = nullptr);

    static const QImage& placeholderImage();
    const QImage& image() const { return image_; }

    // Without a date the moment is the end of the window's last stretch in
    // front; a window never in front gives no picture.
    void getHistoryScreenshot(std::int64_t windowId, std::optional<mnemix::Date> date);
    void generateScreenshot(mnemix::Date date, QRectF rect, std::function<void(std::optional<QImage>)> done);

signals:
    void objectWillChange();

private:
    void setImage(QImage image);

    std::shared_ptr<mnemix::sql::DatabasePool> db_;
    mnemix::FrameReader* frameReader_;
    FrameImage frameImage_;
    QImage image_;
    // Only the newest request may set the picture.
    std::uint64_t generation_ = 0;
};

}  // namespace tavrinox
