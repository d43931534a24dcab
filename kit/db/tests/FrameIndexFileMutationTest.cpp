#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "Mutation.h"
#include "common/SizeData.h"
#include "db/FrameIndexFile.h"

using namespace mnemix;

namespace {

FrameIndexFile sampleIndex(int stretches, int perStretch) {
    FrameIndexFile index;
    std::int64_t pts = 600;
    for (int s = 0; s < stretches; ++s) {
        std::int64_t pos = 0;  // a new stretch starts where the position falls back
        for (int i = 0; i < perStretch; ++i) index.add({pts += 20, pos += 4096});
    }
    return index;
}

// Every damaged index ends in an index or a FrameIndexFileError, never in a
// read past the buffer, a huge allocation or undefined arithmetic.
TEST(FrameIndexFileMutation, DamagedIndexesAreRefused) {
    const std::vector<Data> seeds = {FrameIndexFile().data(), sampleIndex(1, 3).data(),
                                     sampleIndex(3, 2).data(), sampleIndex(2, 20).data()};
    testsupport::Mutator mutator(0xF1D5);
    const std::size_t before = testsupport::residentBytes();
    int read = 0, refused = 0;
    for (int round = 0; round < 40000; ++round) {
        const Data bytes = mutator.mutate(seeds[round % seeds.size()]);
        try {
            const auto index = FrameIndexFile::fromData(bytes);
            (void)index.position(static_cast<std::int64_t>(mutator.rng()()));
            (void)index.position(700);
            EXPECT_EQ(FrameIndexFile::fromData(index.data()).stretches, index.stretches);
            ++read;
        } catch (const FrameIndexFileError&) {
            ++refused;
        }
    }
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
    EXPECT_LT(testsupport::residentBytes(), before + testsupport::mutationMemoryBound);
}

// The file road: a header claiming more entries than a short file holds.
TEST(FrameIndexFileMutation, CountsBeyondTheFileAreRefusedFromDisk) {
    QTemporaryDir dir;
    const std::filesystem::path file = dir.path().toStdString() + "/index.fidx";
    Data bytes = sampleIndex(1, 2).data();
    for (std::uint64_t count : {0xffff'ffffull, 0x8000'0000ull, 0x1000'0000ull}) {
        SCOPED_TRACE(count);
        Data damaged = bytes;
        // The first stretch's entry count follows "FIDX", version, two int64 and the stretch count.
        for (int i = 0; i < 4; ++i) damaged[4 + 4 + 16 + 4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
        EXPECT_THROW(FrameIndexFile::read(file), FrameIndexFileError);
    }
}

}  // namespace
