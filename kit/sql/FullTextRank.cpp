#include "sql/FullTextRank.h"

#include <sqlite3.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sql/Database.h"

namespace mnemix::sql {

struct ColumnTokenQueryScope::Active {
    sqlite3* connection = nullptr;
    std::string table;
    // The table's averages and structure records: any change to the index
    // writes both anew.
    std::string indexState;
};

namespace {

thread_local ColumnTokenQueryScope::Active* activeScope = nullptr;

// Weights remembered on one connection, per table, for one index state.
struct TableWeights {
    std::string indexState;
    std::unordered_map<std::string, double> byPhrase;  // "column:token"
};

struct ConnectionWeights {
    sqlite3* connection = nullptr;
    std::map<std::string, TableWeights> tables;
};

// The figures of one query, made on its first row.
struct QueryData {
    double averageLength = 0;
    std::vector<double> weights;
    std::vector<double> frequencies;
};

struct PhraseCount {
    sqlite3_int64 rows = 0;
    sqlite3_int64 hits = 0;
    // Set when the first row names the phrase and the weight is remembered.
    bool wantsName = false;
    std::string name;
    const std::unordered_map<std::string, double>* remembered = nullptr;
    std::optional<double> rememberedWeight;
};

struct TokenAt {
    int wanted = 0;
    int position = 0;
    std::string token;
    bool found = false;
};

int tokenAtCallback(void* context, int flags, const char* token, int size, int, int) {
    auto* at = static_cast<TokenAt*>(context);
    if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
    if (at->position++ == at->wanted) {
        at->token.assign(token, static_cast<std::size_t>(size));
        at->found = true;
        return SQLITE_DONE;
    }
    return SQLITE_OK;
}

// "column:token" of the phrase's first instance in the row, as the index
// holds the token (after the table's tokenizer).
std::optional<std::string> phraseName(const Fts5ExtensionApi* api, Fts5Context* fts) {
    Fts5PhraseIter iterator;
    int column = -1, offset = -1;
    if (api->xPhraseFirst(fts, 0, &iterator, &column, &offset) != SQLITE_OK || column < 0)
        return std::nullopt;
    const char* text = nullptr;
    int size = 0;
    if (api->xColumnText(fts, column, &text, &size) != SQLITE_OK || !text) return std::nullopt;
    TokenAt at;
    at.wanted = offset;
    const int rc = api->xTokenize(fts, text, size, &at, tokenAtCallback);
    if ((rc != SQLITE_OK && rc != SQLITE_DONE) || !at.found) return std::nullopt;
    return std::to_string(column) + ":" + at.token;
}

int countCallback(const Fts5ExtensionApi* api, Fts5Context* fts, void* context) {
    auto* count = static_cast<PhraseCount*>(context);
    if (count->wantsName && count->hits == 0) {
        count->wantsName = false;
        if (auto name = phraseName(api, fts)) {
            count->name = std::move(*name);
            if (auto it = count->remembered->find(count->name); it != count->remembered->end()) {
                count->rememberedWeight = it->second;
                return SQLITE_DONE;
            }
        }
    }
    ++count->hits;
    // From half the rows on, the weight is the floor below whatever the
    // exact count.
    return 2 * count->hits >= count->rows ? SQLITE_DONE : SQLITE_OK;
}

// The remembered weights of the scope's table on this connection, emptied
// when the index changed; none outside a scope of this connection.
TableWeights* rememberedWeights(ConnectionWeights& connection) {
    const ColumnTokenQueryScope::Active* scope = activeScope;
    if (!scope || scope->connection != connection.connection) return nullptr;
    TableWeights& table = connection.tables[scope->table];
    if (table.indexState != scope->indexState) {
        table.byPhrase.clear();
        table.indexState = scope->indexState;
    }
    return &table;
}

int makeQueryData(const Fts5ExtensionApi* api, Fts5Context* fts, QueryData& data) {
    const int phrases = api->xPhraseCount(fts);
    data.weights.assign(static_cast<std::size_t>(phrases), 0.0);
    data.frequencies.assign(static_cast<std::size_t>(phrases), 0.0);
    sqlite3_int64 rows = 0, tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) return rc;
    data.averageLength = static_cast<double>(tokens) / static_cast<double>(rows);
    TableWeights* remembered = rememberedWeights(*static_cast<ConnectionWeights*>(api->xUserData(fts)));
    for (int i = 0; i < phrases; ++i) {
        PhraseCount count;
        count.rows = rows;
        count.wantsName = remembered && api->xPhraseSize(fts, i) == 1;
        if (remembered) count.remembered = &remembered->byPhrase;
        rc = api->xQueryPhrase(fts, i, &count, countCallback);
        if (rc != SQLITE_OK) return rc;
        double weight = 0;
        if (count.rememberedWeight) {
            weight = *count.rememberedWeight;
        } else {
            weight = std::log((rows - count.hits + 0.5) / (count.hits + 0.5));
            if (weight <= 0.0) weight = 1e-6;
            if (remembered && !count.name.empty()) remembered->byPhrase[count.name] = weight;
        }
        data.weights[static_cast<std::size_t>(i)] = weight;
    }
    return SQLITE_OK;
}

void rankFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argumentCount,
                  sqlite3_value** arguments) {
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    auto* data = static_cast<QueryData*>(api->xGetAuxdata(fts, 0));
    int rc = SQLITE_OK;
    if (!data) {
        auto made = std::make_unique<QueryData>();
        rc = makeQueryData(api, fts, *made);
        if (rc == SQLITE_OK) {
            data = made.get();
            rc = api->xSetAuxdata(fts, made.release(), [](void* p) { delete static_cast<QueryData*>(p); });
        }
    }
    int instances = 0;
    if (rc == SQLITE_OK) {
        std::fill(data->frequencies.begin(), data->frequencies.end(), 0.0);
        rc = api->xInstCount(fts, &instances);
    }
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK)
            data->frequencies[static_cast<std::size_t>(phrase)] +=
                argumentCount > column ? sqlite3_value_double(arguments[column]) : 1.0;
    }
    double length = 0.0;
    if (rc == SQLITE_OK) {
        int tokens = 0;
        rc = api->xColumnSize(fts, -1, &tokens);
        length = static_cast<double>(tokens);
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    // The terms in the order and grouping of SQLite's own BM25, so that
    // every value is the same to the last bit.
    double score = 0.0;
    for (std::size_t i = 0; i < data->weights.size(); ++i) {
        const double f = data->frequencies[i];
        score +=
            data->weights[i] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * length / data->averageLength)));
    }
    sqlite3_result_double(result, -1.0 * score);
}

