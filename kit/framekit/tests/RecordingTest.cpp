#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "framekit/Recording.h"

using namespace mnemix;

TEST(RecordingBracket, CutsTheLocalDateTextToTheBracketLength) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> stored;
        int length;
    };
    const std::vector<Case> cases = {
        {"absent", std::nullopt, 10}, {"zero", 0, 10}, {"negative", -3, 10}, {"a month", 7, 7}, {"one", 1, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Recording::bracketLength(c.stored), c.length) << c.name;

    // Noon UTC is 4 May in every zone of the rig.
    const Date noon = Date::fromTimeIntervalSince1970(1683201600.25);
    const std::string full = Recording::bracket(noon, 100);
    ASSERT_EQ(full.size(), 24u);
    EXPECT_EQ(full.substr(0, 10), "2023.05.04");
    EXPECT_EQ(Recording::bracket(noon, 10), "2023.05.04");
    EXPECT_EQ(Recording::bracket(noon, 7), "2023.05");
    EXPECT_EQ(Recording::bracket(noon), "2023.05.04");  // nothing stored in the rig's defaults
    EXPECT_EQ(Recording::bracket(Date::fromTimeIntervalSince1970(1683201600.0 + 3600)), "2023.05.04");
}

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

std::vector<std::string> namesOf(const std::vector<RecordingsBracket>& brackets) {
    std::vector<std::string> names;
    for (const auto& b : brackets)
        for (const auto& r : b.recordings) names.push_back(r.name());
    return names;
}

}  // namespace

TEST(RecordingsBracketScan, GroupsDayFoldersByBracketWithTheirDuSizes) {
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    writeFile(base / "2023.05.04-09.00.00.0000-1x1" / "movie-high-1x1.mov", 200 * 1024);
    writeFile(base / "2023.05.04-17.30.00.0000-1x1" / "frames.pts", 8);
    writeFile(base / "2023.05.05-08.00.00.0000-1x1" / "frames.pts", 8);
    writeFile(base / "notes.txt", 10);

    const auto brackets = RecordingsBracket::scan(base.string(), 10);
    ASSERT_EQ(brackets.size(), 2u);
    EXPECT_EQ(brackets[0].bracket, "2023.05.04");
    EXPECT_EQ(brackets[1].bracket, "2023.05.05");
    EXPECT_EQ(namesOf(brackets),
              (std::vector<std::string>{"2023.05.04-09.00.00.0000-1x1/", "2023.05.04-17.30.00.0000-1x1/",
                                        "2023.05.05-08.00.00.0000-1x1/"}));
    const Recording& big = brackets[0].recordings[0];
    EXPECT_EQ(big.baseDir(), base.string());
    ASSERT_TRUE(big.sizeKB());
    EXPECT_GE(*big.sizeKB(), 200u);
    EXPECT_EQ(brackets[0].recordingsSizeKB(), *big.sizeKB() + brackets[0].recordings[1].sizeKB().value());
    EXPECT_EQ(brackets[1].description(),
              "2023.05.05 1 " + std::to_string(brackets[1].recordings[0].sizeKB().value()));

    const auto months = RecordingsBracket::scan(base.string(), 7);
    ASSERT_EQ(months.size(), 1u);
    EXPECT_EQ(months[0].bracket, "2023.05");
    EXPECT_EQ(months[0].recordings.size(), 3u);
}

TEST(RecordingsBracketScan, EmptyMissingAndPatternLikeFolders) {
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    EXPECT_TRUE(RecordingsBracket::scan(base.string(), 10).empty());
    EXPECT_TRUE(RecordingsBracket::scan((base / "missing").string(), 10).empty());

    // Glob characters in the recordings folder's own path are taken literally.
    const fs::path odd = base / "rec [1] {a,b} *";
    writeFile(odd / "2023.05.04-09.00.00.0000-1x1" / "frames.pts", 8);
    writeFile(base / "rec 1 a *" / "2023.05.04-10.00.00.0000-1x1" / "frames.pts", 8);
    const auto brackets = RecordingsBracket::scan(odd.string(), 10);
    EXPECT_EQ(namesOf(brackets), std::vector<std::string>{"2023.05.04-09.00.00.0000-1x1/"});
}

TEST(RecordingsBracketScan, NamesInDuOutputCannotReachOutsideTheFolder) {
    QTemporaryDir dir;
    const fs::path base = fs::path(dir.path().toStdString()) / "rec";
    writeFile(base / "2023.05.04-09.00.00.0000-1x1" / "frames.pts", 8);
    // du prints this name over two lines; the second reads as a recording "..".
    writeFile(base / "2023.05.04-x\n0\t.." / "frames.pts", 8);
    writeFile(base / "2023.05.04-y\n0\t0000.00.00-ghost" / "frames.pts", 8);
    writeFile(base / "2023.05.04-y" / "frames.pts", 8);

    const auto names = namesOf(RecordingsBracket::scan(base.string(), 10));
    std::set<std::string> onDisk;
    for (const auto& entry : fs::directory_iterator(base))
        onDisk.insert(entry.path().filename().string() + "/");
    for (const std::string& name : names) EXPECT_TRUE(onDisk.count(name)) << name;
    EXPECT_EQ(std::count(names.begin(), names.end(), "2023.05.04-09.00.00.0000-1x1/"), 1);
}

TEST(RecordingRemove, AsksFirstAndRemovesOnlyTheFolder) {
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    const fs::path folder = base / "2023.05.04-09.00.00.0000-1x1";
    writeFile(folder / "frames.pts", 8);
    writeFile(folder / "sub" / "seg0.m4s", 8);
    const Recording recording(base.string(), "2023.05.04-09.00.00.0000-1x1/", 4);

    std::vector<std::string> offered;
    EXPECT_FALSE(recording.remove([&](const std::vector<std::string>& files) {
        offered = files;
        return false;
    }));
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{(folder / "frames.pts").string(), (folder / "sub").string(),
                                                 (folder / "sub" / "seg0.m4s").string()}));
    EXPECT_TRUE(fs::exists(folder / "sub" / "seg0.m4s"));

    EXPECT_TRUE(recording.remove([](const auto&) { return true; }));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(base));
    EXPECT_FALSE(recording.remove([](const auto&) { return true; })) << "a missing folder cannot be listed";

    // A link in place of a recording folder goes, its target stays.
    const fs::path target = base / "elsewhere";
    writeFile(target / "keep.txt", 8);
    fs::create_directory_symlink(target, base / "2023.05.05-09.00.00.0000-1x1");
    EXPECT_TRUE(Recording(base.string(), "2023.05.05-09.00.00.0000-1x1/", 0).remove([](const auto&) {
        return true;
    }));
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "2023.05.05-09.00.00.0000-1x1")));
    EXPECT_TRUE(fs::exists(target / "keep.txt"));

    writeFile(base / "2023.05.06-notes.txt", 8);
    EXPECT_FALSE(Recording(base.string(), "2023.05.06-notes.txt", 4).remove([](const auto&) { return true; }))
        << "a plain file cannot be listed";
    EXPECT_TRUE(fs::exists(base / "2023.05.06-notes.txt"));
}

TEST(RecordingsBracket, UnknownSizeCountsZero) {
    RecordingsBracket bracket{"2023.05.04", {Recording("/r", "a/", 5), Recording("/r", "b/", std::nullopt)}};
    EXPECT_EQ(bracket.recordingsSizeKB(), 5u);
    EXPECT_EQ(bracket.description(), "2023.05.04 2 5");
}
