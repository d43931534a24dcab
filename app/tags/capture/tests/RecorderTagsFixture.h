#pragma once

// The real recorder over a fresh recordings folder, and the tagged moments
// it stored in app.db, for tests that store tags.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../../../tests/RealRecorderRun.h"
#include "db/DBStorage.h"
#include "monitor/ActivityQueries.h"

namespace testsupport {

class RecorderTagsFixture : public fakerecorder::RendezvousFixture {
protected:
    void SetUp() override {
        root = std::filesystem::path(path("data")) / "recordings";
        std::filesystem::create_directories(root);
        output = path("recorder.out");
        recorder.start(prefix(), root, 0.5, script("recorder", recorder.launchCommand(output, addOnPort)),
                       output);
    }
    void TearDown() override { recorder.stop(); }

    // The stored moments of that type, oldest first.
    std::vector<mnemix::ActivityQueries::TaggedMoment> moments(const char* type) const {
        auto pool = mnemix::DBStorage::open(root / "app.db", true);
        if (!pool) return {};
        std::vector<mnemix::ActivityQueries::TaggedMoment> out;
        for (auto& m : mnemix::ActivityQueries(pool).getTaggedMoments())
            if (m.type == type) out.push_back(m);
        return out;
    }

    std::filesystem::path root;
    std::string output;
    // Set before SetUp: the port of the recorder's browser add-on server
    // (none without).
    std::uint16_t addOnPort = 0;
    fakerecorder::RealRecorderRun recorder;
};

}  // namespace testsupport
