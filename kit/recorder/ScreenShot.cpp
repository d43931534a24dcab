#include "recorder/ScreenShot.h"

#include <QLoggingCategory>
#include <chrono>

#include "common/Stats.h"
#include "monitor/WindowMonitor/WindowMonitor.h"
#include "platform/x11/ScreenCapture.h"

namespace mnemix {

namespace {

Q_LOGGING_CATEGORY(screenShotLog, "MnemixKit.ScreenShot")

}  // namespace

bool keepsOverlayWindow(const platform::OverlayWindow& overlay,
                        const std::vector<platform::CGWindow>& visible,
                        const std::set<std::uint32_t>& keptNumbers, const WindowListFilter& filter) {
    for (std::uint32_t parent : {overlay.transientFor, overlay.clientLeader}) {
        if (parent == 0) continue;
        for (const platform::CGWindow& w : visible)
            if (w.number() == parent) return keptNumbers.contains(parent);
    }
    if (overlay.pid > 0) {
        bool ownerHasKept = false;
        for (const platform::CGWindow& w : visible) {
            if (w.pid() != overlay.pid) continue;
            if (!keptNumbers.contains(w.number())) return false;
            ownerHasKept = true;
        }
        if (ownerHasKept) return true;
    }
    platform::WindowInfoDict info;
    info[platform::WindowKey::number] = overlay.number;
    info[platform::WindowKey::ownerPID] = overlay.pid > 0 ? overlay.pid : -1;
    return !filter.filtered(std::vector<platform::CGWindow>{platform::CGWindow(info)}).empty();
}

// ---- ScreenComposer --------------------------------------------------------

struct ScreenComposer::Impl {
    // First, so that windows keep their own copy before the first grab.
    platform::WindowImageSource windowImages;
    platform::ScreenCapturer capturer;
};

ScreenComposer::ScreenComposer() : impl_(std::make_unique<Impl>()) {}
ScreenComposer::~ScreenComposer() = default;

ScreenComposer& ScreenComposer::shared() {
    static ScreenComposer composer;
    return composer;
}

std::optional<QImage> ScreenComposer::image(const std::vector<platform::CGWindow>& visible,
                                            const std::vector<platform::CGWindow>& kept,
                                            const WindowListFilter& filter) {
    std::optional<QImage> screen = impl_->capturer.grab();
    if (!screen) return std::nullopt;

    std::set<std::uint32_t> keptNumbers;
    for (const platform::CGWindow& w : kept) keptNumbers.insert(w.number());
    std::vector<platform::FrameWindow> frontToBack;
    // Override-redirect windows lie above the managed ones.
    for (const platform::OverlayWindow& o : platform::overlayWindows())
        frontToBack.push_back({o.number, o.rootRect, keepsOverlayWindow(o, visible, keptNumbers, filter)});
    for (const platform::CGWindow& w : visible)
        frontToBack.push_back(
            {w.number(), impl_->capturer.imageRect(w.bounds()), keptNumbers.contains(w.number())});

    platform::WindowImageSource& images = impl_->windowImages;
    platform::composeFrame(*screen, frontToBack,
                           [&images](std::uint32_t number) { return images.image(number); });
    return screen;
}

// ---- sources ---------------------------------------------------------------

ScreenShotSources ScreenShotSources::display() {
    ScreenShotSources s;
    s.refreshWindows = [] { return WindowMonitor::global().refresh(); };
    s.visibleWindows = [] { return WindowMonitor::global().visibleCGWindows; };
    s.mouseLocation = [] { return platform::pointerLocation().value_or(QPointF()); };
    s.image = [](const std::vector<platform::CGWindow>& visible, const std::vector<platform::CGWindow>& kept,
                 const WindowListFilter& filter) {
        return ScreenComposer::shared().image(visible, kept, filter);
    };
    return s;
}

// ---- capture ---------------------------------------------------------------

std::optional<ScreenShot> ScreenShot::capture(const WindowListFilter& filter) {
    static const ScreenShotSources sources = ScreenShotSources::display();
    return capture(filter, sources);
}

std::optional<ScreenShot> ScreenShot::capture(const WindowListFilter& filter,
                                              const ScreenShotSources& sources) {
    const auto start = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        Stats::global()->count(Stats::Event::screenShot);
        const CMTime time = sources.now ? sources.now() : CMTime::now();
        sources.refreshWindows();
        std::vector<platform::CGWindow> visible = sources.visibleWindows();
        const QPointF mouse = sources.mouseLocation();
        const std::vector<platform::CGWindow> kept = filter.filtered(visible);
        std::optional<QImage> image = sources.image(visible, kept, filter);
        const bool changed = sources.refreshWindows();
        if (!image || image->isNull() || changed) continue;

        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > 0.1 || attempt > 0)
            qCInfo(screenShotLog, "ScreenShot() took:%5.3f retries:%d", elapsed, attempt);
        return ScreenShot{std::move(*image), std::move(visible), time, mouse};
    }
    qCWarning(screenShotLog, "ScreenShot() -> nil retries:%d", maxAttempts);
    return std::nullopt;
}

}  // namespace mnemix
