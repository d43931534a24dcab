#pragma once

// The real recorder over a fresh recordings folder, and the tagged moments
// it stored in app.db, for tests that store tags.
#include <vector>

#include "../../../tests/RealRecorderRun.h"
#include "db/DBStorage.h"
#include "monitor/ActivityQueries.h"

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
};

}  // namespace testsupport
