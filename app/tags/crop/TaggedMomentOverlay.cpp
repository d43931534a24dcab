#include "tags/crop/TaggedMomentOverlay.h"

#include "common/DispatchQueue.h"
#include "common/MainThread.h"
#include "monitor/ActivityQueries.h"
#include "monitor/SystemMonitor.h"
#include "tags/CropData.h"
#include "tags/crop/FrameTagOverlay.h"
#include "ui/FrameOverlay.h"

namespace tavrinox {

namespace {

// The lookups of every overlay, one at a time, off the main thread.
mnemix::DispatchQueue& screenFramesQueue() {
    static mnemix::DispatchQueue queue("TaggedMomentOverlay.screenFrames");
    return queue;
}

std::vector<QRectF> monitorScreenFrames(mnemix::Date date) {
    auto pool = mnemix::SystemMonitor::shared().db();
    if (!pool) return {};
    return mnemix::ActivityQueries(pool).getScreenFramesAt(date);
}

}  // namespace

TaggedMomentOverlay::TaggedMomentOverlay(QWidget* parent, ScreenFramesAt screenFramesAt)
    : QWidget(parent), screenFramesAt_(screenFramesAt ? std::move(screenFramesAt) : monitorScreenFrames) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay_ = new FrameTagOverlay(this);
    overlay_->setObjectName("frameTagOverlay");
    overlay_->hide();
    fitCenteredInSuperview(overlay_);
}

TaggedMomentOverlay::~TaggedMomentOverlay() {
    // An answer still on its way finds a number no moment has.
    ++*shown_;
}

void TaggedMomentOverlay::setMoment(std::optional<mnemix::TaggedMoment> moment) {
    if (!overlay_) return;
    overlay_->hide();
    const std::uint64_t ticket = ++*shown_;
    if (!moment || !moment->data) return;
    std::weak_ptr<std::uint64_t> shown = shown_;
    QPointer<TaggedMomentOverlay> self(this);
    screenFramesQueue().async(
        [self, shown, ticket, date = moment->date, data = *moment->data, lookup = screenFramesAt_] {
            auto screens = lookup(date);
            mnemix::runOnMain([self, shown, ticket, data, screens = std::move(screens)] {
                // Another moment is shown by now: its own answer draws it.
                const auto current = shown.lock();
                if (!self || !current || *current != ticket) return;
                self->showCrop(data, screens);
            });
        });
}

void TaggedMomentOverlay::showCrop(const mnemix::TaggedMoment::DataMap& data,
                                   const std::vector<QRectF>& screens) {
    const auto crop = CropData::fromData(data, screens);
    if (!crop || !overlay_) return;
    const QRectF box = RecordedScreens::screensBoundingRect(screens);
    overlay_->setScreenBBox(box);
    overlay_->updateAspectConstraint();
    overlay_->setCropRect(crop->imageRect(box.width(), box.height(), false));
    overlay_->show();
    overlay_->setDrawPath(crop->path());
}

}  // namespace tavrinox
