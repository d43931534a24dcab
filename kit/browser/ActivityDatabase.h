#pragma once

#include <memory>

#include "sql/DatabasePool.h"

namespace mnemix::browser {

// The app.db pool the browser records use when they open a read or write of
// their own: the system monitor's database (read-write in the recorder,
// read-only in the app). None until its owner sets it; callers then take
// their no-database path.
void setActivityPool(std::shared_ptr<sql::DatabasePool> pool);
std::shared_ptr<sql::DatabasePool> activityPool();

}  // namespace mnemix::browser
