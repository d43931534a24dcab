#include "timeline/controller/TimelineMoments.h"

#include <QWidget>
#include <utility>

#include "common/DispatchQueue.h"
#include "common/MainThread.h"
#include "framekit/FramePlayer.h"
#include "tags/browser/TagCollection.h"
#include "tags/preview/TagPreviewController.h"
#include "timeline/controller/FrameAnnotations.h"
#include "timeline/controller/MnemixModeServices.h"
#include "timeline/slider/MnemixSliderView.h"

namespace tavrinox {

using mnemix::Date;
using mnemix::DateRange;
using mnemix::FramePlayer;

namespace {

// The tagged moments are read here, off the main thread, one read at a time.
mnemix::DispatchQueue& timelineMomentsQueue() {
    static mnemix::DispatchQueue queue("timeline.moments");
    return queue;
}

}  // namespace

TimelineMoments::TimelineMoments(Host host) : host_(std::move(host)) {}

const TimelineMoment* TimelineMoments::at(int index) const {
    if (index < 0 || index >= static_cast<int>(moments_.size())) return nullptr;
    return &moments_[static_cast<std::size_t>(index)];
}

void TimelineMoments::update() {
    FramePlayer* player = host_.player();
    if (!player || player->frameCount() < 2) return;
    const DateRange range = host_.playerRange();
    std::weak_ptr<bool> alive = host_.alive();
    timelineMomentsQueue().async([this, alive, range, read = host_.services().taggedMoments] {
        auto tagged = TagCollection::make(read())->tags(range);
        mnemix::runOnMain([this, alive, range, tagged = std::move(tagged)]() mutable {
            if (alive.lock()) apply(range, std::move(tagged));
        });
    });
}

void TimelineMoments::apply(DateRange range, std::shared_ptr<const TagCollection> tagged) {
    FramePlayer* player = host_.player();
    // An answer for a range the player no longer holds is dropped; the read
    // for the new range brings its own.
    if (!player || player->frameCount() < 2 || !(range == host_.playerRange())) return;
    const Filters filters = host_.filters();
    const MnemixModeServices& services = host_.services();
    MomentSources sources;
    sources.tagged =
        tagged->filtered(filters.spaces)->filtered(filters.filter)->filtered(filters.search)->tags();
    if (!filters.spaces && !filters.filter && !filters.search && services.phoneScreenshots)
        for (const Date created : services.phoneScreenshots())
            if (range.contains(created)) sources.screenshots.push_back(created);
    if (services.calls) sources.calls = callsIn(services.calls(), range, services.now());
    moments_ = buildMoments(sources, player->allFrames());
    updateSliderMarks();
}

void TimelineMoments::updateSliderMarks() {
    MnemixSliderView* slider = host_.slider();
    FramePlayer* player = host_.player();
    if (!slider || !player) return;
    slider->scale()->setMarks(sliderMarks(moments_, player->frameCount()));
    host_.setNeedsUpdate();
}

void TimelineMoments::showPreview(int index, double position) {
    TagPreviewController* preview = host_.preview();
    MnemixSliderView* slider = host_.slider();
    if (!preview || !slider) return;
    const TimelineMoment* shown = at(index);
    if (!shown) {
        preview->hide();
        return;
    }
    preview->show(*shown);
    const QRect scale = slider->scale()->scaleGeometry();
    const QPoint scaleEnd = slider->mapTo(host_.view(), QPoint(scale.right(), scale.top()));
    const int centreX = scaleEnd.x() + tagPreviewCenterX(position, slider->knobView()->sliderLength);
    preview->move(centreX - preview->width() / 2, slider->y() - 8 - preview->height());
    preview->show();
    preview->raise();
}

std::optional<int> TimelineMoments::neighbouring(bool forward) const {
    FramePlayer* player = host_.player();
    const auto shown = player ? player->currentFrame() : std::nullopt;
    if (!shown || moments_.empty()) return std::nullopt;
    const Date date = Date::fromTimeIntervalSince1970(static_cast<double>(*shown) / 600.0);
    const int count = static_cast<int>(moments_.size());
    MnemixSliderView* slider = host_.slider();
    const auto& pinned = slider ? slider->scale()->pinnedMark() : std::nullopt;
    if (forward) {
        if (pinned && pinned->index < count - 1) return pinned->index + 1;
        for (int i = 0; i < count; ++i)
            if (moments_[static_cast<std::size_t>(i)].date > date) return i;
        return std::nullopt;
    }
    if (pinned && pinned->index >= 1) return pinned->index - 1;
    for (int i = count - 1; i >= 0; --i)
        if (moments_[static_cast<std::size_t>(i)].date < date) return i;
    return std::nullopt;
}

}  // namespace tavrinox
