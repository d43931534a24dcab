// "recorder.getFrameOCR": the text of the window that had the focus at a
// recorded frame, with its application and web address.
#include <QBuffer>
#include <QImage>
#include <QLoggingCategory>
#include <QPixmap>
#include <algorithm>

#include "browser/WebURL.h"
#include "browser/WebURLVisit.h"
#include "common/JSONCoding.h"
#include "common/MainThread.h"
#include "extensions/ExtensionError.h"
#include "history/HistorizedActiveWindowState.h"
#include "monitor/ActivityQueries.h"
#include "sql/Database.h"
#include "sql/DatabasePool.h"
#include "workflows/api/ExtensionAPI.h"

using nlohmann::json;
using tavrinox::extensions::ExtensionError;

namespace tavrinox::extensionapi {

Q_DECLARE_LOGGING_CATEGORY(apiLog)

FocusedWindow focusedWindowAndVisit(const std::shared_ptr<mnemix::sql::DatabasePool>& db, mnemix::Date at) {
    FocusedWindow found;
    if (!db) return found;
    auto windows = mnemix::HistorizedActiveWindowState(db).windowStateWithoutMeasurement(at);
    std::erase_if(windows,
                  [](const mnemix::ActiveWindow& window) { return !window.isOnscreen.value_or(false); });
    std::stable_sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) {
        return a.order.value_or(-1) < b.order.value_or(-1);
    });
    const auto focused = std::find_if(windows.begin(), windows.end(), [](const auto& w) { return w.focus; });
    if (focused == windows.end()) return found;
    found.window = *focused;
    if (!focused->isSupportedBrowser()) return found;
    db->read([&](mnemix::sql::Database& reader) {
        for (const auto& visit : mnemix::WebURLVisit::allActiveAt(reader, at)) {
            const auto then = visit->at(at);
            if (!then || then->applicationWindowId != focused->id || !then->hasFocus.value_or(false))
                continue;
            found.title = then->title;
            // The app's address cache may not be loaded; the database holds it.
            try {
                found.url = mnemix::WebURL::find(reader, then->webURLId).url;
            } catch (const std::exception&) {
                found.url = then->urlString();
            }
            break;
        }
    });
    return found;
}

QRect framePixels(const QRectF& bounds, const std::vector<QRectF>& screens, const QSize& image) {
    // The frame pictures all screens: their union, scaled to the movie.
    QRectF layout;
    for (const auto& screen : screens) layout = layout.united(screen);
    if (layout.isEmpty() || image.isEmpty()) return bounds.toAlignedRect();
    const double sx = image.width() / layout.width();
    const double sy = image.height() / layout.height();
    return QRectF((bounds.x() - layout.x()) * sx, (bounds.y() - layout.y()) * sy, bounds.width() * sx,
                  bounds.height() * sy)
        .toAlignedRect();
}

json ExtensionAPI::handleGetFrameOCRRequest(const std::string& extensionID,
                                            const std::optional<std::string>& data) {
    const FrameRequest request = FrameRequest::decode(data);
    qCInfo(apiLog, "Extension %s reads the text of a recorded frame", extensionID.c_str());
    const auto [frame, png] = framePNG(request);
    const mnemix::Date date = mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(frame) / 600.0);
    const auto db = services_.activityDB();
    const FocusedWindow focused = focusedWindowAndVisit(db, date);
    if (!focused.window || !focused.window->bounds || focused.window->bounds->height() < 100.0)
        throw ExtensionError::notFound("No suitable focused window at sepcified date/position");
    const mnemix::ActiveWindow& window = *focused.window;

    const QImage image = QImage::fromData(png, "PNG");
    const std::vector<QRectF> screens =
        db ? mnemix::ActivityQueries(db).getScreenFramesAt(date) : std::vector<QRectF>{};
    const QRect cut = framePixels(*window.bounds, screens, image.size()).intersected(image.rect());
    if (image.isNull() || cut.isEmpty()) throw ExtensionError::other("Internal error: no image for OCR");
    std::string text;
    for (const auto& line : services_.recognizeTextLines(image.copy(cut))) {
        if (!text.empty()) text += '\n';
        text += line;
    }

    json reply{{"appName", window.localizedName},
               {"bundleID", window.bundleIdentifier},
               {"text", text},
               {"timestamp", static_cast<double>(frame) / 600.0},
               {"position", frame}};
    auto icon = std::make_shared<std::promise<std::optional<QByteArray>>>();
    auto iconPNG = icon->get_future();
    // Icons are pixmaps: the main thread's.
    mnemix::runOnMain([this, alive = std::weak_ptr<int>(alive_), bundle = window.bundleIdentifier, icon] {
        if (alive.expired()) return;
        icon->set_value(services_.appIconPNG(bundle));
    });
    if (const auto bytes = await(std::move(iconPNG)))
        reply["appIcon"] = mnemix::base64Encoded(mnemix::Data(bytes->begin(), bytes->end()));
    if (focused.title)
        reply["title"] = *focused.title;
    else if (window.title)
        reply["title"] = *window.title;
    if (focused.url) reply["url"] = *focused.url;
    return reply;
}

}  // namespace tavrinox::extensionapi
