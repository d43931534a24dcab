#include "timeline/window/PlayerPlacement.h"

#include <algorithm>

namespace tavrinox {

QRectF screensBoundingRect(const std::vector<QRectF>& screens) {
    QRectF united;
    for (const QRectF& screen : screens) united = united.united(screen);
    return united;
}

PlayerPlacement placePlayer(const QRectF& bounds, const std::vector<QRectF>& screens,
                            const std::optional<QRectF>& windowFrame, int currentScreen) {
    PlayerPlacement placement{bounds, currentScreen, false};
    const double W = bounds.width();
    const double H = bounds.height();
    if (screens.empty() || W <= 0 || H <= 0) return placement;
    // Screen frames count y upwards from the main screen's bottom-left
    // corner, the view's rows downwards: mirrored, the screens are y down
    // about the same origin, and the frame's rows follow them.
    std::vector<QRectF> down;
    down.reserve(screens.size());
    for (const QRectF& r : screens) down.emplace_back(r.x(), -(r.y() + r.height()), r.width(), r.height());
    const QRectF B = screensBoundingRect(down);

    if (windowFrame) {
        // The whole frame at 1:1, shifted so that the window's corner is at
        // the view's origin. Window bounds count y down from the main
        // screen's top-left corner, one main-screen height above the origin.
        const QRectF w = windowFrame->translated(0, -screens.front().height());
        placement.frame = QRectF(-(w.left() - B.left()), -(w.top() - B.top()), B.width(), B.height());
        return placement;
    }

    if (currentScreen == -1) {
        // All displays, fitted and centred.
        if (B.width() <= 0 || B.height() <= 0) return placement;
        if (W / H < B.width() / B.height()) {
            const double height = W * B.height() / B.width();
            placement.frame = QRectF(bounds.left(), bounds.top() + (H - height) / 2, W, height);
        } else {
            const double width = H * B.width() / B.height();
            placement.frame = QRectF(bounds.left() + (W - width) / 2, bounds.top(), width, H);
        }
        return placement;
    }

    if (currentScreen < 0 || currentScreen >= static_cast<int>(screens.size())) {
        placement.needsLayout = currentScreen != 0;
        placement.currentScreen = 0;
    }
    // One display fills the view; the frame around it stays at that scale.
    const QRectF& S = down[static_cast<std::size_t>(placement.currentScreen)];
    if (S.width() <= 0 || S.height() <= 0) return placement;
    const double k = std::max(S.width() / W, S.height() / H);
    const QPointF centre = bounds.center();
    placement.frame = QRectF(centre.x() - (S.center().x() - B.left()) / k,
                             centre.y() - (S.center().y() - B.top()) / k, B.width() / k, B.height() / k);
    return placement;
}

}  // namespace tavrinox
