#include "recorderlink/WindowBlocking.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/XPCManager.h"

namespace tavrinox {

OwnWindowBlocker::OwnWindowBlocker(Block block, QObject* parent) : QObject(parent), block_(std::move(block)) {
    if (!block_)
        block_ = [](std::uint32_t windowID) {
            auto communicator = theXPCManager().recorderCommunicator();
            if (!communicator) return false;
            communicator->blockWindowID(windowID);
            return true;
        };
    if (qApp) qApp->installEventFilter(this);
}

OwnWindowBlocker::~OwnWindowBlocker() {
    if (qApp) qApp->removeEventFilter(this);
}

void OwnWindowBlocker::blockWindow(std::uint32_t windowID) {
    if (!blocked_.insert(windowID).second) return;
    if (!block_(windowID)) pending_.push_back(windowID);
}

void OwnWindowBlocker::sendPending() {
    auto waiting = std::exchange(pending_, {});
    for (const std::uint32_t id : waiting)
        if (!block_(id)) pending_.push_back(id);
}

bool OwnWindowBlocker::eventFilter(QObject* watched, QEvent* event) {
    // The show event comes after the native window is made and before it is
    // mapped. Qt makes a new X window while it shows one whose keep-above
    // state changed since it was made (the widget keeps the old id): the
    // show-to-parent event that ends the show names the new one, before the
    // event loop runs again.
    const bool show = event->type() == QEvent::Show;
    if ((show || event->type() == QEvent::ShowToParent) && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow()) {
            if (!pending_.empty()) sendPending();
            if (show) blockWindow(static_cast<std::uint32_t>(widget->winId()));
            if (QWindow* handle = widget->windowHandle())
                blockWindow(static_cast<std::uint32_t>(handle->winId()));
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tavrinox
