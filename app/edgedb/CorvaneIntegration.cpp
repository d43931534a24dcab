#include "edgedb/CorvaneIntegration.h"

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <thread>

#include "spaces/DesktopSpaceJournal.h"
#include "sql/DatabaseError.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

namespace tavrinox {

namespace {

std::atomic<std::shared_ptr<mnemix::sql::DatabasePool>>& slot() {
    static std::atomic<std::shared_ptr<mnemix::sql::DatabasePool>> pool;
    return pool;
}

void sleepFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

std::optional<std::filesystem::path> CorvaneIntegration::folderURL() {
    const auto file = mnemix::spaces::DesktopSpaceJournal::defaultFile();
    if (!file) return std::nullopt;
    std::error_code ignored;
    std::filesystem::create_directories(file->parent_path(), ignored);
    return file->parent_path();
}

bool CorvaneIntegration::databaseExists() {
    const auto folder = folderURL();
    std::error_code error;
    return folder && std::filesystem::exists(*folder / "corvane.db", error);
}

void CorvaneIntegration::connectDB(const Sleep& sleep) {
    qInfo("CorvaneIntegration.connectDB()");
    const auto folder = folderURL();
    if (!folder) throw Error();
    const std::string path = (*folder / "corvane.db").string();
    mnemix::sql::Configuration configuration;
    configuration.readonly = true;
    configuration.acceptsDoubleQuotedStringLiterals = true;
    // The probe must meet the writer's lock at once, not wait it out.
    configuration.readerBusyTimeout = std::chrono::milliseconds(0);
    for (int counter = 0;;) {
        try {
            auto pool = mnemix::sql::DatabasePool::open(path, configuration);
            // Opening alone reads nothing; the schema read is what meets a lock.
            pool->read([](mnemix::sql::Database& db) {
                return mnemix::sql::Row::fetchOne(db, "SELECT count(*) FROM sqlite_master").has_value();
            });
            slot().store(std::move(pool));
            qInfo("CorvaneIntegration.connectDB() success");
            return;
        } catch (const mnemix::sql::DatabaseError& error) {
            if (error.message() != "database is locked") {
                qInfo("Error initializing Corvane database pool: %s", error.what());
                throw Error();
            }
            qInfo("Warning: Corvane database is locked. Will retry until limit reached.");
            (sleep ? sleep : sleepFor)(counter + 0.5);
            if (++counter == 5) {
                qInfo("Error: Corvane database connection retry limit reached.");
                throw Error();
            }
        } catch (const std::exception& error) {
            qInfo("Error initializing Corvane database pool: %s", error.what());
            throw Error();
        }
    }
}

std::shared_ptr<mnemix::sql::DatabasePool> CorvaneIntegration::dbPool() {
    return slot().load();
}

void CorvaneIntegration::disconnect() {
    slot().store(nullptr);
}

}  // namespace tavrinox
