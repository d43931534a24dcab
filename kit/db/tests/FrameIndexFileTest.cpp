#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "db/FrameIndexFile.h"

using namespace mnemix;
using Pts2Pos = FrameIndexFile::Pts2Pos;

namespace {

std::string hexDump(const Data& bytes) {
    std::string out;
    char cell[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(cell, sizeof cell, "%02x", bytes[i]);
        out += cell;
        out += (i % 16 == 15) ? '\n' : ' ';
    }
    return out;
}

void appendLE(Data& d, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Two stretches: (600,0) (1200,4096), then after a restart (300,100).
Data golden() {
    Data d = {'F', 'I', 'D', 'X'};
    appendLE(d, 1, 4);     // version
    appendLE(d, 3, 8);     // frameCount
    appendLE(d, 1200, 8);  // maxPts
    appendLE(d, 2, 4);     // stretches
    appendLE(d, 2, 4);
    appendLE(d, 600, 8);
    appendLE(d, 0, 8);
    appendLE(d, 1200, 8);
    appendLE(d, 4096, 8);
    appendLE(d, 1, 4);
    appendLE(d, 300, 8);
    appendLE(d, 100, 8);
    return d;
}

FrameIndexFile sample() {
    FrameIndexFile index;
    index.add({600, 0});
    index.add({1200, 4096});
    index.add({300, 100});
    return index;
}

}  // namespace

TEST(FrameIndexFile, Pts2PosComparesFieldByField) {
    const Pts2Pos a{1, 5}, b{2, 3};
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b < a);
    EXPECT_FALSE(a <= b);
    EXPECT_FALSE(b <= a);
    EXPECT_FALSE(a >= b);
    EXPECT_TRUE(a > b && b > a);
    EXPECT_NE(a, b);

    const Pts2Pos early{1, 1}, late{2, 8};
    EXPECT_TRUE(early < late && early <= late && late > early && late >= early);
    EXPECT_FALSE(late < early);
    EXPECT_TRUE(early <= early && early >= early && !(early < early));
    EXPECT_EQ(early, (Pts2Pos{1, 1}));
}

TEST(FrameIndexFile, AddingSplitsStretchesWhereTimeOrPositionGoesBack) {
    const FrameIndexFile index = sample();
    ASSERT_EQ(index.stretches.size(), 2u);
    EXPECT_EQ(index.stretches[0], (std::vector<Pts2Pos>{{600, 0}, {1200, 4096}}));
    EXPECT_EQ(index.stretches[1], (std::vector<Pts2Pos>{{300, 100}}));
    EXPECT_EQ(index.frameCount, 3);
    EXPECT_EQ(index.maxPts, 1200);
    EXPECT_FALSE(index.isEmpty());
    EXPECT_EQ(index.position(299), std::nullopt);
    EXPECT_EQ(index.position(300), 100);
    EXPECT_EQ(index.position(700), 0);
    EXPECT_EQ(index.position(5000), 4096);
}

TEST(FrameIndexFile, WritesAndReadsTheGoldenBytes) {
    const Data bytes = sample().data();
    EXPECT_EQ(bytes, golden()) << "written:\n" << hexDump(bytes) << "\nexpected:\n" << hexDump(golden());

    QTemporaryDir dir;
    const std::filesystem::path file = dir.filePath("framePts2Pos.idx").toStdString();
    sample().write(file);
    const FrameIndexFile read = FrameIndexFile::read(file);
    EXPECT_EQ(read.stretches, sample().stretches);
    EXPECT_EQ(read.frameCount, 3);
    EXPECT_EQ(read.maxPts, 1200);

    const FrameIndexFile empty = FrameIndexFile::fromData(FrameIndexFile().data());
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(empty.stretches.empty());
}

TEST(FrameIndexFile, DamagedFilesAreRefused) {
    struct Case {
        const char* name;
        Data bytes;
    };
    Data wrongMagic = golden();
    wrongMagic[0] = 'X';
    Data wrongVersion = golden();
    wrongVersion[4] = 2;
    Data cut = golden();
    cut.pop_back();
    Data trailing = golden();
    trailing.push_back(0);
    Data wrongCount = golden();
    wrongCount[8] = 4;
    Data wrongMax = golden();
    wrongMax[16] = 0;
    Data hugeStretch = golden();
    hugeStretch[28] = 0xff;
    hugeStretch[29] = 0xff;
    hugeStretch[30] = 0xff;
    hugeStretch[31] = 0xff;
    const Case cases[] = {
        {"empty", {}},
        {"wrong magic", wrongMagic},
        {"unknown version", wrongVersion},
        {"cut short", cut},
        {"trailing bytes", trailing},
        {"frame count off", wrongCount},
        {"maxPts off", wrongMax},
        {"stretch count past the end", hugeStretch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(FrameIndexFile::fromData(c.bytes), FrameIndexFileError);
    }
}
