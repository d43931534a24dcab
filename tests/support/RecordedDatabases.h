#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "calls/ExtrasData.h"
#include "db/DBStorage.h"
#include "db/FrameOCR.h"
#include "sql/Database.h"
#include "sql/DatabasePool.h"

namespace testsupport {

// Under `root`: app.db with one recorded frame (window 7, "Quarterly
// "plan"" in Editor, "the budget is late") and a table Scratch holding the
// blob 01 02 ff, and extras.db with one Zoom call ("Budget sync", Ana),
// both made by the app's own migrations.
inline void writeRecordedDatabases(const std::filesystem::path& root) {
    auto writer = mnemix::DBStorage::open(root / "app.db", false);
    ASSERT_TRUE(writer);
    writer->write([](mnemix::sql::Database& db) {
        mnemix::FrameOCR frame(7, mnemix::Date::fromTimeIntervalSince1970(1745172000), "Quarterly \"plan\"",
                               "Editor", std::nullopt, std::nullopt, std::nullopt, "the budget is late");
        frame.insert(db);
        db.execute("CREATE TABLE Scratch (b BLOB)");
        db.execute("INSERT INTO Scratch VALUES (x'0102ff')");
    });
    writer.reset();
    const mnemix::sql::DatabaseMigrator migrator = mnemix::ExtrasData::migrator();
    auto extras = mnemix::DBStorage::open(root / "extras.db", false, &migrator);
    ASSERT_TRUE(extras);
    extras->write([](mnemix::sql::Database& db) {
        mnemix::Call(3, "Zoom", mnemix::Date::fromTimeIntervalSince1970(1745172000),
                     mnemix::Date::fromTimeIntervalSince1970(1745175600), "Budget sync", std::nullopt,
                     std::vector<std::string>{"Ana"})
            .insertOrUpdate(db);
    });
}

}  // namespace testsupport
