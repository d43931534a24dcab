#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <functional>
#include <vector>

class QKeyEvent;
class QWidget;

namespace tavrinox {

// Sees the application's events before their receivers: the keys typed
// into the timeline's window (while no text field has the keyboard and no
// menu or tour takes them), the view's context menu, and the app's other
// windows as they show, each levelled once per showing against a
// full-screen timeline. A filter of its own, so that the objects the
// controller already filters are not seen twice. The timeline controller
// installs one with its view. Main thread only.
class TimelineEventFilter : public QObject {
public:
    struct Host {
        // The timeline's window and view as plain objects: they send events
        // while they are destroyed, when a cast to their own types is not
        // valid.
        std::function<QObject*()> window;
        std::function<QObject*()> view;
        // While the product tour runs, the keys pass on.
        std::function<bool()> tourRunning;
        // A key typed into the timeline; true when it was handled.
        std::function<bool(QKeyEvent*)> key;
        std::function<void(QPoint globalPosition)> contextMenu;
        // A window of the app that appeared, levelled after its show.
        std::function<void(QWidget*)> adjustLevel;
    };

    // Installs itself on the application; removed when destroyed.
    explicit TimelineEventFilter(Host host);
    ~TimelineEventFilter() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void levelShownWindow(QWidget* widget, QEvent* event);
    static bool typingIntoText();

    Host host_;
    // The app's windows seen visible, each levelled once per showing.
    std::vector<QPointer<QWidget>> shownWindows_;
};

}  // namespace tavrinox
