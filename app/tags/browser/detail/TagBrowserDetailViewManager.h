#pragma once

#include <QObject>

class QWidget;

namespace tavrinox {

class TagBrowserState;
class TimelineOpener;

// Serves one showing of a tag's detail in the tag browser: Space and Escape
// go back to the grid, the left and right arrows step through the list
// (stopping at its ends), and "Open in Viewer" shows the moment in the
// timeline, bringing the browser back once the timeline quits. The keys are
// taken only while the browser window is the active one, for a widget of
// that window, with no filter popup or tag editor shown. Main thread.
class TagBrowserDetailViewManager : public QObject {
    Q_OBJECT

public:
    // `launcher` opens and closes the timeline; none: the app's
    // (`TimelineOpener::shared()`).
    explicit TagBrowserDetailViewManager(TagBrowserState& state, QObject* parent = nullptr,
                                         TimelineOpener* launcher = nullptr);
    ~TagBrowserDetailViewManager() override;

    void selectPrevious();
    void selectNext();
    // Hides the browser (its window stays, with its dock retain), reopens the
    // timeline at the selected entry's date and, at the timeline's next
    // quit only, brings the browser to the front again.
    void openInViewer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether the key is one of the detail's, typed where and when it acts.
    bool takes(const QWidget* receiver, int key) const;
    void handleKeyDown(int key);
    TimelineOpener* launcher() const;

    TagBrowserState& state_;
    TimelineOpener* launcher_;
};

}  // namespace tavrinox
