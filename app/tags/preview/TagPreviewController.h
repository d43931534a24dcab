#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "frames/FrameImageCache.h"
#include "tags/TimelineMoment.h"

class QLabel;

namespace mnemix {
class FrameReader;
}

namespace tavrinox {

class AVFileImageDataProvider;
class BusyIndicator;
class FrameProvider;

// The card the timeline shows above a marked moment: its kind's icon and
// name, its title and notes, and the recorded frame of that moment. Each
// moment replaces the whole content and cancels the frame still on its way
// for the one before. Main thread.
class TagPreviewController : public QWidget {
public:
    // The frames come from `frameReader`'s recordings.
    explicit TagPreviewController(std::function<mnemix::FrameReader&()> frameReader,
                                  QWidget* parent = nullptr);
    ~TagPreviewController() override;

    using QWidget::show;
    void show(const TimelineMoment& moment);

private:
    std::function<mnemix::FrameReader&()> frameReader_;
    QPointer<QLabel> typeIcon_, typeLabel_, titleLabel_, notesLabel_, frameImage_;
    QPointer<BusyIndicator> indicator_;
    // The request of the last frame, and the cache's load of it.
    std::unique_ptr<AVFileImageDataProvider> avImageProvider_;
    std::shared_ptr<FrameImageCache::Load> imageLoad_;
    // Made on first use.
    std::unique_ptr<FrameProvider> frameProvider_;
};

}  // namespace tavrinox
