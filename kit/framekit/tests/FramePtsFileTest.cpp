#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "common/SizeData.h"
#include "framekit/FramePtsFile.h"

namespace mnemix {
namespace {

namespace fs = std::filesystem;
using FramePts = FramePtsFile::FramePts;

void writeValues(const fs::path& path, const std::vector<std::int64_t>& values, std::string tail = {}) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 8));
    out << tail;
}

std::vector<std::int64_t> ptsOf(const std::vector<FramePts>& frames) {
    std::vector<std::int64_t> values;
    for (const auto& f : frames) values.push_back(f.pts);
    return values;
}

TEST(FramePtsFileTest, ReadsTheFileWithAppendedExtensionBeforeTheFallback) {
    struct Case {
        const char* name;
        bool appended;
        bool fallback;
        std::vector<std::int64_t> expected;
    };
    const std::vector<std::int64_t> appended = {-5, 1'765'000'000LL * 600, 42};
    const std::vector<std::int64_t> fallback = {7, 8};
    const Case cases[] = {
        {"both present: the appended one", true, true, appended},
        {"only the appended one", true, false, appended},
        {"only the fallback", false, true, fallback},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const fs::path folder = dir.path().toStdString();
        const fs::path location = folder / "frames.pts";
        if (c.appended) writeValues(folder / "frames.pts.pts", appended);
        if (c.fallback) writeValues(folder / "frames.pts.orig", fallback);
        EXPECT_EQ(ptsOf(FramePtsFile::read(location, "frames.pts.orig")), c.expected) << c.name;
    }
}

TEST(FramePtsFileTest, IgnoresBytesThatDoNotMakeAWholeEntry) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    writeValues(folder / "frames.pts", {10, 20, 30}, "abc");
    EXPECT_EQ(ptsOf(FramePtsFile::read(folder / "frames.pts", "frames.pts")),
              (std::vector<std::int64_t>{10, 20, 30}));
    writeValues(folder / "frames.pts", {});
    EXPECT_TRUE(FramePtsFile::read(folder / "frames.pts", "frames.pts").empty());
}

TEST(FramePtsFileTest, NeitherCandidateGivesTheNoPtsFileErrorWithTheLocation) {
    QTemporaryDir dir;
    const fs::path location = fs::path(dir.path().toStdString()) / "movie-high.mov";
    try {
        FramePtsFile::read(location, "frames.pts");
        FAIL() << "no error";
    } catch (const NoPtsFileError& error) {
        EXPECT_EQ(error.domain(), "no pts file found");
        EXPECT_EQ(error.code(), -1);
        EXPECT_EQ(error.url(), location);
    }
}

TEST(FramePtsFileTest, AChosenFileThatCannotBeReadIsAnError) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    fs::create_directory(folder / "frames.pts");  // exists, but is no file
    EXPECT_THROW(FramePtsFile::read(folder / "x", "frames.pts"), FileReadError);
}

}  // namespace
}  // namespace mnemix
