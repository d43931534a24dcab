#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>
#include <optional>

#include "tags/selection/TaggingSelectionView.h"

namespace tavrinox {

// The window of the tagging selection over the main screen; at most one at
// a time. It shows the screen as it was grabbed before it covered it (X11
// has no compositor to see through), takes the keyboard while it is up, and
// tells the view's delegate to cancel when the app goes inactive. Closed by
// its owner (the tagging flow); deletes itself on close.
class SelectionOverlay : public QWidget {
public:
    static constexpr int level = 999;

    // The live overlay unchanged when there is one; otherwise a new one
    // over the main screen, one level below `parent` when given, with the
    // allowed area in global screen-frame points (y up; none: the whole
    // screen), shown above the others and holding the keyboard.
    static SelectionOverlay* show(QWidget* parent = nullptr,
                                  std::optional<QRectF> screenAllowedRect = std::nullopt);
    static SelectionOverlay* current();

    ~SelectionOverlay() override;

    // The selection view (the content view).
    TaggingSelectionView* view() const;
    // The main screen as it was before the overlay covered it; null when it
    // could not be grabbed.
    const QImage& screenImage() const { return screen_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    SelectionOverlay(QWidget* parent, std::optional<QRectF> screenAllowedRect);

    QImage screen_;
    TaggingSelectionController* controller_ = nullptr;
    QMetaObject::Connection resignObserver_;
};

}  // namespace tavrinox
