#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <memory>

namespace tavrinox {

class TagBrowserState;

// The tag browser window: one per process, opened from the floating
// button's menu. It owns the one browser state (kept between openings, so
// folder, filters and selection stay), holds the app in the taskbar while a
// window is open, and takes Ctrl-W (close) and Escape (leave the detail,
// then close) while its window is the active one. Main thread only.
class TagBrowserController : public QObject {
    Q_OBJECT
public:
    static TagBrowserController& shared();

    // Opens the window, or brings the open (or hidden) one forward.
    static void show();
    // The window while it exists, else nullptr.
    static QWidget* window();
    // Shows, raises and activates the window (after the timeline opened from
    // it has gone).
    void bringToFront();
    TagBrowserState& browserState();

    // The window's size on a screen that wide: at most 1440 wide, 200 less
    // than the screen, 1.6 times as wide as high.
    static QSize windowSize(int screenWidth);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TagBrowserController();
    ~TagBrowserController() override;
    void open();
    void windowWillClose();

    std::unique_ptr<TagBrowserState> state_;
    QPointer<QWidget> window_;
    bool keyMonitor_ = false;
};

}  // namespace tavrinox
