#pragma once

#include <QLabel>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>

#include "common/Date.h"

namespace tavrinox {

class MnemixSliderView;
class ProgressiveFramePreviewLoader;

// The picture above the knob while it is dragged: the frame under the knob,
// from a small rendition first and at full resolution when it comes. Only
// the frame the knob points at now is loaded; the load of a frame the knob
// left is cancelled. Main thread.
class ScrubPreviewView : public QLabel {
public:
    static constexpr int previewWidth = 240;
    // The recorded frame's date at a knob position (0 ... 1); none without frames.
    using FrameAt = std::function<std::optional<mnemix::Date>(double position)>;

    ScrubPreviewView(MnemixSliderView* slider, QWidget* parent, FrameAt frameAt,
                     ProgressiveFramePreviewLoader* loader = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void end();
    void place();

    QPointer<MnemixSliderView> slider_;
    FrameAt frameAt_;
    ProgressiveFramePreviewLoader* loader_;
    std::string currentKey_;
};

}  // namespace tavrinox
