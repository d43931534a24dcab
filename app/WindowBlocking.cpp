#include "WindowBlocking.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "RecorderCommunicator.h"
#include "XPCManager.h"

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
    // mapped.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow()) {
            if (!pending_.empty()) sendPending();
            blockWindow(static_cast<std::uint32_t>(widget->winId()));
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tavrinox
