#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/x11/XConnection.h"

namespace platform {

// Grabs the root window (every screen at once) into images whose bytes are
// B, G, R, X per pixel (Format_RGB32; Format_ARGB32_Premultiplied on a
// 32-bit-deep root), which is what the movie compressors take as BGRA.
// Uses one MIT-SHM segment of its own, resized as the root grows; without
// MIT-SHM (a remote display, no segment) it falls back to GetImage. Use it
// from one thread at a time.
class ScreenCapturer {
public:
    enum class Transport { sharedMemory, getImage };

    // `preferred` getImage skips MIT-SHM altogether.
    explicit ScreenCapturer(XConnection& x = XConnection::shared(),
                            Transport preferred = Transport::sharedMemory);
    ~ScreenCapturer();
    ScreenCapturer(const ScreenCapturer&) = delete;
    ScreenCapturer& operator=(const ScreenCapturer&) = delete;

    // What the next grab uses; getImage once shared memory has failed.
    Transport transport() const;

    // The whole root window; nullopt without a display, when the root's
    // pixel layout is not 32 bits per pixel in 8-bit channels, or when the
    // server refuses the request.
    std::optional<QImage> grab();
    // A rectangle of it, in root coordinates, clipped to the root; nullopt
    // also when nothing of it lies on the root.
    std::optional<QImage> grab(const QRect& rootRect);

    // Where window bounds (origin at the main screen's top-left) lie in the
    // image of the last whole-root grab: the bounds moved by the main
    // screen's offset in the root.
    QRect imageRect(const QRectF& windowBounds) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Images of single top-level windows, also of their parts that other
// windows cover. While it exists every top-level window keeps an off-screen
// copy (Composite's automatic redirection: nothing changes on screen).
// Windows that a client paints only on expose have their full content once
// they have repainted after this object was made.
class WindowImageSource {
public:
    explicit WindowImageSource(XConnection& x = XConnection::shared());
    ~WindowImageSource();
    WindowImageSource(const WindowImageSource&) = delete;
    WindowImageSource& operator=(const WindowImageSource&) = delete;

    // False without a display or without the Composite extension.
    bool isAvailable() const;

    // The image of the frame (the top-level window holding the client window
    // `number`, decoration included), the size of the window's bounds.
    // nullopt when unavailable, or the window is gone or not mapped.
    std::optional<QImage> image(std::uint32_t number);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One window of a frame, for composeFrame(): its frame rectangle in the
// image's coordinates and whether the frame may show it.
struct FrameWindow {
    std::uint32_t number = 0;
    QRect rect;
    bool keep = false;
};

using WindowImageProvider = std::function<std::optional<QImage>(std::uint32_t number)>;

// The part of the screen where a dropped window shows once only the kept
// windows in front of it count. `frontToBack` in stacking order, topmost
// first.
QRegion droppedRegion(const std::vector<FrameWindow>& frontToBack);

// Makes a root grab show only the kept windows: fills droppedRegion() with
// `fill`, then paints into it, from `imageOf`, each kept window behind a
// dropped one where no kept window in front covers it. A kept window without
// an image leaves its part filled. Images are asked only of windows that
// reach into the filled part. With `repaintKept`, every kept window's
// visible part is painted from its image too, so the picture does not
// depend on whether the server has brought the screen up to date (a window
// just unmapped leaves the place it covered unpainted until then). Returns
// the filled region.
QRegion composeFrame(QImage& screen, const std::vector<FrameWindow>& frontToBack,
                     const WindowImageProvider& imageOf = {}, QColor fill = Qt::black,
                     bool repaintKept = false);

}  // namespace platform
