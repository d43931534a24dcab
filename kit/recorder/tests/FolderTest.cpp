#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/JSONCoding.h"
#include "db/DBStorage.h"
#include "db/Folder.h"
#include "db/MainMigrations.h"
#include "ocr/TaggedMoment.h"
#include "sql/DatabaseError.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

using namespace mnemix;

namespace {

const QUuid kId("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}");
const QUuid kParent("{f0e1d2c3-b4a5-4968-8776-655443322110}");

// A fresh app.db opened for writing through DBStorage.
class FolderStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        pool = DBStorage::open(dir.filePath("app.db").toStdString(), false);
        ASSERT_TRUE(pool);
    }

    void save(Folder folder) {
        pool->write([&](sql::Database& db) { folder.save(db); });
    }
    std::vector<Folder> all() {
        return pool->read(
            [](sql::Database& db) { return Folder::fetchAll(db, "SELECT * FROM Folder ORDER BY rowid"); });
    }

    QTemporaryDir dir;
    std::shared_ptr<sql::DatabasePool> pool;
};

TEST(FolderMigration, FollowsTheBrowserThreadStepAndMakesTheTable) {
    const auto& ids = MainMigrations::identifiers();
    const auto at = std::find(ids.begin(), ids.end(), "Folder.Table");
    ASSERT_NE(at, ids.end());
    EXPECT_EQ(*(at - 1), "BrowserThread_AddDateUpdated");
    const auto registered = DBStorage::mainMigrator().registeredIdentifiers();
    EXPECT_NE(std::find(registered.begin(), registered.end(), "Folder.Table"), registered.end());
}

TEST_F(FolderStore, TableHasTheFourColumnsAUniqueIdAndNoKey) {
    const auto columns = pool->read([](sql::Database& db) {
        std::vector<std::tuple<std::string, std::string, int>> out;
        for (const auto& row :
             sql::Row::fetchAll(db, "SELECT name, type, pk FROM pragma_table_info('Folder')"))
            out.emplace_back(row.require<std::string>(0), row.require<std::string>(1), row.require<int>(2));
        return out;
    });
    using C = std::tuple<std::string, std::string, int>;
    EXPECT_EQ(columns, (std::vector<C>{C{"id", "BLOB", 0}, C{"parentId", "BLOB", 0},
                                       C{"createdAt", "DATETIME", 0}, C{"name", "TEXT", 0}}));
    const int indexes = pool->read([](sql::Database& db) {
        return sql::fetchValue<int>(
                   db,
                   "SELECT count(*) FROM pragma_index_list('Folder') AS l WHERE l.\"unique\" = 0 AND EXISTS "
                   "(SELECT 1 FROM pragma_index_info(l.name) WHERE name = 'id')")
            .value_or(0);
    });
    EXPECT_EQ(indexes, 1) << "a plain index on id besides the unique constraint";
}

TEST_F(FolderStore, StoresRawUuidBytesAndDateText) {
    save(Folder(kId, Date::fromTimeIntervalSince1970(1700000000.25), kParent, "Trips"));
    save(Folder(kParent, Date::fromTimeIntervalSince1970(1700000000), std::nullopt, "Top"));
    const auto row = pool->read([](sql::Database& db) {
        return sql::Row::fetchOne(
            db,
            "SELECT typeof(id), length(id), hex(id), hex(parentId), createdAt FROM Folder ORDER BY rowid");
    });
    ASSERT_TRUE(row);
    EXPECT_EQ(row->require<std::string>(0), "blob");
    EXPECT_EQ(row->require<int>(1), 16);
    EXPECT_EQ(row->require<std::string>(2), "0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D");
    EXPECT_EQ(row->require<std::string>(3), "F0E1D2C3B4A549688776655443322110");
    EXPECT_EQ(row->require<std::string>(4), "2023-11-14 22:13:20.250");
    EXPECT_TRUE(pool->read([](sql::Database& db) {
        return sql::fetchValue<int>(db, "SELECT parentId IS NULL FROM Folder WHERE name = 'Top'")
                   .value_or(0) == 1;
    }));

    const auto folders = all();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].id, kId);
    EXPECT_EQ(folders[0].parentId, kParent);
    EXPECT_EQ(folders[0].createdAt, Date::fromTimeIntervalSince1970(1700000000.25));
    EXPECT_EQ(folders[0].name, "Trips");
    EXPECT_EQ(folders[1].parentId, std::nullopt);
}

