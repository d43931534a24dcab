#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrowserStoreFixture.h"
#include "browser/DatabaseValueEncoding.h"
#include "common/JSONCoding.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

using namespace mnemix;

namespace {

// Records what a column value writes.
struct Recorder : SingleValueEncoder {
    std::vector<std::string> calls;
    void encodeNull() override { calls.push_back("null"); }
    void encode(std::int64_t v) override { calls.push_back("int " + std::to_string(v)); }
    void encode(double v) override { calls.push_back("double " + std::to_string(v)); }
    void encode(const std::string& v) override { calls.push_back("text " + v); }
    void encode(Date v) override { calls.push_back("date " + std::to_string(v.timeIntervalSince1970())); }
    void encode(const Data& v) override { calls.push_back("bytes " + std::to_string(v.size())); }
};

}  // namespace

// Each storage class of a real query result, written once.
TEST(DatabaseValueEncoding, ByStorageClassWithStoredDatesAsDates) {
    QTemporaryDir dir;
    auto pool = sql::DatabasePool::open(dir.filePath("values.db").toStdString());
    const auto row = pool->read([](sql::Database& db) {
        return *sql::Row::fetchOne(db,
                                   "select 0, 0.0, '', x'', NULL, '2024-05-01 10:00:00.250', 'a2024-05-01', "
                                   "'2024-05-01', 42, -1.5, 'text', x'00ff'");
    });
    struct Case {
        int column;
        std::string call;
        std::string json;
    };
    const std::vector<Case> cases = {
        {0, "int 0", "0"},
        {1, "double 0.000000", "0.0"},
        {2, "text ", "\"\""},
        {3, "bytes 0", "\"\""},
        {4, "null", "null"},
        {5, "date 1714557600.250000", "736250400.25"},
        {6, "text a2024-05-01", "\"a2024-05-01\""},
        {7, "date 1714521600.000000", "736214400.0"},
        {8, "int 42", "42"},
        {9, "double -1.500000", "-1.5"},
        {10, "text text", "\"text\""},
        {11, "bytes 2", "\"AP8=\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        Recorder recorder;
        encode(row[c.column], recorder);
        EXPECT_EQ(recorder.calls, std::vector<std::string>{c.call});
        EXPECT_EQ(jsonValue(row[c.column]).dump(), c.json);
    }
    EXPECT_TRUE(jsonValue(row[0]).is_number_integer());
    EXPECT_TRUE(jsonValue(row[1]).is_number_float());
    EXPECT_THROW(jsonValue(sql::DatabaseValue::real(std::nan(""))), JSONEncodingError);
}
