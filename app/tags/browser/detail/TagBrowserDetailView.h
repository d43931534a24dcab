#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "frames/FrameImageCache.h"
#include "ocr/TaggedMoment.h"
#include "tags/browser/TodoToggle.h"

class QToolButton;

namespace tavrinox {

class AVFileImageDataProvider;
class TagBrowserDetailViewManager;
class TagBrowserState;
class TaggedMomentOverlay;

// The selected entry of the tag browser, large: the top bar, the recorded
// frame at the moment's date at its full size (or the phone screenshot's
// picture) fitted into the pane with the outline of the tagged area over
// it, a todo's complete button at its top right, and the bottom bar. Made
// anew for each selection by the content view. Main thread.
class TagBrowserDetailView : public QWidget {
    Q_OBJECT

public:
    // `todoServices`: the recorder link and poster of the complete button;
    // empty members get the app's.
    TagBrowserDetailView(TagBrowserState& state, std::shared_ptr<TagBrowserDetailViewManager> manager,
                         QWidget* parent = nullptr, TodoToggle::Services todoServices = {});
    ~TagBrowserDetailView() override;

private:
    void loadPicture();
    void setPicture(const QImage& image);
    void showCompleted();
    // Sends the todo flipped and shows it so in the list at once; a refusal
    // puts the entry back as it was.
    void toggleCompleted();

    TagBrowserState& state_;
    std::shared_ptr<TagBrowserDetailViewManager> manager_;
    // The entry as the view was made with it.
    std::optional<int> index_;
    std::optional<mnemix::TaggedMoment> moment_;
    QPointer<QWidget> stage_;
    QPointer<QWidget> image_;
    QPointer<TaggedMomentOverlay> overlay_;
    QPointer<QToolButton> completeButton_;
    TodoToggle::Services todoServices_;
    std::unique_ptr<AVFileImageDataProvider> frameSource_;
    std::shared_ptr<FrameImageCache::Load> imageLoad_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrinox
