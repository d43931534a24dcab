#include "platform/x11/ScreenCapture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/shm.h>

#include <QLoggingCategory>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/x11/XcbDetail.h"

namespace platform {

using xcb_detail::Reply;

namespace {

Q_LOGGING_CATEGORY(captureLog, "PilvarPlatform.Capture")

// How the root's pixels come back in a ZPixmap image; nullopt when they are
// not 32 bits per pixel, little-endian, 8 bits per channel in B, G, R order.
std::optional<QImage::Format> imageFormat(xcb_connection_t* c, int screenNumber, std::uint8_t depth) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return std::nullopt;
    bool fourBytes = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth) fourBytes = it.data->bits_per_pixel == 32;
    if (!fourBytes) return std::nullopt;

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; screens.rem && i < screenNumber; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return std::nullopt;
    const xcb_visualid_t rootVisual = screens.data->root_visual;
    for (auto d = xcb_screen_allowed_depths_iterator(screens.data); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id != rootVisual) continue;
            if (v.data->red_mask != 0xff0000 || v.data->green_mask != 0xff00 || v.data->blue_mask != 0xff)
                return std::nullopt;
        }
    }
    if (depth == 24) return QImage::Format_RGB32;
    if (depth == 32) return QImage::Format_ARGB32_Premultiplied;
    return std::nullopt;
}

// Takes the reply's pixels without copying them: the image frees the reply.
QImage imageOwningReply(Reply<xcb_get_image_reply_t> reply, int width, int height, QImage::Format format) {
    const int length = xcb_get_image_data_length(reply.get());
    const qsizetype stride = qsizetype(width) * 4;
    if (length < stride * height) return {};
    std::uint8_t* data = xcb_get_image_data(reply.get());
    return QImage(
        data, width, height, stride, format, [](void* p) { std::free(p); }, reply.release());
}

std::optional<QImage> getImage(xcb_connection_t* c, xcb_drawable_t drawable, const QRect& r,
                               QImage::Format format) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, std::int16_t(r.x()), std::int16_t(r.y()),
                      std::uint16_t(r.width()), std::uint16_t(r.height()), ~0u),
        &error));
    Reply<xcb_generic_error_t> owned(error);
    if (!reply) return std::nullopt;
    QImage image = imageOwningReply(std::move(reply), r.width(), r.height(), format);
    if (image.isNull()) return std::nullopt;
    return image;
}

// One System V shared-memory segment attached here and in the server. It is
// marked for removal as soon as both have attached, so it cannot outlive us.
class ShmSegment {
public:
    static std::unique_ptr<ShmSegment> create(xcb_connection_t* c, std::size_t size) {
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) return nullptr;
        void* address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return nullptr;
        }
        auto segment = std::make_unique<ShmSegment>(c, static_cast<std::uint8_t*>(address), size);
        segment->seg_ = xcb_generate_id(c);
        Reply<xcb_generic_error_t> error(
            xcb_request_check(c, xcb_shm_attach_checked(c, segment->seg_, std::uint32_t(id), 0)));
        shmctl(id, IPC_RMID, nullptr);
        if (error) segment->seg_ = 0;
        if (!segment->seg_) return nullptr;
        return segment;
    }

    ShmSegment(xcb_connection_t* c, std::uint8_t* data, std::size_t size) : c_(c), data_(data), size_(size) {}

    ~ShmSegment() {
        detachServer();
        shmdt(data_);
    }
    // Our mapping stays for an image still showing the pixels.
    void detachServer() {
        if (!seg_) return;
        xcb_shm_detach(c_, seg_);
        xcb_flush(c_);
        seg_ = 0;
    }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    xcb_shm_seg_t id() const { return seg_; }
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    xcb_connection_t* c_;
    std::uint8_t* data_;
    std::size_t size_;
    xcb_shm_seg_t seg_ = 0;
};

// The segments the grabs' images show, so that a grab copies nothing: an
// image holds its segment until its last copy goes (on any thread), and a
// grab takes a free one. The copy cost a millisecond a frame.
class ShmPool : public std::enable_shared_from_this<ShmPool> {
public:
    // With this many segments held by images (frames queued for reading),
    // a grab copies out of a segment of its own.
    static constexpr std::size_t limit = 6;
    // Free segments kept for the next grabs; more go back to the system,
    // as the heap's images did.
    static constexpr std::size_t keptFree = 2;

    // A free segment of `bytes`, made when none is; null when `limit` are
    // held or none can be made. It goes back through `give` or `image`.
    ShmSegment* take(xcb_connection_t* c, std::size_t bytes) {
        std::lock_guard lock(mutex_);
        for (Entry& e : entries_)
            if (!e.busy && e.segment->size() == bytes) {
                e.busy = true;
                return e.segment.get();
            }
        // Free ones of another size (the screen changed) make room.
        std::erase_if(entries_, [](const Entry& e) { return !e.busy; });
        if (entries_.size() >= limit) return nullptr;
        auto segment = ShmSegment::create(c, bytes);
        if (!segment) return nullptr;
        entries_.push_back({std::move(segment), true});
        return entries_.back().segment.get();
    }

