#include "search/SearchThumbnailLoader.h"

#include <QPointer>
#include <cmath>

#include "common/MainThread.h"
#include "common/MediaTime.h"
#include "frames/FrameProvider.h"

namespace tavrinox {

namespace {

int resolutionRank(mnemix::MovFileResolution resolution) {
    switch (resolution) {
        case mnemix::MovFileResolution::high:
            return 0;
        case mnemix::MovFileResolution::half:
            return 1;
        case mnemix::MovFileResolution::small:
            return 2;
    }
    return 3;
}

// Asks for one rendition; `next` runs on the main thread afterwards, with
// the picture when there was one.
void requestRendition(QPointer<FrameProvider> provider, mnemix::Date date,
                      mnemix::MovFileResolution resolution, std::function<void(std::optional<QImage>)> next) {
    // The generator keeps the request; the provider need not outlive it.
    const std::unique_ptr<AVFileImageDataProvider> data =
        provider ? provider->imageDataProvider(mnemix::cmTime(date), resolution) : nullptr;
    if (!data) {
        next(std::nullopt);
        return;
    }
    data->data([next = std::move(next)](AVFileImageDataProvider::Result result) mutable {
        std::optional<QImage> image;
        if (auto* bytes = std::get_if<QByteArray>(&result)) {
            QImage decoded;
            if (decoded.loadFromData(*bytes, "PNG")) image = std::move(decoded);
        }
        mnemix::runOnMain([image = std::move(image), next = std::move(next)] { next(image); });
    });
}

}  // namespace

FramePreviewSource framePreviewSource(FrameProvider& provider) {
    QPointer<FrameProvider> weak(&provider);
    return [weak](mnemix::Date date, std::optional<QRectF>,
                  std::function<void(QImage, mnemix::MovFileResolution, QSize)> onImage,
                  std::function<void()> onComplete) {
        auto fetch = [weak, date, onImage, onComplete] {
            const QSize screen = weak ? weak->recordedSize(mnemix::cmTime(date)) : QSize();
            requestRendition(weak, date, mnemix::MovFileResolution::small,
                             [weak, date, screen, onImage, onComplete](std::optional<QImage> small) {
                                 if (small) onImage(*small, mnemix::MovFileResolution::small, screen);
                                 requestRendition(weak, date, mnemix::MovFileResolution::high,
                                                  [screen, onImage, onComplete](std::optional<QImage> high) {
                                                      if (high)
                                                          onImage(*high, mnemix::MovFileResolution::high,
                                                                  screen);
                                                      onComplete();
                                                  });
                             });
        };
        // A frame newer than the list is likely one the recorder has not
        // written out yet: the newest reading's.
        if (weak && date > weak->lastDate())
            weak->updateFramesFlushed(date, fetch);
        else
            fetch();
    };
}

SearchThumbnailLoader::SearchThumbnailLoader(FramePreviewSource source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {
    if (!source_) {
        ownProvider_ = std::make_unique<FrameProvider>();
        source_ = framePreviewSource(*ownProvider_);
    }
}

SearchThumbnailLoader::~SearchThumbnailLoader() {
    *alive_ = false;
}

std::string SearchThumbnailLoader::key(const mnemix::FrameOCR& frame) {
    if (frame.id) return "search-" + std::to_string(*frame.id);
    return "search-at-" + std::to_string(std::llround(frame.date.timeIntervalSince1970() * 1000));
}

bool SearchThumbnailLoader::isBetter(mnemix::MovFileResolution candidate,
                                     std::optional<mnemix::MovFileResolution> current) {
    return !current || resolutionRank(candidate) < resolutionRank(*current);
}

const SearchThumbnailLoader::Thumbnail* SearchThumbnailLoader::thumbnail(const std::string& key) const {
    auto it = thumbnails_.find(key);
    return it == thumbnails_.end() ? nullptr : &it->second;
}

qsizetype SearchThumbnailLoader::imageBytes() const {
    qsizetype bytes = 0;
    for (const auto& [id, thumbnail] : thumbnails_) bytes += thumbnail.image.sizeInBytes();
    return bytes;
}

void SearchThumbnailLoader::trim() {
    for (qsizetype bytes = imageBytes(); bytes > maximumImageBytes;) {
        auto oldest = thumbnails_.end();
        for (auto it = thumbnails_.begin(); it != thumbnails_.end(); ++it)
            if (!it->second.image.isNull() && it->second.lastAsked + keptAsked <= asked_ &&
                (oldest == thumbnails_.end() || it->second.lastAsked < oldest->second.lastAsked))
                oldest = it;
        if (oldest == thumbnails_.end()) return;
        bytes -= oldest->second.image.sizeInBytes();
        thumbnails_.erase(oldest);
    }
}

void SearchThumbnailLoader::loadThumbnail(const mnemix::FrameOCR& frame) {
    const std::string id = key(frame);
    auto& entry = thumbnails_.try_emplace(id, Thumbnail{frame, {}, std::nullopt, {}}).first->second;
    entry.lastAsked = ++asked_;
    if (!loading_.insert(id).second) return;
    std::weak_ptr<bool> alive = alive_;
    source_(
        frame.date, frame.bounds,
        [this, alive, id](QImage image, mnemix::MovFileResolution resolution, QSize screen) {
            if (alive.expired()) return;
            auto it = thumbnails_.find(id);
            if (it == thumbnails_.end() || !isBetter(resolution, it->second.resolution)) return;
            // Without a known screen the full rendition, before it is made
            // smaller, is the screen.
            if (!screen.isEmpty())
                it->second.screen = screen;
            else if (resolution == mnemix::MovFileResolution::high)
                it->second.screen = image.size();
            it->second.image = image.width() > maximumImageWidth
                                   ? image.scaledToWidth(maximumImageWidth, Qt::SmoothTransformation)
                                   : std::move(image);
            it->second.resolution = resolution;
            trim();
            emit thumbnailChanged(QString::fromStdString(id));
        },
        [this, alive, id] {
            if (alive.expired()) return;
            loading_.erase(id);
            trim();
        });
}

}  // namespace tavrinox
