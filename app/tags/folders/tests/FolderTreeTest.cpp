// test-labels: threads
// The folder tree as app.db holds it, read by the folder manager: paths and
// the depth rule end on a parent cycle or a missing parent, search ignores
// letter case but not diacritics, the top level follows a load on a later
// turn, a load signals only the lists it changed, the last-used list keeps
// three ids in upper case and drops stale ones at load, names are refused
// before anything is sent, and the folder's JSON is byte-exact.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "FolderTreeFixture.h"
#include "common/JSONCoding.h"
#include "common/MainThread.h"

using mnemix::Folder;
using tavrinox::FolderCreationError;
using tavrinox::FolderManager;
using testsupport::uuid;

namespace {

class FolderTreeTest : public testsupport::FolderTreeFixture {};

TEST_F(FolderTreeTest, WalksUpEndAtACycleOrAMissingParentAndGiveTheDepthRule) {
    add(1, "Work");
    add(2, "Clients", 1);
    add(3, "Acme", 2);
    add(4, "Deep", 3);  // deeper than the views make, but stored data may hold it
    add(5, "Ping", 6);  // 5 and 6 are each other's parent
    add(6, "Pong", 5);
    add(7, "Self", 7);
    add(8, "Orphan", 99);  // its parent is not in the table
    auto manager = loaded();

    const struct {
        int id;
        std::vector<std::string> path;
        std::size_t depth;
        bool takesSubfolder;
        std::optional<std::string> parent;
    } cases[] = {
        {1, {"Work"}, 1, true, std::nullopt},
        {2, {"Work", "Clients"}, 2, true, "Work"},
        {3, {"Work", "Clients", "Acme"}, 3, false, "Clients"},
        {4, {"Work", "Clients", "Acme", "Deep"}, 4, false, "Acme"},
        {5, {"Pong", "Ping"}, 2, true, "Pong"},
        {6, {"Ping", "Pong"}, 2, true, "Ping"},
        {7, {"Self"}, 1, true, "Self"},
        {8, {"Orphan"}, 1, true, std::nullopt},
    };
    for (const auto& c : cases) {
        const Folder& folder = manager->foldersMap().at(uuid(c.id));
        SCOPED_TRACE(folder.name);
        EXPECT_EQ(manager->pathNames(folder), c.path);
        EXPECT_EQ(manager->depth(folder), c.depth);
        EXPECT_EQ(manager->canAddSubfolder(folder), c.takesSubfolder);
        const auto parent = manager->parent(folder);
        EXPECT_EQ(parent ? std::optional<std::string>(parent->name) : std::nullopt, c.parent);
    }
    EXPECT_TRUE(manager->canAddSubfolder(std::nullopt));  // the top level
    // A folder that is not loaded is not on its own path.
    EXPECT_EQ(manager->pathNames(Folder("New", uuid(1))), std::vector<std::string>{"Work"});
    EXPECT_EQ(names(manager->topFolders()), std::vector<std::string>{"Work"});
}

TEST_F(FolderTreeTest, SearchIgnoresLetterCaseNotDiacriticsAndTheTopLevelFollowsLater) {
    add(1, "Old Invoices");
    add(2, "2024 invoices", 1);
    add(3, "Receipts");
    add(4, "Invoices", 2);
    add(5, "Café");
    tavrinox::FolderManagerServices services;
    services.db = [reader = reader()] { return reader; };
    services.defaults = defaults.get();
    FolderManager manager(services);
    std::optional<std::size_t> topsAtLoad;
    QObject::connect(&manager, &FolderManager::foldersChanged,
                     [&] { topsAtLoad = manager.topFolders().size(); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return manager.topFolders().size() == 3; }));
    EXPECT_EQ(topsAtLoad, 0u);
    EXPECT_EQ(names(manager.allFolders()),
              (std::vector<std::string>{"Old Invoices", "2024 invoices", "Receipts", "Invoices", "Café"}));

