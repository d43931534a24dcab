#include "HexText.h"
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "common/SizeData.h"

using namespace mnemix;

namespace {

using testsupport::hex;

Data bytes(std::initializer_list<int> values) {
    Data out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

Data text(const std::string& s) {
    return Data(s.begin(), s.end());
}

Data lengthField(std::int64_t length) {
    Data out(8);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> (8 * i));
    return out;
}

Data concat(std::initializer_list<Data> parts) {
    Data out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Rect {
    double x, y, width, height;
};

}  // namespace

TEST(SizeDataSegments, GoldenBytes) {
    Data buffer;
    appendSizeDataAndPadding(buffer, text("abc"));
    EXPECT_EQ(hex(buffer), hex(bytes({3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 0x20, 0x20, 0x20, 0x20, 0x20})));

    // Padding counts from the buffer's first byte, not from the segment.
    Data withHeader = bytes({0xAA, 0xBB, 0xCC, 0xDD});
    appendSizeDataAndPadding(withHeader, text("abc"));
    EXPECT_EQ(hex(withHeader),
              hex(bytes({0xAA, 0xBB, 0xCC, 0xDD, 3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 0x20})));
    std::int64_t offset = 4;
    EXPECT_EQ(nextSizeDataSegment(withHeader, offset), text("abc"));
    EXPECT_EQ(offset, 16);
    EXPECT_EQ(nextSizeDataSegment(withHeader, offset), std::nullopt);
    EXPECT_EQ(offset, 16);

    Data noPad = bytes({1, 2, 3, 4});
    appendSizeDataAndPadding(noPad, text("wxyz"));
    EXPECT_EQ(hex(noPad), hex(bytes({1, 2, 3, 4, 4, 0, 0, 0, 0, 0, 0, 0, 'w', 'x', 'y', 'z'})));

    Data empty;
    appendSizeDataAndPadding(empty, Data{});
    EXPECT_EQ(hex(empty), hex(Data(8, 0)));
    offset = 0;
    const auto payload = nextSizeDataSegment(empty, offset);
    ASSERT_TRUE(payload.has_value()) << "an empty payload is a segment, not the end";
    EXPECT_TRUE(payload->empty());
    EXPECT_EQ(offset, 8);
    EXPECT_EQ(nextSizeDataSegment(empty, offset), std::nullopt);
}

TEST(SizeDataSegments, PayloadLengthsGiveWholeWords) {
    for (std::size_t length = 1; length <= 9; ++length) {
        Data buffer;
        appendSizeDataAndPadding(buffer, Data(length, 0x41));
        EXPECT_EQ(buffer.size(), length <= 8 ? 16u : 24u) << "payload of " << length;
        for (std::size_t i = 8 + length; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0x20);
    }
}

TEST(SizeDataSegments, ListRoundTripsAfterAHeader) {
    const std::vector<Data> payloads = {text("first"), Data{}, Data(8, 7), text("a/b"), Data(17, 0xFF)};
    Data blob = lengthField(20200526);  // a version word, as the history blobs have
    for (auto& p : payloads) appendSizeDataAndPadding(blob, p);
    EXPECT_EQ(blob.size() % 8, 0u);

    std::int64_t offset = 8;
    std::vector<Data> read;
    while (auto segment = nextSizeDataSegment(blob, offset)) {
        EXPECT_EQ(offset % 8, 0);
        read.push_back(*segment);
    }
    EXPECT_EQ(read, payloads);
    EXPECT_EQ(offset, static_cast<std::int64_t>(blob.size()));
}

TEST(SizeDataSegments, DamagedOrExhaustedBuffersGiveNoneAndKeepTheOffset) {
    struct Case {
        const char* name;
        Data buffer;
        std::int64_t offset;
    };
    const std::vector<Case> cases = {
        {"empty buffer", {}, 0},
        {"offset at the end",
         concat({lengthField(1), bytes({'x', 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20})}), 16},
        {"offset past the end", lengthField(0), 9},
        {"negative offset", lengthField(0), -8},
        {"cut inside the length field", bytes({3, 0, 0, 0}), 0},
        {"cut inside the length field after a header", bytes({9, 9, 9, 9, 9, 9, 9, 9, 1, 0, 0}), 8},
        {"length past the end", concat({lengthField(9), text("abcdefgh")}), 0},
        {"length one past the end", concat({lengthField(4), text("abc")}), 0},
        {"negative length", concat({lengthField(-1), text("abcdefgh")}), 0},
        {"most negative length", concat({lengthField(INT64_MIN), text("abcdefgh")}), 0},
        {"huge length that would overflow", concat({lengthField(INT64_MAX), text("abcdefgh")}), 0},
        {"huge length after a header", concat({lengthField(0), lengthField(INT64_MAX - 8)}), 8},
    };
    for (const auto& c : cases) {
        std::int64_t offset = c.offset;
        EXPECT_EQ(nextSizeDataSegment(c.buffer, offset), std::nullopt) << c.name;
        EXPECT_EQ(offset, c.offset) << c.name;
    }
}

TEST(SizeDataSegments, PaddingIsSkippedWhateverItHolds) {
    Data buffer = concat({lengthField(2), bytes({'o', 'k', 0, 1, 2, 3, 4, 5}), lengthField(1), bytes({'z'})});
    std::int64_t offset = 0;
    EXPECT_EQ(nextSizeDataSegment(buffer, offset), text("ok"));
    EXPECT_EQ(offset, 16);
    // The last segment has no padding at all: the offset moves past the end.
    EXPECT_EQ(nextSizeDataSegment(buffer, offset), text("z"));
    EXPECT_EQ(offset, 32);
    EXPECT_EQ(nextSizeDataSegment(buffer, offset), std::nullopt);
}

// Random buffers, many shaped like segment lists: the reader stays inside the
// buffer (ASan checks) and either returns what the length field names or none.
TEST(SizeDataSegments, RandomBuffersNeverReadOutside) {
    std::mt19937_64 random(0x5EED);
    const std::array<std::int64_t, 8> specialLengths = {0, 1, 7, 8, -1, INT64_MIN, INT64_MAX, INT64_MAX - 7};
    for (int round = 0; round < 5000; ++round) {
        Data buffer;
        const int parts = static_cast<int>(random() % 5);
        for (int p = 0; p < parts; ++p) {
            const std::int64_t length = random() % 3 == 0 ? specialLengths[random() % specialLengths.size()]
                                                          : static_cast<std::int64_t>(random() % 40);
            Data field = lengthField(length);
            const std::size_t keep = random() % 4 == 0 ? random() % 9 : 8;  // sometimes cut short
            buffer.insert(buffer.end(), field.begin(), field.begin() + static_cast<std::ptrdiff_t>(keep));
            const std::size_t payload = random() % 40;
            for (std::size_t i = 0; i < payload; ++i) buffer.push_back(static_cast<std::uint8_t>(random()));
        }
        // Exact copy in its own allocation, so ASan sees any read past the end.
        const Data exact(buffer.begin(), buffer.end());
        std::int64_t offset = static_cast<std::int64_t>(random() % (exact.size() + 10)) - 2;
        for (int step = 0; step < 10; ++step) {
            const std::int64_t before = offset;
            const auto segment = nextSizeDataSegment(exact, offset);
            if (!segment) {
                ASSERT_EQ(offset, before);
                break;
            }
            ASSERT_GE(before, 0);
            const auto start = static_cast<std::size_t>(before) + 8;
            ASSERT_LE(start + segment->size(), exact.size());
            ASSERT_TRUE(std::equal(segment->begin(), segment->end(),
                                   exact.begin() + static_cast<std::ptrdiff_t>(start)));
            const auto end = static_cast<std::int64_t>(start + segment->size());
            ASSERT_EQ(offset, (end + 7) / 8 * 8);
        }
    }
}

TEST(SizeDataRawBytes, PlainValuesAndArrays) {
    EXPECT_EQ(hex(dataFrom<std::int64_t>(0x0102030405060708)), hex(bytes({8, 7, 6, 5, 4, 3, 2, 1})));
    EXPECT_EQ(dataFrom(Rect{1, 2, 3, 4}).size(), 32u);
    EXPECT_EQ(hex(dataFrom(1.0)), hex(bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})));

    const std::vector<std::int64_t> times = {-1, 0, 600, INT64_MAX};
    const Data image = dataFromArray(times);
    EXPECT_EQ(hex(image),
              hex(concat({lengthField(-1), lengthField(0), lengthField(600), lengthField(INT64_MAX)})));
    EXPECT_EQ(toArray<std::int64_t>(image), times);

    const std::vector<Rect> rects = {{1, 2, 3, 4}, {-5, 6.5, 7, 8}};
    const auto back = toArray<Rect>(dataFromArray(rects));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].y, 6.5);

    EXPECT_TRUE(dataFromArray(std::vector<double>{}).empty());
    EXPECT_TRUE(toArray<double>(Data{}).empty());
    // A remainder shorter than one element is ignored.
    EXPECT_EQ(toArray<std::int64_t>(Data(20, 0)).size(), 2u);
    EXPECT_TRUE(toArray<std::int64_t>(Data(7, 0)).empty());
}

