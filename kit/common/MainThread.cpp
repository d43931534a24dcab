#include "common/MainThread.h"

#include <QCoreApplication>
#include <QThread>
#include <QtDebug>
#include <mutex>

#include "common/TaskInbox.h"

namespace mnemix {
namespace {

// The main thread's inbox; see TaskInbox for why not Qt's own queue.
TaskInbox* mainQueue(QCoreApplication* app) {
    static std::once_flag once;
    static TaskInbox* instance = nullptr;
    std::call_once(once, [app] {
        instance = new TaskInbox;  // lives as long as the process
        instance->moveToThread(app->thread());
    });
    return instance;
}

// Made on the main thread as the application object is created, so the
// queue never has to be moved there from a worker.
void createMainQueue() {
    mainQueue(QCoreApplication::instance());
}
Q_COREAPP_STARTUP_FUNCTION(createMainQueue)

}  // namespace

void runOnMain(std::function<void()> task) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        qCritical("runOnMain: no application object, task dropped");
        return;
    }
    mainQueue(app)->push(std::move(task));
}

bool isMainTaskInbox(const void* receiver) {
    auto* app = QCoreApplication::instance();
    return receiver && app && receiver == static_cast<const void*>(mainQueue(app));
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
