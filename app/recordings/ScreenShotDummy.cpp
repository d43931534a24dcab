#include "recordings/ScreenShotDummy.h"

#include <QColor>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>

#include "common/PoolTask.h"
#include "framekit/FrameReader.h"
#include "history/ActiveWindow.h"
#include "sql/DatabasePool.h"

namespace tavrinox {

namespace {

std::int64_t timeOnFrameScale(mnemix::Date date) {
    return static_cast<std::int64_t>(date.timeIntervalSince1970() * 600.0);
}

}  // namespace

std::optional<mnemix::Date> frameBeforeNearest(const mnemix::FrameReaderResult& frames, mnemix::Date date) {
    const auto index = frames.nearestIndex(timeOnFrameScale(date));
    if (!index || *index < 1) return std::nullopt;
    return mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(frames.frames[*index - 1]) / 600.0);
}

ScreenShotDummy::ScreenShotDummy(std::shared_ptr<mnemix::sql::DatabasePool> db,
                                 mnemix::FrameReader* frameReader, FrameImage frameImage, QObject* parent)
    : QObject(parent),
      db_(std::move(db)),
      frameReader_(frameReader),
      frameImage_(std::move(frameImage)),
      image_(placeholderImage()) {}

const QImage& ScreenShotDummy::placeholderImage() {
    // The app has no image resources: a plain grey square stands in.
    static const QImage image = [] {
        QImage square(64, 64, QImage::Format_RGB32);
        square.fill(QColor(128, 128, 128));
        return square;
    }();
    return image;
}

void ScreenShotDummy::setImage(QImage image) {
    emit objectWillChange();
    image_ = std::move(image);
}

void ScreenShotDummy::getHistoryScreenshot(std::int64_t windowId, std::optional<mnemix::Date> date) {
    setImage(placeholderImage());
    std::printf("getHistoryScreenshot %lld\n", static_cast<long long>(windowId));
    std::fflush(stdout);
    if (!db_) return;
    const std::uint64_t generation = ++generation_;
    QPointer<ScreenShotDummy> self(this);
    auto finish = [self, windowId, generation](std::optional<QImage> picture) {
        if (!self || generation != self->generation_) return;
        std::printf(
            "getHistoryScreenshot %lld %s\n", static_cast<long long>(windowId),
            picture
                ? QStringLiteral("%1x%2").arg(picture->width()).arg(picture->height()).toUtf8().constData()
                : "-");
        std::fflush(stdout);
        self->setImage(picture ? std::move(*picture) : placeholderImage());
    };
    // The frame list is read here: the reader belongs to the main thread.
    std::optional<mnemix::FrameReaderResult> frames;
    if (frameReader_) frames = frameReader_->currentResult();
    mnemix::startInPool(*QThreadPool::globalInstance(),
                        [self, db = db_, windowId, date, frames = std::move(frames), finish] {
                            std::optional<std::pair<mnemix::Date, QRectF>> target;
                            try {
                                db->read([&](mnemix::sql::Database& conn) {
                                    const auto window = mnemix::ActiveWindow::load(conn, windowId);
                                    if (!window) return;
                                    const auto history = window->getWindowOrderHistory();
                                    auto last = std::find_if(history.rbegin(), history.rend(),
                                                             [](const auto& h) { return h.postion == 0; });
                                    if (last == history.rend()) return;
                                    mnemix::Date moment = last->interval.upperBound;
                                    if (frames) moment = frameBeforeNearest(*frames, moment).value_or(moment);
                                    if (date) moment = *date;
                                    const auto bounds = window->at(moment).bounds;
                                    if (bounds) target.emplace(moment, *bounds);
                                });
                            } catch (const std::exception& error) {
                                qInfo("Error fetching ActiveWindow: %s", error.what());
                            }
                            QMetaObject::invokeMethod(
                                QCoreApplication::instance(),
                                [self, target, finish] {
                                    if (!self) return;
                                    if (!target) return finish(std::nullopt);
                                    self->generateScreenshot(target->first, target->second, finish);
                                },
                                Qt::QueuedConnection);
                        });
}

void ScreenShotDummy::generateScreenshot(mnemix::Date date, QRectF rect,
                                         std::function<void(std::optional<QImage>)> done) {
    if (!frameImage_) return done(std::nullopt);
    frameImage_(timeOnFrameScale(date), [rect, done = std::move(done)](std::optional<QImage> frame) {
        if (!frame || frame->isNull()) return done(std::nullopt);
        const QRect cut = rect.toRect().intersected(frame->rect());
        if (cut.isEmpty()) return done(QImage());
        done(frame->copy(cut));
    });
}

}  // namespace tavrinox
