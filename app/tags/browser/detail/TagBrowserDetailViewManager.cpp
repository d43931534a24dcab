#include "tags/browser/detail/TagBrowserDetailViewManager.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>

#include "tags/browser/TagBrowserState.h"
#include "tags/browser/detail/TimelineOpener.h"
#include "tags/browser/window/TagBrowserController.h"

namespace tavrinox {

TagBrowserDetailViewManager::TagBrowserDetailViewManager(TagBrowserState& state, QObject* parent,
                                                         TimelineOpener* launcher)
    : QObject(parent), state_(state), launcher_(launcher) {
    qApp->installEventFilter(this);
}

TagBrowserDetailViewManager::~TagBrowserDetailViewManager() {
    qApp->removeEventFilter(this);
}

TimelineOpener* TagBrowserDetailViewManager::launcher() const {
    return launcher_ ? launcher_ : TimelineOpener::shared();
}

void TagBrowserDetailViewManager::selectPrevious() {
    if (const auto index = state_.selectedIndex()) state_.setSelectedIndex(std::max(*index - 1, 0));
}

void TagBrowserDetailViewManager::selectNext() {
    const int last = static_cast<int>(state_.filteredTags().size()) - 1;
    if (const auto index = state_.selectedIndex(); index && last >= 0)
        state_.setSelectedIndex(std::min(*index + 1, last));
}

void TagBrowserDetailViewManager::openInViewer() {
    const auto tag = state_.selectedTag();
    TimelineOpener* timeline = launcher();
    if (!tag || !timeline) return;
    if (QWidget* browser = TagBrowserController::window()) browser->hide();
    // Quit first: the observer the reopening registers must not hear this
    // quit, only the next one.
    timeline->close();
    timeline->openAt(tag->date(), [] { TagBrowserController::shared().bringToFront(); });
}

bool TagBrowserDetailViewManager::eventFilter(QObject* watched, QEvent* event) {
    // A key reaches the window's QWindow first and then its focus widget:
    // taken at the widget, once. Claimed at its shortcut stage too, so no
    // shortcut of the window acts on it first.
    const bool press = event->type() == QEvent::KeyPress;
    if ((press || event->type() == QEvent::ShortcutOverride) && watched->isWidgetType()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (!takes(static_cast<QWidget*>(watched), key)) return false;
        // Acted on at the next turn: the change of selection may rebuild the
        // detail, this manager and the key's receiver with it.
        if (press)
            QMetaObject::invokeMethod(
                &state_,
                [self = QPointer<TagBrowserDetailViewManager>(this), key] {
                    if (self) self->handleKeyDown(key);
                },
                Qt::QueuedConnection);
        event->accept();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool TagBrowserDetailViewManager::takes(const QWidget* receiver, int key) const {
    if (key != Qt::Key_Space && key != Qt::Key_Escape && key != Qt::Key_Left && key != Qt::Key_Right)
        return false;
    QWidget* browser = TagBrowserController::window();
    if (!browser || !browser->isVisible() || !browser->isActiveWindow()) return false;
    return receiver->window() == browser && !state_.popupOrEditorVisible();
}

void TagBrowserDetailViewManager::handleKeyDown(int key) {
    switch (key) {
        case Qt::Key_Left:
            selectPrevious();
            break;
        case Qt::Key_Right:
            selectNext();
            break;
        default:
            // Space and Escape: back to the grid.
            state_.setSelectedIndex(std::nullopt);
    }
}

}  // namespace tavrinox
