#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

namespace mnemix {

class ThreadsViewControllerWindow;

// The content of a threads view window: shows its host view and tells the
// optional callbacks when it will appear and after it has disappeared.
class ThreadsViewController : public QWidget {
    Q_OBJECT

public:
    using Callback = std::function<void(ThreadsViewController&)>;

    ThreadsViewController(QWidget* hostView, Callback viewWillAppear, Callback viewDidDisappear,
                          QWidget* parent = nullptr);

    QWidget* hostView() const { return hostView_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<QWidget> hostView_;
    Callback viewWillAppearCB_;
    Callback viewDidDisappearCB_;
};

// A window that puts any view on screen: 600 x 800, each new one 400 to the
// right of the one opened before it, 10 above the bottom of the screen, on
// every desktop, titled with the application's identifier. Deleted when
// closed. Main thread only.
class ThreadsViewControllerWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 600;
    static constexpr int height = 800;
    static constexpr int step = 400;
    static constexpr int bottomMargin = 10;

    // Opens a window around `hostView` (which it takes) and returns its
    // controller.
    static ThreadsViewController* open(QWidget* hostView, ThreadsViewController::Callback viewWillAppear = {},
                                       ThreadsViewController::Callback viewDidDisappear = {});
    // How many windows this process opened so far; never lowered.
    static int openedCount();
    // Runs before every new window is first shown, with its X window id:
    // where the process keeps its own windows out of the recording.
    static void setWillShowHandler(std::function<void(std::uint32_t windowId)> handler);

    ThreadsViewController* controller() const { return controller_; }

protected:
    bool event(QEvent* event) override;

private:
    explicit ThreadsViewControllerWindow(ThreadsViewController* controller, QPoint origin);
    // Once the window manager's frame is known: the content shrinks so that
    // the frame, title bar included, keeps the size and place asked for.
    void fitFrame();

    ThreadsViewController* controller_;
    QPoint origin_;
    bool fitted_ = false;
};

}  // namespace mnemix
