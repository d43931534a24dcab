#include "browser/ActivityDatabase.h"

#include <mutex>

namespace mnemix::browser {

namespace {

struct Holder {
    std::mutex mutex;
    std::shared_ptr<sql::DatabasePool> pool;
};

Holder& holder() {
    static Holder h;
    return h;
}

}  // namespace

void setActivityPool(std::shared_ptr<sql::DatabasePool> pool) {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    h.pool = std::move(pool);
}

std::shared_ptr<sql::DatabasePool> activityPool() {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    return h.pool;
}

}  // namespace mnemix::browser
