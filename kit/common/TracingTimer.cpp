#include "common/TracingTimer.h"

#include "common/MainTimer.h"

namespace mnemix {

std::unique_ptr<QTimer> TracingTimer::scheduledTimer(double withTimeInterval, bool repeats, Block block,
                                                     const char* file, unsigned line) {
    auto made = timer(withTimeInterval, repeats, std::move(block), file, line);
    made->start();
    return made;
}

std::unique_ptr<QTimer> TracingTimer::timer(double withTimeInterval, bool repeats, Block block,
                                            [[maybe_unused]] const char* file,
                                            [[maybe_unused]] unsigned line) {
    auto made = std::make_unique<QTimer>();
    made->setSingleShot(!repeats);
    made->setTimerType(Qt::PreciseTimer);
    made->setInterval(timerIntervalMs(withTimeInterval));
    QTimer* firing = made.get();
    QObject::connect(firing, &QTimer::timeout, firing, [firing, block = std::move(block)] {
        if (block) block(*firing);
    });
    return made;
}

}  // namespace mnemix