TEST_F(FolderStore, SavingAnExistingIdUpdatesItsOneRow) {
    const Date made = Date::fromTimeIntervalSince1970(1700000000);
    save(Folder(kId, made, std::nullopt, "Trips"));
    save(Folder(kId, made, kParent, "Holidays"));  // rename and move
    save(Folder(kId, made, kParent, "Holidays"));  // unchanged
    // Same name, other id: a second folder; names are not checked.
    save(Folder(kParent, made, std::nullopt, "Holidays"));

    const auto folders = all();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].id, kId);
    EXPECT_EQ(folders[0].name, "Holidays");
    EXPECT_EQ(folders[0].parentId, kParent);
    EXPECT_EQ(folders[1].id, kParent);

    // The unique index still refuses a second row for an id.
    EXPECT_THROW(pool->write([&](sql::Database& db) { Folder(kId, made, std::nullopt, "x").insert(db); }),
                 sql::DatabaseError);
}

TEST_F(FolderStore, DeleteRemovesOnlyThatFolder) {
    const QUuid child = QUuid::createUuid();
    save(Folder(kParent, Date::now(), std::nullopt, "Top"));
    save(Folder(child, Date::now(), kParent, "Inner"));
    pool->write([](sql::Database& db) { TaggedMoment(Date::now(), "tag:tag", kParent).insert(db); });

    pool->write([](sql::Database& db) { Folder::deleteFolder(db, kParent); });
    pool->write([](sql::Database& db) { Folder::deleteFolder(db, QUuid::createUuid()); });  // unknown: no-op

    const auto folders = all();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].id, child);
    EXPECT_EQ(folders[0].parentId, kParent);
    const auto moments = pool->read(
        [](sql::Database& db) { return TaggedMoment::fetchAll(db, "SELECT * FROM TaggedMoment"); });
    ASSERT_EQ(moments.size(), 1u);
    EXPECT_EQ(moments[0].folderId, kParent);
}

TEST(FolderJSON, EncodesUpperCaseIdsAndLeavesOutAMissingParent) {
    const Folder top(kId, Date::fromTimeIntervalSinceReferenceDate(12.5), std::nullopt, "Top");
    EXPECT_EQ(nlohmann::json(top),
              nlohmann::json::parse(
                  R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","createdAt":12.5,"name":"Top"})"));
    const Folder inner(kId, Date::fromTimeIntervalSinceReferenceDate(1), kParent, "Inner");
    const Folder back = folderFromJSON(nlohmann::json(inner));
    EXPECT_EQ(back.id, kId);
    EXPECT_EQ(back.parentId, kParent);
    EXPECT_EQ(back.createdAt, inner.createdAt);
    EXPECT_EQ(back.name, "Inner");
}

TEST(FolderJSON, DecodingRequiresIdDateAndName) {
    struct Case {
        const char* name;
        const char* json;
        bool accepted;
    };
    const Case cases[] = {
        {"all keys",
         R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","createdAt":3,"parentId":"F0E1D2C3-B4A5-4968-8776-655443322110","name":"n"})",
         true},
        {"no parent", R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","createdAt":3,"name":"n"})", true},
        {"null parent",
         R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","createdAt":3,"parentId":null,"name":"n"})", true},
        {"no name", R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","createdAt":3})", false},
        {"no id", R"({"createdAt":3,"name":"n"})", false},
        {"no date", R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","name":"n"})", false},
        {"id not a uuid", R"({"id":"folder-1","createdAt":3,"name":"n"})", false},
        {"braced id", R"({"id":"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}","createdAt":3,"name":"n"})", false},
        {"date as text", R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","createdAt":"3","name":"n"})",
         false},
    };
    for (const Case& c : cases) {
        bool accepted = true;
        try {
            (void)folderFromJSON(nlohmann::json::parse(c.json));
        } catch (const nlohmann::json::exception&) {
            accepted = false;
        }
        EXPECT_EQ(accepted, c.accepted) << c.name;
    }
}

}  // namespace
