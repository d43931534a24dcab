#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/CalendarRanges.h"
#include "tags/TimelineMoment.h"

class QLabel;
class QWidget;

namespace mnemix {
class FramePlayer;
}

namespace tavrinox {

class MnemixSliderView;
class TagCollection;
class TagPreviewController;
struct MnemixModeServices;

// The moments of the player's span: tagged moments, calls and phone
// screenshots, each pointing at its nearest frames, as marks of the slider;
// and the preview of the moment under the pointer. The tagged moments are
// read off the main thread ("timeline.moments"), and an answer for a span
// no longer shown is dropped. The timeline controller owns one. Main thread
// only, but for that read.
class TimelineMoments {
public:
    // The lists the player's frames are cut by; a moment outside them is
    // not marked.
    struct Filters {
        std::optional<std::vector<mnemix::DateRange>> spaces;
        std::optional<std::vector<mnemix::DateRange>> filter;
        std::optional<std::vector<mnemix::DateRange>> search;
    };
    struct Host {
        std::function<mnemix::FramePlayer*()> player;
        std::function<mnemix::DateRange()> playerRange;
        std::function<Filters()> filters;
        // The timeline's services, read at each use.
        std::function<const MnemixModeServices&()> services;
        std::function<MnemixSliderView*()> slider;
        // The preview card and the view it sits in.
        std::function<TagPreviewController*()> preview;
        std::function<QWidget*()> view;
        // The controls are behind the shown frame: the next tick catches up.
        std::function<void()> setNeedsUpdate;
        // False once the timeline is gone: a late answer is dropped.
        std::function<std::weak_ptr<bool>()> alive;
    };

    explicit TimelineMoments(Host host);

    // In date order.
    const std::vector<TimelineMoment>& moments() const { return moments_; }
    const TimelineMoment* at(int index) const;
    void update();
    void updateSliderMarks();
    // The preview over the mark at a fraction of the slider; an index past
    // the list hides it.
    void showPreview(int index, double position);
    // The moment before or after the pinned mark, or the shown frame.
    std::optional<int> neighbouring(bool forward) const;

private:
    void apply(mnemix::DateRange range, std::shared_ptr<const TagCollection> tagged);

    Host host_;
    std::vector<TimelineMoment> moments_;
};

}  // namespace tavrinox