    const std::vector<std::string> invoices{"Old Invoices", "2024 invoices", "Invoices"};
    const struct {
        QString query;
        std::vector<std::string> hits;
    } cases[] = {
        {"inv", invoices},
        {"INV", invoices},
        {"CAFÉ", {"Café"}},
        {"cafe", {}},
        {" ", {"Old Invoices", "2024 invoices"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(manager.search(c.query)), c.hits) << c.query.toStdString();
}

TEST_F(FolderTreeTest, ALoadSignalsOnlyTheListsItChanged) {
    add(1, "Work");
    auto manager = loaded();
    std::array<int, 3> signalled{};  // the folders, the last-used ones, the top level
    QObject::connect(manager.get(), &FolderManager::foldersChanged, [&] { ++signalled[0]; });
    QObject::connect(manager.get(), &FolderManager::recentFoldersChanged, [&] { ++signalled[1]; });
    QObject::connect(manager.get(), &FolderManager::topFoldersChanged, [&] { ++signalled[2]; });
    const struct {
        const char* change;
        std::function<void()> make;
        std::array<int, 3> signalled;
    } cases[] = {
        {"none", [] {}, {0, 0, 0}},
        {"a subfolder", [&] { add(2, "Clients", 1); }, {1, 0, 0}},
        {"a renamed subfolder", [&] { add(2, "Customers", 1); }, {1, 0, 0}},
        {"a top folder", [&] { add(3, "Home"); }, {1, 0, 1}},
        {"the stored last-used ids",
         [&] {
             defaults->set(
                 FolderManager::lastUsedFoldersKey,
                 platform::DefaultsValue::Array{uuid(2).toString(QUuid::WithoutBraces).toStdString()});
         },
         {0, 1, 0}},
    };
    for (const auto& c : cases) {
        c.make();
        signalled = {};
        bool done = false;
        // A turn after the load's own, when the top level has followed.
        manager->reload([&] { mnemix::runOnMain([&] { done = true; }); });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
        EXPECT_EQ(signalled, c.signalled) << c.change;
    }
}

TEST_F(FolderTreeTest, NamesThatAreBlankOrTakenAreRefusedBeforeAnythingIsSent) {
    add(1, "Receipts");
    add(2, "Cafe");
    add(3, "Work");
    add(4, "Clients", 3);
    auto manager = loaded();
    const struct {
        QString name;
        std::optional<int> parent;
        FolderCreationError error;
    } cases[] = {
        {"  \n\t", std::nullopt, FolderCreationError::emptyName},
        {"", 3, FolderCreationError::emptyName},
        {"receipts", 3, FolderCreationError::duplicateName},  // taken at another level
        {" RECEIPTS\n", std::nullopt, FolderCreationError::duplicateName},
        {"clients", std::nullopt, FolderCreationError::duplicateName},  // a subfolder's name
        // Not taken: only the missing recorder link stops it.
        {"Café", std::nullopt, FolderCreationError::noRecorder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        std::optional<FolderCreationError> error;
        bool answered = false;
        const auto parent =
            c.parent ? std::optional<Folder>(manager->foldersMap().at(uuid(*c.parent))) : std::nullopt;
        manager->createFolder(c.name, parent,
                              [&](std::optional<Folder> folder, std::optional<FolderCreationError> e) {
                                  answered = true;
                                  error = e;
                                  EXPECT_FALSE(folder);
                              });
        EXPECT_TRUE(answered);  // at once, so the field can say why
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(FolderManager::failureText(c.error).isEmpty());
    }
    EXPECT_EQ(manager->allFolders().size(), 4u);
}

TEST_F(FolderTreeTest, LastUsedKeepsThreeMostRecentFirstAndDropsStaleIdsAtLoad) {
    const Folder a = add(1, "A"), b = add(2, "B"), c = add(3, "C"), d = add(4, "D");
    const auto text = [](const Folder& f) {
        return f.id.toString(QUuid::WithoutBraces).toUpper().toStdString();
    };
    {
        auto manager = loaded();
        EXPECT_TRUE(manager->recentFolders().empty());
        for (const Folder* f : {&a, &b, &c, &d}) manager->addLastUsed(*f);
        EXPECT_EQ(names(manager->recentFolders()), (std::vector<std::string>{"D", "C", "B"}));
        EXPECT_EQ(defaults->stringArrayValue(FolderManager::lastUsedFoldersKey),
                  (std::vector<std::string>{text(d), text(c), text(b)}));
        manager->addLastUsed(c);
        EXPECT_EQ(names(manager->recentFolders()), (std::vector<std::string>{"C", "D", "B"}));
        EXPECT_EQ(defaults->stringArrayValue(FolderManager::lastUsedFoldersKey),
                  (std::vector<std::string>{text(c), text(d), text(b)}));
        EXPECT_EQ(text(c).size(), 36u);
    }
    // A stale id, one that is no UUID, and a lower-case one stored elsewhere.
    const std::string stale = uuid(42).toString(QUuid::WithoutBraces).toUpper().toStdString();
    defaults->set(FolderManager::lastUsedFoldersKey,
                  platform::DefaultsValue::Array{text(d), stale, "not-an-id",
                                                 a.id.toString(QUuid::WithoutBraces).toStdString()});
    auto manager = loaded();
    EXPECT_EQ(names(manager->recentFolders()), (std::vector<std::string>{"D", "A"}));
    manager->addLastUsed(b);
    EXPECT_EQ(defaults->stringArrayValue(FolderManager::lastUsedFoldersKey),
              (std::vector<std::string>{text(b), text(d), text(a)}));

    // Anything but an array of texts is no list at all.
    defaults->set(FolderManager::lastUsedFoldersKey, platform::DefaultsValue::Array{1, 2});
    EXPECT_TRUE(loaded()->recentFolders().empty());
}

TEST(FolderJSON, IsPrettyPrintedWithSortedKeysAndUnescapedSlashes) {
    const Folder child(QUuid("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"),
                       mnemix::Date::fromTimeIntervalSince1970(1700000000.25),
                       QUuid("{f0e1d2c3-b4a5-4968-8776-655443322110}"), "a/b");
    const mnemix::Data bytes = mnemix::encodeJSON(nlohmann::json(child));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "{\n"
              "  \"createdAt\": 721692800.25,\n"
              "  \"id\": \"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\",\n"
              "  \"name\": \"a/b\",\n"
              "  \"parentId\": \"F0E1D2C3-B4A5-4968-8776-655443322110\"\n"
              "}");
    const Folder top(child.id, child.createdAt, std::nullopt, "a/b");
    const mnemix::Data topBytes = mnemix::encodeJSON(nlohmann::json(top));
    EXPECT_EQ(std::string(topBytes.begin(), topBytes.end()).find("parentId"), std::string::npos);
}

}  // namespace
