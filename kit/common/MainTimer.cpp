#include "common/MainTimer.h"

#include <QThread>
#include <QTimer>
#include <climits>
#include <cmath>

namespace mnemix {

namespace {

// A QTimer must die on its own thread; from elsewhere it is handed to that
// thread's event loop instead.
struct ThreadAwareDelete {
    void operator()(QTimer* timer) const {
        if (timer->thread() == QThread::currentThread())
            delete timer;
        else
            timer->deleteLater();
    }
};

class QtMainTimer final : public MainTimer {
public:
    explicit QtMainTimer(std::function<void()> fire) : timer_(new QTimer) {
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), std::move(fire));
    }

    void start(double seconds) override { timer_->start(timerIntervalMs(seconds)); }
    void stop() override { timer_->stop(); }

private:
    std::unique_ptr<QTimer, ThreadAwareDelete> timer_;
};

}  // namespace

std::unique_ptr<MainTimer> makeQtMainTimer(std::function<void()> fire) {
    return std::make_unique<QtMainTimer>(std::move(fire));
}

int timerIntervalMs(double seconds) {
    if (!(seconds > 0)) return 0;
    const double ms = std::ceil(seconds * 1000.0);
    if (ms >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(ms);
}

}  // namespace mnemix