fts5_api* fullTextAPI(sqlite3* connection) {
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    return api;
}

std::string indexState(sqlite3* connection, const std::string& table) {
    const std::string sql =
        "SELECT block FROM " + quoteIdentifier(table + "_data") + " WHERE id IN (1, 10) ORDER BY id";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return {};
    std::string state;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* block = static_cast<const char*>(sqlite3_column_blob(statement, 0));
        const int size = sqlite3_column_bytes(statement, 0);
        state += std::to_string(size) + ":";
        if (block) state.append(block, static_cast<std::size_t>(size));
    }
    sqlite3_finalize(statement);
    return state;
}

}  // namespace

void installFullTextRank(Database& db) {
    sqlite3* connection = db.sqliteConnection();
    fts5_api* api = fullTextAPI(connection);
    if (!api) return;  // a build without FTS5 keeps no index to rank
    auto* weights = new ConnectionWeights{connection, {}};
    const int rc = api->xCreateFunction(api, "bm25", weights, rankFunction,
                                        [](void* p) { delete static_cast<ConnectionWeights*>(p); });
    if (rc != SQLITE_OK) delete weights;
}

ColumnTokenQueryScope::ColumnTokenQueryScope(Database& db, const std::string& table)
    : previous_(activeScope), active_(nullptr) {
    std::string state = indexState(db.sqliteConnection(), table);
    // Without both records (an empty index) nothing is remembered.
    if (state.empty()) return;
    active_ = new Active{db.sqliteConnection(), table, std::move(state)};
    activeScope = active_;
}

ColumnTokenQueryScope::~ColumnTokenQueryScope() {
    if (active_) activeScope = previous_;
    delete active_;
}

}  // namespace mnemix::sql
