#pragma once

#include <functional>
#include <memory>

#include "common/DispatchQueue.h"
#include "sql/Database.h"
#include "sql/DatabasePool.h"

namespace mnemix {

// Observations (notifications, input events) are stored without making the
// main thread wait: each write is queued and later run on the pool's writer,
// outside any transaction, in the order the writes were issued. A body that
// throws is printed on standard output by its own caller's handler; what
// escapes it is printed here, and the next write still runs.
class AsyncWrites {
public:
    static AsyncWrites& shared();

    void write(std::shared_ptr<sql::DatabasePool> pool, std::function<void(sql::Database&)> body);

    // Returns once every write issued before the call has run. A write
    // transaction that must see earlier observations (the activity-bucket
    // refresh) calls this first.
    void drain();

private:
    DispatchQueue queue_{"ai.t52.brivel.appdb.asyncwrites"};
};

}  // namespace mnemix
