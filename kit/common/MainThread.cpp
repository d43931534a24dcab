#include "common/MainThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QtDebug>

#include <mutex>

namespace mnemix {
namespace {

// The task travels inside an event so it is both run and destroyed on the
// main thread; posting a functor instead can free it on the posting thread
// after it ran, which race detectors rightly flag.
class TaskEvent : public QEvent {
public:
    static QEvent::Type type() {
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    explicit TaskEvent(std::function<void()> task) : QEvent(type()), task(std::move(task)) {}
    std::function<void()> task;
};

class TaskReceiver : public QObject {
protected:
    void customEvent(QEvent* event) override {
        if (event->type() == TaskEvent::type()) {
            auto& task = static_cast<TaskEvent*>(event)->task;
            if (task) task();
        }
    }
};

QObject* receiver(QCoreApplication* app) {
    static std::once_flag once;
    static TaskReceiver* instance = nullptr;
    std::call_once(once, [app] {
        instance = new TaskReceiver;  // lives as long as the process
        instance->moveToThread(app->thread());
    });
    return instance;
}

}  // namespace

void runOnMain(std::function<void()> task) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        qCritical("runOnMain: no application object, task dropped");
        return;
    }
    QCoreApplication::postEvent(receiver(app), new TaskEvent(std::move(task)));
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
