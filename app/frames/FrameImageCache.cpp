#include "frames/FrameImageCache.h"

#include <variant>

#include "common/MainThread.h"
#include "frames/AVImageGenerator.h"

namespace tavrinox {

FrameImageCache& FrameImageCache::shared() {
    mnemix::assertMainThread();
    // Never destroyed: views may ask until the process ends.
    static auto* cache = new FrameImageCache();
    return *cache;
}

FrameImageCache::FrameImageCache(qsizetype maximumBytes, QObject* parent) : QObject(parent) {
    images_.setMaxCost(maximumBytes);
}

FrameImageCache::~FrameImageCache() {
    *alive_ = false;
}

void FrameImageCache::Load::settle(State state) {
    if (state_ != State::pending) return;
    state_ = state;
    if (pending_) --*pending_;
}

void FrameImageCache::Load::cancel() {
    settle(State::cancelled);
}

std::shared_ptr<FrameImageCache::Load> FrameImageCache::load(AVFileImageDataProvider& provider, QSize size,
                                                             std::function<void(QImage)> done) {
    const QString key = QString::fromStdString(provider.cacheKey()) +
                        QStringLiteral("@%1x%2").arg(size.width()).arg(size.height());
    auto load = std::make_shared<Load>();
    if (const QImage* cached = images_.object(key)) {
        load->state_ = Load::State::answered;
        done(*cached);
        return load;
    }
    emit loadStarting(*pending_);
    load->pending_ = pending_;
    ++*pending_;
    std::weak_ptr<bool> alive = alive_;
    provider.data(
        [this, alive, load, key, size, done = std::move(done)](AVFileImageDataProvider::Result result) {
            QImage image;
            if (const auto* bytes = std::get_if<QByteArray>(&result)) image.loadFromData(*bytes, "PNG");
            if (!image.isNull() && !size.isEmpty() &&
                (image.width() > size.width() || image.height() > size.height()))
                image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            mnemix::runOnMain([this, alive, load, key, done, image = std::move(image)] {
                if (load->isCancelled()) return;
                load->settle(Load::State::answered);
                if (image.isNull() || alive.expired()) return;
                images_.insert(key, new QImage(image), image.sizeInBytes());
                done(image);
            });
        });
    return load;
}

}  // namespace tavrinox
