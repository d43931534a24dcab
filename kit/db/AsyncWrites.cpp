#include "db/AsyncWrites.h"

#include <cstdio>
#include <exception>

namespace mnemix {

AsyncWrites& AsyncWrites::shared() {
    static AsyncWrites writes;
    return writes;
}

void AsyncWrites::write(std::shared_ptr<sql::DatabasePool> pool, std::function<void(sql::Database&)> body) {
    if (!pool || !body) return;
    queue_.async([pool = std::move(pool), body = std::move(body)] {
        try {
            pool->writeWithoutTransaction([&](sql::Database& db) { body(db); });
        } catch (const std::exception& error) {
            std::printf("%s\n", error.what());
            std::fflush(stdout);
        }
    });
}

void AsyncWrites::drain() {
    queue_.sync([] {});
}

}  // namespace mnemix
