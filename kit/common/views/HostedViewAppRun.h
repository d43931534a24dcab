#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>

namespace mnemix {

// The launch side of a one-window application: at launch it opens a
// resizable titled window with the content, whose frame is remembered as
// "Main Window".
class AppDelegate {
public:
    AppDelegate(std::unique_ptr<QWidget> contentView, const QRect& windowRect);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    void applicationDidFinishLaunching();

    QWidget* window() const { return window_.get(); }
    const QRect& windowRect() const { return windowRect_; }

private:
    std::unique_ptr<QWidget> window_;
    QPointer<QWidget> hostingView_;
    std::unique_ptr<QWidget> contentView_;  // until launch
    QPointer<QWidget> contentViewRef_;
    QRect windowRect_;
};

// Turns one content view into a complete application: calls `view` once,
// opens the window once the event loop runs, and runs the loop until the
// application quits; returns its exit code. Uses the running QApplication,
// or makes one.
int HostedViewAppRun(const QRect& windowRect, const std::function<std::unique_ptr<QWidget>()>& view);

}  // namespace mnemix
