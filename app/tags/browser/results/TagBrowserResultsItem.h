#pragma once

#include <QFrame>
#include <QPointer>
#include <memory>

#include "frames/FrameImageCache.h"

class QLabel;
class QToolButton;

namespace mnemix {
class TaggedMoment;
namespace cloud {
class MobileScreenshot;
}
}  // namespace mnemix

namespace tavrinox {

class AVFileImageDataProvider;
class FrameProvider;
class LayerBackedView;
class TagBrowserResults;
class TaggedMomentOverlay;

// One tile of the results grid: the recorded frame of a tagged moment (with
// the outline of the area it marked) or a phone screenshot, with its kind,
// title, date, recognised text and notes; a todo moment also gets a button
// that flips it. Selection shows a frame and a zoom button; a second click
// within 0.3 s, or the zoom button, opens the entry. Main thread.
class TagBrowserResultsItem : public QFrame {
public:
    explicit TagBrowserResultsItem(TagBrowserResults* parentController, QWidget* parent = nullptr);
    ~TagBrowserResultsItem() override;

    // Position of the shown entry in the grid's list.
    int index = 0;

    // Each filling replaces the last one's text, picture and outline; an
    // answer still on its way for the last one is dropped.
    void showMoment(const mnemix::TaggedMoment& moment, FrameProvider* frameProvider);
    void showScreenshot(const mnemix::cloud::MobileScreenshot& screenshot);
    // Hides the buttons and cancels the picture on its way.
    void prepareForReuse();

    // Shows the selection frame and the zoom button.
    void setSelected(bool selected);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void openDetail();
    void clearPicture();
    void setPicture(const QImage& image);

    QPointer<TagBrowserResults> parentController_;
    QPointer<QLabel> image_, text_, headline_, date_, typeImage_, typeName_, tags_;
    QPointer<QFrame> visualEffect_;
    QPointer<LayerBackedView> selectionFrame_;
    QPointer<QToolButton> zoomButton_, todoButton_;
    QPointer<TaggedMomentOverlay> frameOverlay_;
    std::unique_ptr<AVFileImageDataProvider> avPreviewProvider_;
    std::shared_ptr<FrameImageCache::Load> imageLoad_;
    // Renewed at every filling; a screenshot read for an older one is stale.
    std::shared_ptr<std::uint64_t> fillId_ = std::make_shared<std::uint64_t>(0);
    // Event time (ms) of the last mouse-up; none before the first.
    std::optional<qint64> lastClickTS_;
};

}  // namespace tavrinox
