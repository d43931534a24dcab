#include "sql/ReadOnlyGuard.h"

#include <sqlite3.h>
#include <strings.h>

#include <cstring>

namespace mnemix::sql {

namespace {

bool allowedPragma(const char* name) {
    static const char* const readOnly[] = {"table_info", "table_xinfo", "table_list", "index_list",
                                           "index_info", "index_xinfo", "foreign_key_list", "function_list",
                                           "pragma_list", "collation_list",
                                           // read by the full-text tables themselves
                                           "data_version"};
    if (!name) return false;
    for (const char* allowed : readOnly)
        if (std::strcmp(name, allowed) == 0) return true;
    return false;
}

}  // namespace

ReadOnlyGuard::ReadOnlyGuard(sqlite3* db, std::optional<std::chrono::milliseconds> timeout,
                             const std::atomic<bool>* stop)
    : db_(db), stop_(stop) {
    if (timeout) deadline_ = std::chrono::steady_clock::now() + *timeout;
    attached_ = sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_set_authorizer(db_, &ReadOnlyGuard::authorize, nullptr);
    if (deadline_ || stop_) sqlite3_progress_handler(db_, 1000, &ReadOnlyGuard::progress, this);
}

ReadOnlyGuard::~ReadOnlyGuard() {
    if (deadline_ || stop_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sqlite3_set_authorizer(db_, nullptr, nullptr);
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, attached_);
}

int ReadOnlyGuard::authorize(void*, int action, const char* first, const char*, const char*, const char*) {
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_READ:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        case SQLITE_FUNCTION:
            // Loading an extension would run its code in this process.
            return first && strcasecmp(first, "load_extension") == 0 ? SQLITE_DENY : SQLITE_OK;
        case SQLITE_PRAGMA:
            return allowedPragma(first) ? SQLITE_OK : SQLITE_DENY;
        case SQLITE_UPDATE:
            // SQLite asks this itself when a statement first uses a virtual
            // table (full-text and pragma tables); the connection is
            // read-only, so no real update gets through.
            return first && std::strcmp(first, "sqlite_master") == 0 ? SQLITE_OK : SQLITE_DENY;
        default:
            return SQLITE_DENY;
    }
}

int ReadOnlyGuard::progress(void* self) {
    auto* guard = static_cast<ReadOnlyGuard*>(self);
    if (guard->stop_ && guard->stop_->load(std::memory_order_relaxed)) {
        guard->stopped_ = true;
        return 1;
    }
    if (!guard->deadline_ || std::chrono::steady_clock::now() < *guard->deadline_) return 0;
    guard->timedOut_ = true;
    return 1;
}

}  // namespace mnemix::sql