class SizeDataFiles : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const Data& content) {
        const std::filesystem::path path = std::filesystem::path(dir_.path().toStdString()) / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
        return path;
    }
    QTemporaryDir dir_;
};

TEST_F(SizeDataFiles, ReadsWholeFilesAndArrays) {
    const std::vector<std::int64_t> pts = {100, 200, 300};
    Data content = dataFromArray(pts);
    content.push_back(0x99);  // a cut-off last record
    const auto path = write("frames.pts", content);
    EXPECT_EQ(contentOf(path), content);
    EXPECT_EQ(contentOf(path, ReadingOptions::mappedIfSafe | ReadingOptions::uncached), content);
    EXPECT_EQ(toArray<std::int64_t>(path, ReadingOptions::mappedIfSafe), pts);

    // Larger than one read, and an empty file.
    Data big(300000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31);
    EXPECT_EQ(contentOf(write("big.dat", big)), big);
    EXPECT_TRUE(contentOf(write("empty.dat", {})).empty());
}

TEST_F(SizeDataFiles, FilesWithoutASizeAreReadToTheEnd) {
    const Data status = contentOf("/proc/self/status");
    EXPECT_FALSE(status.empty());
}

TEST_F(SizeDataFiles, ReadErrorsCarryTheSystemReason) {
    const auto missing = std::filesystem::path(dir_.path().toStdString()) / "missing.pts";
    try {
        contentOf(missing);
        FAIL() << "no error for a missing file";
    } catch (const FileReadError& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(e.path(), missing);
    }
    EXPECT_THROW(toArray<std::int64_t>(missing), FileReadError);
    try {
        contentOf(dir_.path().toStdString());
        FAIL() << "no error for a directory";
    } catch (const FileReadError& e) {
        EXPECT_EQ(e.code(), std::errc::is_a_directory);
    }
}
