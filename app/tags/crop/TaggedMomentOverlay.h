#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/Date.h"
#include "ocr/TaggedMoment.h"

namespace tavrinox {

class FrameTagOverlay;

// The outline of the area a tagged moment marked, over the frame shown for
// it: a container whose one child, a FrameTagOverlay centred at the
// recorded screens' aspect, draws the crop rebuilt from the moment's data
// and the screens as they were at its date. Main thread; only the screens'
// lookup leaves it.
class TaggedMomentOverlay : public QWidget {
public:
    // The screens' frames at a date; called off the main thread. By default
    // the activity database's screen setups.
    using ScreenFramesAt = std::function<std::vector<QRectF>(mnemix::Date)>;

    explicit TaggedMomentOverlay(QWidget* parent = nullptr, ScreenFramesAt screenFramesAt = {});
    ~TaggedMomentOverlay() override;

    // Hides the outline at once; a moment with data shows its crop once the
    // screens are known. The answer for a moment no longer shown is dropped.
    void setMoment(std::optional<mnemix::TaggedMoment> moment);

private:
    void showCrop(const mnemix::TaggedMoment::DataMap& data, const std::vector<QRectF>& screens);

    ScreenFramesAt screenFramesAt_;
    QPointer<FrameTagOverlay> overlay_;
    // Renewed on every moment, so a late lookup knows it is stale.
    std::shared_ptr<std::uint64_t> shown_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace tavrinox
