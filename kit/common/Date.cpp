#include "common/Date.h"

#include <time.h>

namespace mnemix {

Date Date::now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return fromTimeIntervalSince1970(double(ts.tv_sec) + double(ts.tv_nsec) / 1e9);
}

}  // namespace mnemix
