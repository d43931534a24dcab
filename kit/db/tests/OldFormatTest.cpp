#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "db/MovieFile.h"
#include "db/OldFormat.h"

using namespace mnemix;

namespace {

OldFormat::FileInfo summary() {
    OldFormat::FileInfo info;
    info.fileName = "2024_01_10_10_00_00_0000";
    info.framesWritten = 3;
    info.firstFrameCMTime = CMTime::make(600, 600);
    info.lastFrameCMTime = CMTime::make(1800, 600);
    info.movieFiles = {{"1920x1080", "hd.mp4"}, {"960x540", "sd.mp4"}};
    info.dataPoints = "points.json";
    return info;
}

std::string oldText(const Data& d) {
    return std::string(d.begin(), d.end());
}

Data oldBytes(const std::string& s) {
    return Data(s.begin(), s.end());
}

const std::string goldenSummary =
    R"({"fileName":"2024_01_10_10_00_00_0000","framesWritten":3,)"
    R"("firstFrameCMTime":{"value":600,"timescale":600},"lastFrameCMTime":{"value":1800,"timescale":600},)"
    R"("movieFiles":{"1920x1080":"hd.mp4","960x540":"sd.mp4"},"dataPoints":"points.json"})";

}  // namespace

TEST(OldFormatFileInfo, EncodesKeysInFieldOrderAndDecodesBack) {
    EXPECT_EQ(oldText(summary().data()), goldenSummary);
    EXPECT_EQ(OldFormat::FileInfo::fromData(oldBytes(goldenSummary)), summary());

    OldFormat::FileInfo unnamed = summary();
    unnamed.fileName.reset();
    const std::string encoded = oldText(unnamed.data());
    EXPECT_EQ(encoded.find("fileName"), std::string::npos);
    EXPECT_EQ(OldFormat::FileInfo::fromData(oldBytes(encoded)), unnamed);

    // Keys outside the set are ignored.
    auto j = nlohmann::json::parse(goldenSummary);
    j["extra"] = 1;
    EXPECT_EQ(OldFormat::FileInfo::decoded(j), summary());
}

TEST(OldFormatFileInfo, MissingOrMistypedRequiredKeysFailTheDecoding) {
    for (const char* key :
         {"framesWritten", "firstFrameCMTime", "lastFrameCMTime", "movieFiles", "dataPoints"}) {
        SCOPED_TRACE(key);
        auto j = nlohmann::json::parse(goldenSummary);
        j.erase(key);
        EXPECT_THROW(OldFormat::FileInfo::decoded(j), nlohmann::json::out_of_range);
    }
    struct Case {
        const char* name;
        const char* key;
        nlohmann::json value;
    };
    const Case cases[] = {
        {"frames as text", "framesWritten", "3"},
        {"frames past Int32", "framesWritten", 4294967296LL},
        {"time without timescale", "firstFrameCMTime", nlohmann::json{{"value", 1}}},
        {"time as number", "lastFrameCMTime", 1.5},
        {"movie files of numbers", "movieFiles", nlohmann::json{{"a", 1}}},
        {"file name as number", "fileName", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto j = nlohmann::json::parse(goldenSummary);
        j[c.key] = c.value;
        EXPECT_THROW(OldFormat::FileInfo::decoded(j), nlohmann::json::exception);
    }
}

TEST(MovieFile, OrderedByAreaEqualOnlyInEveryField) {
    const QUrl folder = QUrl::fromLocalFile("/rec");
    const MovieFile wide{std::nullopt, folder, "a.mp4", 1920, 1080};
    const MovieFile tall{std::nullopt, folder, "a.mp4", 1080, 1920};
    EXPECT_FALSE(wide < tall);
    EXPECT_FALSE(tall < wide);
    EXPECT_TRUE(wide <= tall && tall <= wide && wide >= tall);
    EXPECT_NE(wide, tall);
    EXPECT_EQ(wide, (MovieFile{std::nullopt, folder, "a.mp4", 1920, 1080}));

    MovieFile dated = wide;
    dated.modificationDate = Date{1};
    EXPECT_NE(wide, dated);
    EXPECT_NE(wide, (MovieFile{std::nullopt, folder, "b.mp4", 1920, 1080}));

    const MovieFile small{std::nullopt, folder, "s.mp4", 960, 540};
    EXPECT_TRUE(small < wide && wide > small && !(wide <= small));
    EXPECT_EQ(small.url().toLocalFile().toStdString(), "/rec/s.mp4");
}

TEST(OldFormat, ReadsAFolderBuiltOnDisk) {
    QTemporaryDir dir;
    OldFormat::FileInfo info = summary();
    info.movieFiles["thumbnail"] = "t.mp4";       // not a frame size
    info.movieFiles["10x10"] = "../outside.mp4";  // leads out of the folder
    {
        QFile file(dir.filePath(OldFormat::summaryFileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const Data d = info.data();
        file.write(reinterpret_cast<const char*>(d.data()), static_cast<qint64>(d.size()));
        QFile movie(dir.filePath("hd.mp4"));
        ASSERT_TRUE(movie.open(QIODevice::WriteOnly));
    }
    FrameIndexFile index;
    index.add({600, 0});
    index.write(dir.filePath(OldFormat::frameIndexFileName).toStdString());

    OldFormat recording(QUrl::fromLocalFile(dir.path()));
    EXPECT_EQ(recording.fileInfo, info);
    ASSERT_EQ(recording.movieFiles.size(), 2u);
    for (const auto& m : recording.movieFiles)
        EXPECT_EQ(m.modificationDate.has_value(), m.fileName == "hd.mp4") << m.fileName;
    ASSERT_TRUE(recording.smallestUrl());
    EXPECT_EQ(recording.smallestUrl()->toLocalFile(), dir.filePath("sd.mp4"));
    EXPECT_EQ(recording.highestUrl().toLocalFile(), dir.filePath("hd.mp4"));
    EXPECT_EQ(recording.framePts2PosUrl().toLocalFile(), dir.filePath(OldFormat::frameIndexFileName));
    EXPECT_EQ(recording.frameIndex().position(600), 0);
}

TEST(OldFormat, AFolderWithoutMovieFilesHasNoSmallestOrHighest) {
    QTemporaryDir dir;
    OldFormat::FileInfo info = summary();
    info.movieFiles.clear();
    QFile file(dir.filePath(OldFormat::summaryFileName));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const Data d = info.data();
    file.write(reinterpret_cast<const char*>(d.data()), static_cast<qint64>(d.size()));
    file.close();
    OldFormat recording(QUrl::fromLocalFile(dir.path()));
    EXPECT_FALSE(recording.smallestUrl());
    EXPECT_TRUE(recording.highestUrl().isEmpty());
    EXPECT_THROW(OldFormat(QUrl::fromLocalFile(dir.filePath("missing"))), std::exception);
}
