#include <strings.h>

#include <cmath>
#include <utility>

#include "ask/LLMTools.h"
#include "common/DispatchQueue.h"
#include "common/MainThread.h"
#include "common/TextHelpers.h"
#include "sql/Database.h"
#include "sql/DatabasePool.h"
#include "sql/DatabaseValue.h"
#include "sql/ReadOnlyGuard.h"
#include "workflows/PlaygroundModel.h"
#include "workflows/Steps.h"

namespace tavrinox::playground {

namespace {

using mnemix::sql::DatabaseValue;
using Storage = DatabaseValue::Storage;
using Row = std::vector<std::pair<std::string, DatabaseValue>>;

std::size_t sizeOf(const DatabaseValue& value) {
    if (const auto* text = value.asText()) return text->size();
    if (const auto* blob = value.asBlob()) return blob->size();
    return 8;
}

// All rows of the one statement; a NULL removes its name from the row, and
// a name takes the value of the leftmost column of that name in any case.
std::vector<Row> readAll(mnemix::sql::Database& db, const std::string& query, std::size_t limit) {
    auto statement = db.makeStatement(query);
    const auto names = statement.columnNames();
    std::vector<int> source(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = 0; j <= i; ++j)
            if (strcasecmp(names[j].c_str(), names[i].c_str()) == 0) {
                source[i] = int(j);
                break;
            }
    std::vector<Row> rows;
    std::size_t bytes = 2;
    while (statement.step()) {
        Row row;
        for (std::size_t i = 0; i < names.size(); ++i) {
            DatabaseValue value = statement.columnValue(source[i]);
            auto same = std::find_if(row.begin(), row.end(), [&](auto& e) { return e.first == names[i]; });
            if (value.storage() == Storage::null) {
                if (same != row.end()) row.erase(same);
                continue;
            }
            bytes += names[i].size() + sizeOf(value) + 8;
            if (same != row.end())
                same->second = std::move(value);
            else
                row.emplace_back(names[i], std::move(value));
        }
        bytes += 4;
        // One text of the whole result is made, so the rows stop before
        // they take the app's memory.
        if (bytes > limit)
            throw ModelError::generic(
                "The query's result is larger than " + std::to_string(limit / (1024 * 1024)) + " MiB (" +
                std::to_string(rows.size()) + " rows read); add a LIMIT or select fewer columns.");
        rows.push_back(std::move(row));
    }
    return rows;
}

// Under the step's limit and the run's stop, which interrupt the statement.
std::vector<Row> readRows(mnemix::sql::DatabasePool& pool, const std::string& query, std::size_t limit,
                          std::chrono::milliseconds timeLimit, const RunStop* stop) {
    return pool.read([&](mnemix::sql::Database& db) {
        mnemix::sql::ReadOnlyGuard guard(db.sqliteConnection(), timeLimit, stop ? &stop->flag() : nullptr);
        try {
            return readAll(db, query, limit);
        } catch (const ModelError&) {
            throw;
        } catch (...) {
            // SQLite says only "interrupted"; this says why.
            if (guard.stopped()) throw ModelError::generic("The query was stopped.");
            if (guard.timedOut())
                throw ModelError::generic("The query ran longer than its time limit (" +
                                          limitText(timeLimit) + ") and was stopped.");
            throw;
        }
    });
}

std::string readableText(const DatabaseValue& value) {
    switch (value.storage()) {
        case Storage::integer:
            return std::to_string(*value.asInteger());
        case Storage::real:
            return arithmeticText(*value.asReal());
        case Storage::text:
            return mnemix::quotedText(*value.asText());
        case Storage::blob:
            return std::to_string(value.asBlob()->size()) + " bytes";
        case Storage::null:
            break;
    }
    return "nil";
}

// For reading only: what JSON cannot carry (blobs, infinite reals).
std::string readableRows(const std::vector<Row>& rows) {
    std::string out = "[";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r) out += ", ";
        if (rows[r].empty()) {
            out += "[:]";
            continue;
        }
        out += "[";
        for (std::size_t e = 0; e < rows[r].size(); ++e) {
            if (e) out += ", ";
            out += mnemix::quotedText(rows[r][e].first) + ": " + readableText(rows[r][e].second);
        }
        out += "]";
    }
    return out + "]";
}

std::string rowsText(const std::vector<Row>& rows) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& row : rows) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [name, value] : row) {
            switch (value.storage()) {
                case Storage::integer:
                    object[name] = *value.asInteger();
                    break;
                case Storage::real:
                    if (!std::isfinite(*value.asReal())) return readableRows(rows);
                    object[name] = *value.asReal();
                    break;
                case Storage::text:
                    object[name] = *value.asText();
                    break;
                case Storage::blob:
                    return readableRows(rows);
                case Storage::null:
                    break;
            }
        }
        list.push_back(std::move(object));
    }
    try {
        return compactJSON(list);
    } catch (const nlohmann::json::exception&) {  // a text that is no UTF-8
        return readableRows(rows);
    }
}

}  // namespace

void SQLStep::run(const StepContext& context, StepDone done) {
    std::string query = PlaygroundModel::replaceTags(sql_, context.input, context.steps, context.services);
    auto pool = db_ == Database::main ? context.services.mainPool() : context.services.extrasPool();
    if (!pool) {
        done({}, std::make_exception_ptr(ModelError::generic(
                     std::string(db_ == Database::main ? "The activity database (app.db)"
                                                       : "The call database (extras.db)") +
                     " is not open; start recording once so that it exists, then run the workflow again.")));
        return;
    }
    // `done` holds the run and its steps: it goes back to the main thread
    // with the result, so they are never released on the worker.
    context.queue->async([queue = context.queue, pool, query = std::move(query),
                          limit = context.services.sqlResultBytes, timeLimit = context.timeLimit,
                          stop = context.stop, done = std::move(done)]() mutable {
        std::string output;
        std::exception_ptr error;
        try {
            output = rowsText(readRows(*pool, query, limit, timeLimit, stop.get()));
        } catch (...) {
            error = std::current_exception();
        }
        // The error moves too: the worker keeps no share of it, so the
        // exception dies on the main thread, which last read it.
        mnemix::runOnMain([done = std::move(done), output = std::move(output), error = std::move(error)] {
            done(output, error);
        });
    });
}

}  // namespace tavrinox::playground
