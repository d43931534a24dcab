#pragma once

#include <atomic>
#include <chrono>
#include <optional>

struct sqlite3;

namespace mnemix::sql {

// Lets a lent connection only read while it lives: every other action
// (ATTACH, writes, schema changes, transactions, pragmas that set
// something, loading extensions) is refused when a statement is prepared,
// and with a timeout a statement that runs past it is interrupted, as is
// one whose `stop` flag is set (from any thread). The connection gets its
// settings back afterwards.
class ReadOnlyGuard {
public:
    explicit ReadOnlyGuard(sqlite3* db, std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                           const std::atomic<bool>* stop = nullptr);
    ~ReadOnlyGuard();
    ReadOnlyGuard(const ReadOnlyGuard&) = delete;
    ReadOnlyGuard& operator=(const ReadOnlyGuard&) = delete;
    bool timedOut() const { return timedOut_; }
    bool stopped() const { return stopped_; }

private:
    static int authorize(void*, int action, const char* first, const char*, const char*, const char*);
    static int progress(void* self);

    sqlite3* db_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    const std::atomic<bool>* stop_;
    int attached_ = 0;
    bool timedOut_ = false;
    bool stopped_ = false;
};

}  // namespace mnemix::sql
