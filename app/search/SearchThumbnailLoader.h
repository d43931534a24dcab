#pragma once

#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSize>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/Date.h"
#include "db/FrameOCR.h"
#include "framekit/SingleMovie.h"

namespace tavrinox {

class FrameProvider;

// Where frame pictures come from: `onImage` for each picture as it arrives
// (worse resolutions first) with the recorded screen's size (what window
// bounds are measured in; empty when not known), then `onComplete` once;
// both on the main thread.
using FramePreviewSource =
    std::function<void(mnemix::Date date, std::optional<QRectF> bounds,
                       std::function<void(QImage, mnemix::MovFileResolution, QSize screen)> onImage,
                       std::function<void()> onComplete)>;

// The timeline's recorded frames through a frame provider: the small
// rendition, then the full one. The provider refreshes its frame list first,
// with the frames the recorder holds written out, when the date is newer
// than the newest frame it knows.
FramePreviewSource framePreviewSource(FrameProvider& provider);

// One preview image per frame hit, improved as better renditions arrive and
// never replaced by a worse one. Main thread.
class SearchThumbnailLoader : public QObject {
    Q_OBJECT
public:
    struct Thumbnail {
        mnemix::FrameOCR frame;
        QImage image;
        std::optional<mnemix::MovFileResolution> resolution;
        // The whole recorded screen the picture shows, in the units of the
        // frame's window bounds. Neither a small rendition nor the kept
        // width is that size, and text boxes placed by the picture's own
        // size land below and right of their line.
        QSize screen;
        std::uint64_t lastAsked = 0;  // the loader's count of requests when it was last asked for
    };

    // The window lives as long as the app: its pictures are bounded. Kept no
    // wider than this (a tile magnifies its cell of about 270 points by at
    // most four), and at most this many bytes of them, the least recently
    // asked for going first, never one of the last `keptAsked` asked for
    // (one search's results). One still loading goes too: its full picture
    // waits behind every other search's, and what its load brings later
    // finds no entry and is dropped.
    static constexpr int maximumImageWidth = 1280;
    static constexpr qsizetype maximumImageBytes = qsizetype{64} << 20;
    static constexpr std::uint64_t keptAsked = 16;

    // Default source: the app's recorded frames.
    explicit SearchThumbnailLoader(FramePreviewSource source = {}, QObject* parent = nullptr);
    ~SearchThumbnailLoader() override;

    // A frame's key: "search-<row id>", or its date's milliseconds for a row
    // without an id, so two such frames never share a picture.
    static std::string key(const mnemix::FrameOCR& frame);
    // Lower rank is better: high 0, half 1, small 2; anything beats none.
    static bool isBetter(mnemix::MovFileResolution candidate,
                         std::optional<mnemix::MovFileResolution> current);

    // Makes the frame's entry when it has none and starts its load unless
    // one runs.
    void loadThumbnail(const mnemix::FrameOCR& frame);
    const Thumbnail* thumbnail(const std::string& key) const;
    bool isLoading(const std::string& key) const { return loading_.contains(key); }
    // The bytes of all pictures kept.
    qsizetype imageBytes() const;

signals:
    void thumbnailChanged(const QString& key);

private:
    FramePreviewSource source_;
    std::unique_ptr<FrameProvider> ownProvider_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    void trim();

    std::map<std::string, Thumbnail> thumbnails_;
    std::set<std::string> loading_;
    std::uint64_t asked_ = 0;
};

}  // namespace tavrinox