    void give(ShmSegment* segment) {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(entries_.begin(), entries_.end(),
                                     [segment](const Entry& e) { return e.segment.get() == segment; });
        if (it == entries_.end()) return;
        const auto free =
            std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.busy; });
        if (closed_ || std::size_t(free) >= keptFree)
            entries_.erase(it);
        else
            it->busy = false;
    }

    // An image of `size` pixels showing the taken `segment`, filled by the
    // server; the segment is free again once the image's last copy goes.
    std::optional<QImage> image(ShmSegment* segment, QSize size, QImage::Format format) {
        auto* held = new Held{shared_from_this(), segment};
        QImage image(
            segment->data(), size.width(), size.height(), qsizetype(size.width()) * 4, format,
            [](void* info) {
                std::unique_ptr<Held> h(static_cast<Held*>(info));
                h->pool->give(h->segment);
            },
            held);
        if (image.isNull()) {
            // Qt runs no cleanup for an image it could not make.
            delete held;
            give(segment);
            return std::nullopt;
        }
        return image;
    }

    // The capturer goes: the server lets go of every segment now, and ours
    // go with the last image of each.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (Entry& e : entries_) e.segment->detachServer();
        std::erase_if(entries_, [](const Entry& e) { return !e.busy; });
    }

private:
    struct Entry {
        std::unique_ptr<ShmSegment> segment;
        bool busy = false;
    };
    struct Held {
        std::shared_ptr<ShmPool> pool;
        ShmSegment* segment;
    };

    std::mutex mutex_;
    std::vector<Entry> entries_;
    bool closed_ = false;
};

bool hasExtension(xcb_connection_t* c, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data && data->present;
}

}  // namespace

// ---- ScreenCapturer --------------------------------------------------------

struct ScreenCapturer::Impl {
    XConnection& x;
    Transport transport = Transport::getImage;
    std::optional<QImage::Format> format;
    std::shared_ptr<ShmPool> pool = std::make_shared<ShmPool>();
    // For grabs while the pool's segments are all held: copied out.
    std::unique_ptr<ShmSegment> segment;
    QRect mainRoot;

    explicit Impl(XConnection& x) : x(x) {}
    ~Impl() { pool->close(); }

    xcb_connection_t* c() const { return x.impl().c(); }

    std::optional<QRect> rootRect() const {
        Reply<xcb_get_geometry_reply_t> g(
            xcb_get_geometry_reply(c(), xcb_get_geometry(c(), x.impl().root), nullptr));
        if (!g) return std::nullopt;
        return QRect(0, 0, g->width, g->height);
    }

    // `rootRect` within the root window `root`.
    std::optional<QImage> grab(const QRect& rootRect, const QRect& root);

    // Fills segment `id` with the root's pixels in `r`.
    bool shmFill(const QRect& r, xcb_shm_seg_t id, std::size_t size) {
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            c(),
            xcb_shm_get_image(c(), x.impl().root, std::int16_t(r.x()), std::int16_t(r.y()),
                              std::uint16_t(r.width()), std::uint16_t(r.height()), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0),
            &error));
        Reply<xcb_generic_error_t> owned(error);
        return reply && reply->size >= size;
    }

    std::optional<QImage> shmGrab(const QRect& r) {
        const std::size_t size = std::size_t(r.width()) * std::size_t(r.height()) * 4;
        // The server writes into a segment only while it answers, so the
        // image shows what the reply says was grabbed.
        if (ShmSegment* free = pool->take(c(), size)) {
            if (shmFill(r, free->id(), size)) return pool->image(free, r.size(), *format);
            pool->give(free);
            return std::nullopt;
        }
        if (!segment || segment->size() < size) {
            segment.reset();
            segment = ShmSegment::create(c(), size);
            if (!segment) return std::nullopt;
        }
        if (!shmFill(r, segment->id(), size)) return std::nullopt;
        QImage image(r.size(), *format);
        if (image.isNull()) return std::nullopt;
        std::memcpy(image.bits(), segment->data(), size);
        return image;
    }
};

ScreenCapturer::ScreenCapturer(XConnection& x, Transport preferred) : impl_(std::make_unique<Impl>(x)) {
    if (!x.isConnected()) return;
    xcb_connection_t* c = impl_->c();
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, x.impl().root), nullptr));
    if (g) impl_->format = imageFormat(c, x.impl().screenNumber, g->depth);
    if (!impl_->format) qCWarning(captureLog, "the root window's pixel layout is not supported");
    if (preferred == Transport::sharedMemory && hasExtension(c, &xcb_shm_id)) {
        Reply<xcb_shm_query_version_reply_t> version(
            xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
        if (version) impl_->transport = Transport::sharedMemory;
    }
}

ScreenCapturer::~ScreenCapturer() = default;

ScreenCapturer::Transport ScreenCapturer::transport() const {
    return impl_->transport;
}

std::optional<QImage> ScreenCapturer::grab() {
    if (!impl_->x.isConnected()) return std::nullopt;
    // Asked for with the root's size: one round trip for both.
    const auto monitors = xcb_detail::requestMonitors(impl_->x.impl());
    const auto root = impl_->rootRect();
    impl_->mainRoot = xcb_detail::mainScreenRootRect(impl_->x.impl(), monitors);
    if (!root) return std::nullopt;
    return impl_->grab(*root, *root);
}

