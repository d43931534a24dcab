#pragma once

#include <QPointer>
#include <QWidget>

namespace tavrinox {

// What the timeline window asks of the controller that fills it.
class MnemixModeWindowDelegate {
public:
    virtual ~MnemixModeWindowDelegate() = default;
    // The window's full-screen command; the controller decides how the
    // timeline switches presentation.
    virtual void toggleFullscreen(bool activate) = 0;
    // The widget that takes the keyboard for the controller when no other
    // responder is named.
    virtual QWidget* responderView() = 0;
    // The window is asked to close (the close command, the window manager);
    // false keeps it open.
    virtual bool windowShouldClose() { return true; }
};

// The timeline's top-level window: frameless, black, at least 700 × 400,
// and able to take the keyboard although it has no title bar. The standard
// full-screen (F11) and close (Ctrl+W) commands go to the controller. Main
// thread only.
class MnemixModeWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 700;
    static constexpr int minimumHeight = 400;

    explicit MnemixModeWindow(QWidget* parent = nullptr);

    // The controller (not owned); may be null.
    void setContentViewController(MnemixModeWindowDelegate* controller) { controller_ = controller; }

    // The view that fills the window; the window takes ownership.
    void setContentView(QWidget* view);

    // The full-screen command goes to the controller; without one nothing
    // happens.
    void toggleFullScreen();

    // Gives `responder` (null: the controller's view) the keyboard. On
    // success posts "firstResponderChanged" with the responder as "object"
    // and prints "Give focus to: <description>". Returns whether the
    // responder took it.
    bool makeFirstResponder(QWidget* responder);

    // Full screen above panels (_NET_WM_STATE_FULLSCREEN with keep-above,
    // which EWMH window managers stack above docks) or an ordinary window.
    void setFullScreenPresentation(bool fullScreen);
    // Above other windows (_NET_WM_STATE_ABOVE) or not. Unlike changing the
    // widget's window flags, this leaves a shown window shown.
    void setKeepAbove(bool above);

    // The title bar of the ordinary window: a strip over the content's top,
    // transparent until the pointer enters it, by which the window is
    // dragged. Hidden in full screen.
    static constexpr int titleBarHeight = 28;
    void setTitleBarShown(bool shown);
    QWidget* titleBar() const { return titleBar_; }

    // "<ClassName: 0x…>" or "<ClassName: 0x…> name" for a named widget, "nil"
    // for none.
    static QString responderDescription(const QObject* responder);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    MnemixModeWindowDelegate* controller_ = nullptr;
    QPointer<QWidget> contentView_;
    QWidget* titleBar_;
};

}  // namespace tavrinox
