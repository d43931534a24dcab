#include "db/HistorizedValue.h"

#include <mutex>

#include "db/MainMigrations.h"
#include "sql/DateCodec.h"

namespace mnemix {

namespace {

thread_local sql::Database* current = nullptr;

struct PoolHolder {
    std::mutex mutex;
    std::shared_ptr<sql::DatabasePool> pool;
};

PoolHolder& poolHolder() {
    static PoolHolder holder;
    return holder;
}

}  // namespace

namespace detail {

std::string dateDescription(Date date) {
    std::string text = sql::databaseDateString(date);
    // Cut the milliseconds: "yyyy-MM-dd HH:mm:ss".
    if (auto dot = text.rfind('.'); dot != std::string::npos) text.resize(dot);
    return text + " +0000";
}

sql::Database* currentDatabase() {
    return current;
}

}  // namespace detail

CurrentDatabase::CurrentDatabase(sql::Database& db) : previous_(current) {
    current = &db;
}

CurrentDatabase::~CurrentDatabase() {
    current = previous_;
}

void setHistorizePool(std::shared_ptr<sql::DatabasePool> pool) {
    auto& h = poolHolder();
    std::lock_guard lock(h.mutex);
    h.pool = std::move(pool);
}

std::shared_ptr<sql::DatabasePool> historizePool() {
    auto& h = poolHolder();
    std::lock_guard lock(h.mutex);
    return h.pool;
}

void registerHistorizedValueMigrations(MainMigrations& migrations) {
    migrations.add("HistorizedValue1.2", [](sql::Database& db) {
        db.execute("DROP TABLE IF EXISTS HistorizedValue");
        db.execute(
            "CREATE TABLE \"HistorizedValue\" ("
            "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
            "\"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP, "
            "\"key\" TEXT, "
            "\"value\" TEXT, "
            "\"data\", "
            "\"timestamp\" DATETIME)");
        db.execute("CREATE INDEX \"kt\" ON \"HistorizedValue\"(\"key\", \"timestamp\")");
    });
    migrations.add("HistorizedValue_Indices", [](sql::Database& db) {
        db.execute("CREATE INDEX HistorizedValue_Key ON HistorizedValue(key)");
        db.execute("CREATE INDEX HistorizedValue_Value ON HistorizedValue(value)");
    });
}

}  // namespace mnemix