std::optional<QImage> ScreenCapturer::grab(const QRect& rootRect) {
    if (!impl_->x.isConnected()) return std::nullopt;
    const auto root = impl_->rootRect();
    if (!root) return std::nullopt;
    return impl_->grab(rootRect, *root);
}

std::optional<QImage> ScreenCapturer::Impl::grab(const QRect& rootRect, const QRect& root) {
    if (!format) return std::nullopt;
    const QRect r = rootRect & root;
    if (r.isEmpty()) return std::nullopt;
    if (transport == Transport::sharedMemory) {
        if (auto image = shmGrab(r)) return image;
        // A remote server, or one in another IPC namespace, cannot attach.
        qCInfo(captureLog, "MIT-SHM grab failed, using GetImage from now on");
        segment.reset();
        transport = Transport::getImage;
    }
    return getImage(c(), x.impl().root, r, *format);
}

QRect ScreenCapturer::imageRect(const QRectF& windowBounds) const {
    return windowBounds.toAlignedRect().translated(impl_->mainRoot.topLeft());
}

// ---- WindowImageSource -----------------------------------------------------

struct WindowImageSource::Impl {
    XConnection& x;
    bool redirected = false;

    explicit Impl(XConnection& x) : x(x) {}
    xcb_connection_t* c() const { return x.impl().c(); }

    // The child of the root that holds `window`, XCB_NONE when it is gone.
    xcb_window_t topLevel(xcb_window_t window) const {
        const xcb_window_t root = x.impl().root;
        for (int depth = 0; depth < 64; ++depth) {
            Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(c(), xcb_query_tree(c(), window), nullptr));
            if (!tree) return XCB_NONE;
            if (tree->parent == root || tree->parent == XCB_NONE) return window;
            window = tree->parent;
        }
        return XCB_NONE;
    }
};

WindowImageSource::WindowImageSource(XConnection& x) : impl_(std::make_unique<Impl>(x)) {
    if (!x.isConnected()) return;
    xcb_connection_t* c = impl_->c();
    if (!hasExtension(c, &xcb_composite_id)) return;
    Reply<xcb_composite_query_version_reply_t> version(
        xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    if (!version || (version->major_version == 0 && version->minor_version < 2)) return;
    Reply<xcb_generic_error_t> error(xcb_request_check(
        c, xcb_composite_redirect_subwindows_checked(c, x.impl().root, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    impl_->redirected = !error;
}

WindowImageSource::~WindowImageSource() {
    if (!impl_->redirected || !impl_->x.isConnected()) return;
    xcb_composite_unredirect_subwindows(impl_->c(), impl_->x.impl().root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(impl_->c());
}

bool WindowImageSource::isAvailable() const {
    return impl_->redirected && impl_->x.isConnected();
}

std::optional<QImage> WindowImageSource::image(std::uint32_t number) {
    if (!isAvailable()) return std::nullopt;
    xcb_connection_t* c = impl_->c();
    const xcb_window_t top = impl_->topLevel(number);
    if (top == XCB_NONE) return std::nullopt;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, top), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;

    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    Reply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, top, pixmap)));
    if (error) return std::nullopt;
    std::optional<QImage> image;
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
    if (g) {
        if (auto format = imageFormat(c, impl_->x.impl().screenNumber, g->depth))
            image = getImage(c, pixmap, QRect(0, 0, g->width, g->height), *format);
    }
    xcb_free_pixmap(c, pixmap);
    xcb_flush(c);
    return image;
}

// ---- composition -----------------------------------------------------------

QRegion droppedRegion(const std::vector<FrameWindow>& frontToBack) {
    QRegion keptInFront;
    QRegion dropped;
    for (const FrameWindow& w : frontToBack) {
        if (w.keep)
            keptInFront += w.rect;
        else
            dropped += QRegion(w.rect).subtracted(keptInFront);
    }
    return dropped;
}

QRegion composeFrame(QImage& screen, const std::vector<FrameWindow>& frontToBack,
                     const WindowImageProvider& imageOf, QColor fill, bool repaintKept) {
    const QRegion hole = droppedRegion(frontToBack) & screen.rect();
    if (hole.isEmpty() && !repaintKept) return hole;
    QPainter painter(&screen);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : hole) painter.fillRect(r, fill);
    if (!imageOf) return hole;
    const QRegion painted = repaintKept ? QRegion(screen.rect()) : hole;

    // The visible parts of the kept windows do not overlap, so the order of
    // painting does not matter.
    QRegion keptInFront;
    for (const FrameWindow& w : frontToBack) {
        if (!w.keep) continue;
        const QRegion part = (QRegion(w.rect) - keptInFront) & painted;
        keptInFront += w.rect;
        if (part.isEmpty()) continue;
        const std::optional<QImage> image = imageOf(w.number);
        if (!image || image->isNull()) continue;
        painter.setClipRegion(part);
        painter.drawImage(w.rect.topLeft(), *image);
    }
    return hole;
}

}  // namespace platform
