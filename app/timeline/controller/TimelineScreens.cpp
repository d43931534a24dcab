#include "timeline/controller/TimelineScreens.h"

#include <cmath>
#include <utility>

#include "ui/GeometryUtilities.h"

namespace tavrinox {

namespace {
constexpr int smallScreenMapHeight = 120;
}  // namespace

TimelineScreens::TimelineScreens(Host host) : host_(std::move(host)) {}

void TimelineScreens::set(std::vector<QRectF> screens) {
    if (screens == screens_) return;
    screens_ = std::move(screens);
    if (host_.setNeedsLayout) host_.setNeedsLayout();
    // A new set shows its one screen, or all of several.
    if (screens_.size() == 1)
        current_ = 0;
    else if (screens_.size() >= 2)
        current_ = -1;
    if (host_.boxChanged) host_.boxChanged(boundingRect());
    // Our player changes its movie before the tick reads the new screens,
    // so the map follows the screens themselves.
    updateMap();
}

QRectF TimelineScreens::boundingRect() const {
    if (screens_.empty()) return {};
    return tavrinox::boundingRect(screens_);
}

bool TimelineScreens::select(int index) {
    if (index < -1 || index >= static_cast<int>(screens_.size())) return false;
    if (host_.willSelect) host_.willSelect();
    if (current_ != index) {
        current_ = index;
        if (host_.setNeedsLayout) host_.setNeedsLayout();
    }
    updateMap();
    // The player moves to its new place at once.
    if (host_.layoutNow) host_.layoutNow();
    return true;
}

void TimelineScreens::updateMap() {
    SmallScreenView* map = map_;
    if (!map) return;
    if (screens_.size() < 2 || (host_.controlsHidden && host_.controlsHidden())) {
        map->hide();
        return;
    }
    const QRectF box = boundingRect();
    if (box.width() <= 0 || box.height() <= 0) return;
    // As wide as the box is to its height.
    const auto mapWidth = static_cast<int>(std::lround(smallScreenMapHeight * box.width() / box.height()));
    map->resize(mapWidth, smallScreenMapHeight);
    placeMap();
    map->show();
    map->raise();
    if (current_ < static_cast<int>(screens_.size()))
        map->update(smallScreenFrames(screens_, box, map->height()), current_);
}

void TimelineScreens::placeMap() {
    SmallScreenView* map = map_;
    if (!map || !host_.mapCorner) return;
    const std::optional<QPoint> corner = host_.mapCorner();
    if (!corner) return;
    map->move(corner->x() - map->width(), corner->y() - map->height());
}

void TimelineScreens::hideMap() {
    if (map_) map_->hide();
}

void TimelineScreens::toggle(QPointF at, SmallScreenView* in) {
    if (!in) return;
    const QPointF p = screenPointOnMap(at, boundingRect(), in->height());
    for (std::size_t i = 0; i < screens_.size(); ++i) {
        const QRectF& r = screens_[i];
        // Left and bottom edges in, right and top edges out.
        if (p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom()) {
            const int index = static_cast<int>(i);
            select(index == current_ ? -1 : index);
            return;
        }
    }
}

}  // namespace tavrinox
