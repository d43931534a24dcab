#include "timeline/controller/TimelineEventFilter.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "common/MainThread.h"
#include "timeline/controller/TimelineWindowPlacement.h"

namespace tavrinox {

TimelineEventFilter::TimelineEventFilter(Host host) : host_(std::move(host)) {
    qApp->installEventFilter(this);
}

TimelineEventFilter::~TimelineEventFilter() {
    if (qApp) qApp->removeEventFilter(this);
}

// The filter is the application's: it sees the objects of the toolkit's
// private classes too (the web engine's render items among them), whose
// type information the undefined-behaviour sanitizer cannot follow across
// libraries, so its check of the calls on `watched` is off here.
__attribute__((no_sanitize("vptr"))) bool TimelineEventFilter::eventFilter(QObject* watched, QEvent* event) {
    // The wake-ups other threads post to the main thread's task inbox are
    // read only under that inbox's lock.
    if (mnemix::isMainTaskInbox(watched)) return false;
    // Only these kinds are ever acted on.
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::KeyPress:
        case QEvent::ContextMenu:
            break;
        default:
            return false;
    }
    // Only the window's and the view's own events are looked at: others,
    // such as the wake-ups other threads post to the main thread's task
    // inbox, are read only under that inbox's lock.
    // Through the plain pointers: the window and view send events while
    // they are destroyed, when a cast to their own types is not valid.
    auto* window = qobject_cast<QWidget*>(host_.window());
    auto* view = qobject_cast<QWidget*>(host_.view());
    const bool ofWindow = window && watched == static_cast<QObject*>(window->windowHandle());
    const bool ofView = view && watched->isWidgetType() &&
                        (watched == view || view->isAncestorOf(static_cast<QWidget*>(watched)));
    // Windows of the app that appear while the timeline covers the screen
    // are levelled once per showing, after the show has been handled.
    if (!ofWindow && !ofView && watched->isWidgetType() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        levelShownWindow(static_cast<QWidget*>(watched), event);
    if (!ofWindow && !ofView) return false;
    // Every key typed into the timeline's window passes here first, once,
    // on its way from the window to the focused widget; an open menu takes
    // the keys that come through the window.
    if (ofWindow && event->type() == QEvent::KeyPress && window->isActiveWindow() &&
        !QApplication::activePopupWidget() && !typingIntoText() &&
        !(host_.tourRunning && host_.tourRunning()))
        return host_.key(static_cast<QKeyEvent*>(event));
    if (ofView && event->type() == QEvent::ContextMenu && !qobject_cast<QMenu*>(watched)) {
        host_.contextMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    return false;
}

void TimelineEventFilter::levelShownWindow(QWidget* widget, QEvent* event) {
    if (!widget->isWindow() || !TimelineWindowPlacement::levelled(widget)) return;
    auto& shown = shownWindows_;
    // Gone windows and this one leave the list; a shown one comes back.
    const auto known = std::find(shown.begin(), shown.end(), widget);
    const bool wasShown = known != shown.end();
    shown.erase(std::remove_if(shown.begin(), shown.end(),
                               [widget](const QPointer<QWidget>& w) { return !w || w == widget; }),
                shown.end());
    if (event->type() != QEvent::Show) return;
    shown.emplace_back(widget);
    QPointer<QWidget> appeared = widget;
    if (!wasShown)
        QTimer::singleShot(0, this, [this, appeared] {
            if (appeared && appeared != host_.window() && appeared->isVisible()) host_.adjustLevel(appeared);
        });
}

bool TimelineEventFilter::typingIntoText() {
    QWidget* focus = QApplication::focusWidget();
    return focus && (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
                     qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus));
}

}  // namespace tavrinox
