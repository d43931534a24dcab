#pragma once

// The real recorder over a fresh recordings folder, and the tagged moments
// it stored in app.db, for tests that store tags.
#include <memory>
#include <vector>

#include "../../../tests/RealRecorderRun.h"
#include "db/DBStorage.h"
#include "monitor/ActivityQueries.h"
#include "tags/folders/FolderManager.h"

namespace testsupport {

class RecorderTagsFixture : public fakerecorder::RealRecorderFixture {
protected:
    // The stored moments of that type, oldest first.
    std::vector<mnemix::ActivityQueries::TaggedMoment> moments(const char* type) const {
        auto pool = mnemix::DBStorage::open(root / "app.db", true);
        if (!pool) return {};
        std::vector<mnemix::ActivityQueries::TaggedMoment> out;
        for (auto& m : mnemix::ActivityQueries(pool).getTaggedMoments())
            if (m.type == type) out.push_back(m);
        return out;
    }

    // The shared folder manager reads this recorder's app.db and stores
    // through `link`; the folders of an earlier test are gone once it
    // returns.
    void shareFolders() {
        link = recorder.link;
        tavrinox::FolderManagerServices services;
        services.recorder = [this] { return link; };
        services.db = [this] { return mnemix::DBStorage::open(root / "app.db", true); };
        auto& folders = tavrinox::FolderManager::shared();
        folders.setServices(services);
        bool loaded = false;
        folders.reload([&] { loaded = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return loaded; }, std::chrono::seconds(10)));
    }

    // A folder made through the shared folder manager and stored.
    mnemix::Folder madeFolder(const char* name, const std::optional<mnemix::Folder>& parent) {
        std::optional<mnemix::Folder> folder;
        bool done = false;
        tavrinox::FolderManager::shared().createFolder(name, parent, [&](auto made, auto) {
            folder = made;
            done = true;
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }, std::chrono::seconds(20)))
            << fakerecorder::readAll(output);
        EXPECT_TRUE(folder) << name;
        return folder.value_or(mnemix::Folder(name, std::nullopt));
    }

    // The recorder link as shareFolders() hands it out; reset, the app acts
    // as without a recorder.
    std::shared_ptr<tavrinox::RecorderCommunicator> link;
};

}  // namespace testsupport
