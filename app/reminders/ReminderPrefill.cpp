#include "reminders/ReminderPrefill.h"

#include <QtGlobal>

#include "browser/WebURLVisit.h"
#include "history/ActiveWindow.h"
#include "tags/CropData.h"
#include "ui/GeometryUtilities.h"

namespace tavrinox {

QRectF prefillCropRect(const std::optional<QRectF>& window, std::size_t screenIndex,
                       const std::vector<QRectF>& screens, const std::vector<QRectF>& metaScreens) {
    if (!window || screenIndex >= screens.size() || screenIndex >= metaScreens.size())
        return screenIndex < screens.size() ? screens[screenIndex] : QRectF();
    const QRectF& w = *window;
    const QRectF& s = metaScreens[screenIndex];
    const QRectF b = boundingRect(metaScreens);
    const double x = w.x() - (s.x() - b.x());
    const double y = s.height() - w.height() - (w.y() - (s.y() - b.y()));
    return {x, y, w.width(), w.height()};
}

std::optional<Reminder> prefilledReminder(
    const std::optional<QImage>& image, const std::optional<mnemix::FrameMeta>& meta, std::size_t screenIndex,
    const std::vector<QRectF>& screens, const std::function<std::string(const mnemix::WebURLVisit&)>& address,
    std::optional<std::uint32_t> sourceWindow) {
    if (!image || !meta) return std::nullopt;
    // The recorder's focus can lag behind the window manager's (the focus
    // just came back from one of our windows): the window the user came
    // from is taken by its number first.
    std::optional<mnemix::ActiveWindow> source, focused;
    for (const auto& json : meta->windows) {
        try {
            auto window = json.get<mnemix::ActiveWindow>();
            if (!window.isOnscreen.value_or(false)) continue;
            if (sourceWindow && window.number == static_cast<std::int64_t>(*sourceWindow)) {
                source = std::move(window);
                break;
            }
            if (window.focus && !focused) focused = std::move(window);
        } catch (const std::exception& error) {
            qWarning("reminder prefill: a window of the frame is unreadable: %s", error.what());
        }
    }
    if (!source) source = std::move(focused);
    if (!source) {
        qInfo(
            "reminder prefill: none of the frame's %zu windows is the one the user came from or focused on "
            "screen",
            meta->windows.size());
        return std::nullopt;
    }

    CropData crop;
    crop.date = meta->date();
    crop.frame = *image;
    crop.setScreen(static_cast<std::int64_t>(screenIndex));
    crop.setScreens(meta->screens);
    crop.setRect(prefillCropRect(source->bounds, screenIndex, screens, meta->screens));

    Reminder reminder;
    for (const auto& json : meta->visits) {
        try {
            const auto visit = mnemix::WebURLVisit::fromJSON(json);
            if (!visit->applicationWindowId || *visit->applicationWindowId != source->id) continue;
            reminder.browserTabs.push_back({visit->index.value_or(-1), visit->hasFocus.value_or(false),
                                            address ? address(*visit) : visit->urlString(),
                                            visit->title.value_or("")});
        } catch (const std::exception& error) {
            qWarning("reminder prefill: a visit of the frame is unreadable: %s", error.what());
        }
    }
    reminder.window = ReminderWindow::fromActiveWindow(&*source);
    reminder.snapshot.date = crop.date;
    reminder.snapshot.screenIndex = crop.screen();
    reminder.snapshot.screenFrames = crop.screens();
    reminder.snapshot.image = crop.frame;
    reminder.snapshot.cropRect = crop.rect();
    return reminder;
}

}  // namespace tavrinox
