#include "sql/DatabasePool.h"

#include <sqlite3.h>

#include <QLoggingCategory>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "sql/DatabaseError.h"
#include "sql/Row.h"

Q_LOGGING_CATEGORY(lcSql, "MnemixKit.SQL")

namespace mnemix::sql {

namespace {

struct Usage {
    const void* pool;
    bool write;
};

// The pools this thread is inside, to catch a nested write that would wait
// for itself.
thread_local std::vector<Usage> usages;

bool isPathCharacter(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':
        case '/':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case ':':
        case '@':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string fileURI(std::string_view path) {
    std::string absolute = std::filesystem::absolute(std::filesystem::path(std::string(path))).string();
    std::string uri = "file://";
    for (unsigned char c : absolute) {
        if (isPathCharacter(c)) {
            uri += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            uri += buf;
        }
    }
    return uri;
}

std::shared_ptr<DatabasePool> DatabasePool::open(const std::string& path, Configuration configuration) {
    return std::make_shared<DatabasePool>(Token{}, path, std::move(configuration));
}

DatabasePool::DatabasePool(Token, std::string path, Configuration configuration)
    : path_(std::move(path)), configuration_(std::move(configuration)) {
    configuration_.maximumReaderCount = std::max(1, configuration_.maximumReaderCount);
    writer_ = Database::open(path_, configuration_, configuration_.readonly);
    if (!configuration_.readonly) {
        auto mode = fetchValue<std::string>(*writer_, "PRAGMA journal_mode = WAL");
        if (!mode || *mode != "wal")
            throw DatabaseError(SQLITE_ERROR,
                                "could not activate WAL mode, journal mode is " + mode.value_or("none"),
                                "PRAGMA journal_mode = WAL");
    }
}

DatabasePool::~DatabasePool() = default;

DatabasePool::UsageGuard::UsageGuard(const DatabasePool* pool, bool write) : pool_(pool), write_(write) {
    for (const Usage& u : usages) {
        if (u.pool == pool && u.write == write) {
            const char* text = write ? "nested write on the same pool and thread"
                                     : "nested read on the same pool and thread";
            qCWarning(lcSql, "%s", text);
            throw DatabaseError(SQLITE_MISUSE, text);
        }
    }
    usages.push_back({pool, write});
}

DatabasePool::UsageGuard::~UsageGuard() {
    for (auto it = usages.rbegin(); it != usages.rend(); ++it) {
        if (it->pool == pool_ && it->write == write_) {
            usages.erase(std::next(it).base());
            break;
        }
    }
}

DatabasePool::WriterLock::WriterLock(DatabasePool& pool)
    : guard_(&pool, true), pool_(pool), lock_(pool.writerMutex_) {}

DatabasePool::ReaderLease::ReaderLease(DatabasePool& pool)
    : guard_(&pool, false), pool_(pool), database_(pool.acquireReader()) {}

DatabasePool::ReaderLease::~ReaderLease() {
    pool_.releaseReader(std::move(database_));
}

std::unique_ptr<Database> DatabasePool::acquireReader() {
    std::unique_lock lock(readersMutex_);
    for (;;) {
        if (!idleReaders_.empty()) {
            auto reader = std::move(idleReaders_.back());
            idleReaders_.pop_back();
            return reader;
        }
        if (readerCount_ < configuration_.maximumReaderCount) break;
        readerAvailable_.wait(lock);
    }
    ++readerCount_;
    lock.unlock();
    try {
        Configuration readerConfiguration = configuration_;
        if (readerConfiguration.busyMode == BusyMode::immediateError) {
            readerConfiguration.busyMode = BusyMode::timeout;
            readerConfiguration.busyTimeout = readerConfiguration.readerBusyTimeout;
        }
        return Database::open(path_, readerConfiguration, true);
    } catch (...) {
        lock.lock();
        --readerCount_;
        readerAvailable_.notify_one();
        throw;
    }
}

void DatabasePool::releaseReader(std::unique_ptr<Database> reader) {
    reader->rollbackIfNeeded();
    {
        std::lock_guard lock(readersMutex_);
        idleReaders_.push_back(std::move(reader));
    }
    readerAvailable_.notify_one();
}

}  // namespace mnemix::sql
