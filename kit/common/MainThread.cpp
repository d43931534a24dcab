#include "common/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QtDebug>

namespace mnemix {

void runOnMain(std::function<void()> task) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        qCritical("runOnMain: no application object, task dropped");
        return;
    }
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool assertMainThread(const char* file, int line) {
    if (isMainThread()) return true;
    qCritical("not on the main thread in '%s:%d'", file, line);
    return false;
}

}  // namespace mnemix
