// test-labels: display slow threads
// Folders made through the real recorder: the trimmed name is the row read
// back from app.db, a name taken at any level in any letter case makes
// nothing, diacritics make a name of its own, a subfolder carries its
// parent's id, and a recorder that refuses the write gives no folder, no
// reload and the reason to show.
#include <gtest/gtest.h>

#include "../../../tests/RealRecorderRun.h"
#include "EventLoop.h"
#include "db/DBStorage.h"
#include "db/Folder.h"
#include "platform/UserDefaults.h"
#include "sql/DatabasePool.h"
#include "tags/folders/FolderManager.h"

using mnemix::Folder;
using tavrinox::FolderCreationError;
using tavrinox::FolderManager;
using namespace std::chrono_literals;

namespace {

class FolderCreationRecorderTest : public fakerecorder::RealRecorderFixture {
protected:
    // The rows of app.db's "Folder", in table order.
    std::vector<Folder> rows() const {
        auto pool = mnemix::DBStorage::open(root / "app.db", true);
        if (!pool) return {};
        return pool->read([](mnemix::sql::Database& db) { return Folder::fetchAll(db); });
    }

    struct Answer {
        bool answered = false;
        std::optional<Folder> folder;
        std::optional<FolderCreationError> error;
        bool listedAtOnce = false;  // the folder was in allFolders() when the completion ran
    };

    Answer create(FolderManager& manager, const QString& name, const std::optional<Folder>& parent = {}) {
        Answer answer;
        manager.createFolder(name, parent,
                             [&](std::optional<Folder> folder, std::optional<FolderCreationError> e) {
                                 answer.answered = true;
                                 answer.folder = folder;
                                 answer.error = e;
                                 if (folder)
                                     for (const auto& f : manager.allFolders())
                                         answer.listedAtOnce |= f.id == folder->id;
                             });
        EXPECT_TRUE(testsupport::spinUntil([&] { return answer.answered; }, testsupport::hangGuard))
            << fakerecorder::readAll(output);
        return answer;
    }

    static std::vector<std::string> names(const std::vector<Folder>& folders) {
        std::vector<std::string> out;
        for (const auto& f : folders) out.push_back(f.name);
        return out;
    }
};

TEST_F(FolderCreationRecorderTest, StoresTrimmedUniqueNamesAndReportsARefusal) {
    if (HasFatalFailure()) return;
    platform::UserDefaults defaults("folders-recorder-test", path("defaults"));
    tavrinox::FolderManagerServices services;
    auto link = recorder.link;
    services.recorder = [link] { return link; };
    services.db = [pool = mnemix::DBStorage::open(root / "app.db", true)] { return pool; };
    services.defaults = &defaults;
    FolderManager manager(services);
    int loads = 0;
    QObject::connect(&manager, &FolderManager::foldersChanged, [&] { ++loads; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return loads == 1; }));

    const Answer receipts = create(manager, "  Receipts\n");
    ASSERT_TRUE(receipts.folder) << fakerecorder::readAll(output);
    EXPECT_EQ(receipts.folder->name, "Receipts");
    EXPECT_EQ(receipts.error, std::nullopt);
    EXPECT_TRUE(receipts.listedAtOnce);
    EXPECT_EQ(names(rows()), std::vector<std::string>{"Receipts"});

    const Answer trips = create(manager, "Trips", receipts.folder);
    ASSERT_TRUE(trips.folder);
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].id, trips.folder->id);
    EXPECT_EQ(stored[1].parentId, receipts.folder->id);
    EXPECT_EQ(manager.pathNames(*trips.folder), (std::vector<std::string>{"Receipts", "Trips"}));

    // Taken names, under another parent and in other letter cases.
    for (const auto& [name, parent] : std::vector<std::pair<QString, std::optional<Folder>>>{
             {"receipts", trips.folder}, {"TRIPS", std::nullopt}, {" \n", std::nullopt}}) {
        const Answer refused = create(manager, name, parent);
        EXPECT_FALSE(refused.folder) << name.toStdString();
        EXPECT_NE(refused.error, std::nullopt);
    }
    EXPECT_EQ(rows().size(), 2u);

    ASSERT_TRUE(create(manager, "Cafe").folder);
    ASSERT_TRUE(create(manager, "Café").folder);
    EXPECT_EQ(names(rows()), (std::vector<std::string>{"Receipts", "Trips", "Cafe", "Café"}));

    // The recorder's write fails: no folder, nothing reloaded, a reason.
    {
        auto writer = appDBWriter();
        ASSERT_TRUE(writer);
        writer->write([](mnemix::sql::Database& db) {
            db.execute(
                "CREATE TRIGGER refuseFolders BEFORE INSERT ON Folder BEGIN SELECT RAISE(ABORT, 'no'); END");
        });
    }
    const int loadsBefore = loads;
    const Answer refused = create(manager, "Invoices");
    EXPECT_FALSE(refused.folder);
    EXPECT_EQ(refused.error, FolderCreationError::recorderRefused);
    testsupport::spin(300);
    EXPECT_EQ(loads, loadsBefore);
    EXPECT_EQ(rows().size(), 4u);
    EXPECT_EQ(manager.allFolders().size(), 4u);
    // Loads run one after another: once this one is in, none outlives the
    // defaults.
    bool settled = false;
    manager.reload([&] { settled = true; });
    EXPECT_TRUE(testsupport::spinUntil([&] { return settled; }));
}

}  // namespace
