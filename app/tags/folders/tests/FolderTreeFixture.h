#pragma once

// A fresh app.db with the folder rows a test adds, its own user defaults,
// and folder managers that read them.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "db/DBStorage.h"
#include "db/Folder.h"
#include "platform/UserDefaults.h"
#include "sql/DatabasePool.h"
#include "tags/folders/FolderManager.h"

namespace testsupport {

inline QUuid uuid(int n) {
    return QUuid(QString("{00000000-0000-4000-8000-%1}").arg(n, 12, 10, QChar('0')));
}

class FolderTreeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        pool = mnemix::DBStorage::open(dir.filePath("app.db").toStdString(), false);
        ASSERT_TRUE(pool);
        defaults =
            std::make_unique<platform::UserDefaults>("folders-test", dir.filePath("defaults").toStdString());
    }
    // Loads run one after another: once a last one is in, no earlier one
    // still reads the fixture's defaults.
    void TearDown() override { loaded(); }

    // Read-only, as the app reads app.db.
    std::shared_ptr<mnemix::sql::DatabasePool> reader() const {
        return mnemix::DBStorage::open(dir.filePath("app.db").toStdString(), true);
    }

    mnemix::Folder add(int n, const std::string& name, std::optional<int> parent = std::nullopt) {
        mnemix::Folder folder(uuid(n), mnemix::Date::fromTimeIntervalSince1970(1700000000 + n),
                              parent ? std::optional<QUuid>(uuid(*parent)) : std::nullopt, name);
        pool->write([&](mnemix::sql::Database& db) { folder.save(db); });
        return folder;
    }

    // A manager over the fixture, once its first load reached every list.
    std::unique_ptr<tavrinox::FolderManager> loaded() {
        tavrinox::FolderManagerServices services;
        services.db = [reader = reader()] { return reader; };
        services.recorder = [] { return std::shared_ptr<tavrinox::RecorderCommunicator>(); };
        services.defaults = defaults.get();
        auto manager = std::make_unique<tavrinox::FolderManager>(services);
        bool tops = false;
        // Gone with this frame: later loads must not write to it.
        const auto watch = QObject::connect(manager.get(), &tavrinox::FolderManager::topFoldersChanged,
                                            [&] { tops = true; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return tops; }));
        QObject::disconnect(watch);
        return manager;
    }

    static std::vector<std::string> names(const std::vector<mnemix::Folder>& folders) {
        std::vector<std::string> out;
        for (const auto& f : folders) out.push_back(f.name);
        return out;
    }

    QTemporaryDir dir;
    std::shared_ptr<mnemix::sql::DatabasePool> pool;
    std::unique_ptr<platform::UserDefaults> defaults;
};

}  // namespace testsupport
