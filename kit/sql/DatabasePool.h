#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "sql/Configuration.h"
#include "sql/Database.h"

namespace mnemix::sql {

// A file URI for a path: "file://" and the absolute path with ' ', '?', '#',
// '%' and every other byte outside the URI's path characters percent-encoded.
std::string fileURI(std::string_view path);

// One database file: a single writer connection, whose writes are serialised,
// and up to `maximumReaderCount` reader connections for concurrent reads. A
// writable pool keeps the file in WAL mode so reads see a snapshot while the
// writer works. Every connection opens with SQLITE_OPEN_URI, so the path may
// be a file URI.
// The pool must outlive every read and write running on it.
class DatabasePool {
    struct Token {};

public:
    DatabasePool(Token, std::string path, Configuration configuration);
    // Opens the writer (creating the file for a writable pool); readers open
    // on demand. Throws DatabaseError.
    static std::shared_ptr<DatabasePool> open(const std::string& path, Configuration configuration = {});
    ~DatabasePool();
    DatabasePool(const DatabasePool&) = delete;
    DatabasePool& operator=(const DatabasePool&) = delete;

    const std::string& path() const { return path_; }
    const Configuration& configuration() const { return configuration_; }

    // Runs fn in an immediate transaction on the writer: committed when fn
    // returns, rolled back when it throws (the error goes on). A write from
    // inside a write of the same pool on the same thread throws
    // DatabaseError (SQLITE_MISUSE) instead of waiting forever.
    template <class F>
    std::remove_cvref_t<std::invoke_result_t<F&, Database&>> write(F&& fn) {
        return onWriter([&](Database& db) { return db.inTransaction(fn, TransactionKind::immediate); });
    }

    // Runs fn on the writer outside any transaction; fn manages its own.
    template <class F>
    std::remove_cvref_t<std::invoke_result_t<F&, Database&>> writeWithoutTransaction(F&& fn) {
        return onWriter(fn);
    }

    // Runs fn on a reader connection inside a deferred transaction, so all
    // its statements see one snapshot. Waits while all readers are busy.
    template <class F>
    std::remove_cvref_t<std::invoke_result_t<F&, Database&>> read(F&& fn) {
        ReaderLease lease(*this);
        return lease.database().inTransaction(fn, TransactionKind::deferred);
    }

private:
    class UsageGuard {
    public:
        UsageGuard(const DatabasePool* pool, bool write);
        ~UsageGuard();
        UsageGuard(const UsageGuard&) = delete;
        UsageGuard& operator=(const UsageGuard&) = delete;

    private:
        const DatabasePool* pool_;
        bool write_;
    };

    class WriterLock {
    public:
        explicit WriterLock(DatabasePool& pool);
        Database& database() { return *pool_.writer_; }

    private:
        UsageGuard guard_;
        DatabasePool& pool_;
        std::lock_guard<std::mutex> lock_;
    };

    class ReaderLease {
    public:
        explicit ReaderLease(DatabasePool& pool);
        ~ReaderLease();
        ReaderLease(const ReaderLease&) = delete;
        ReaderLease& operator=(const ReaderLease&) = delete;
        Database& database() { return *database_; }

    private:
        UsageGuard guard_;
        DatabasePool& pool_;
        std::unique_ptr<Database> database_;
    };

    template <class F>
    std::remove_cvref_t<std::invoke_result_t<F&, Database&>> onWriter(F&& fn) {
        WriterLock lock(*this);
        return fn(lock.database());
    }

    std::unique_ptr<Database> acquireReader();
    void releaseReader(std::unique_ptr<Database> reader);

    std::string path_;
    Configuration configuration_;

    std::mutex writerMutex_;
    std::unique_ptr<Database> writer_;

    std::mutex readersMutex_;
    std::condition_variable readerAvailable_;
    std::vector<std::unique_ptr<Database>> idleReaders_;
    int readerCount_ = 0;
};

}  // namespace mnemix::sql
