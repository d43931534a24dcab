// test-labels: threads
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "EventLoop.h"
#include "LogCapture.h"
#include "MainQueue.h"
#include "framekit/FrameReader.h"
#include "framekit/PtsCache.h"
#include "framekit/Recording.h"
#include "platform/UserDefaults.h"

using namespace mnemix;
namespace fs = std::filesystem;

namespace {

void writePts(const fs::path& path, const std::vector<std::int64_t>& times) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(times.data()),
              std::streamsize(times.size() * sizeof(std::int64_t)));
}

std::vector<std::int64_t> readPts(const fs::path& path) {
    auto data = PtsCache::read(path.string());
    return data ? data->pts : std::vector<std::int64_t>{};
}

std::vector<std::string> pathsOf(const FrameReaderResult& result) {
    std::vector<std::string> paths;
    for (const auto& file : result.ptsFiles) paths.push_back(file->path());
    return paths;
}

struct EventCounts {
    int didChange = 0;
    int countDidChange = 0;
    std::vector<std::string> order;

    explicit EventCounts(FrameReader& reader) {
        QObject::connect(&reader, &FrameReader::framesDidChange, [this] {
            ++didChange;
            order.push_back("didChange");
        });
        QObject::connect(&reader, &FrameReader::framesCountDidChange, [this] {
            ++countDidChange;
            order.push_back("countDidChange");
        });
    }
};

// A recorder link that answers from worker threads with scripted answers,
// at once or when released.
class ScriptedRecorder : public RecorderCommunicable {
public:
    struct Answer {
        std::vector<std::uint32_t> fileNumbers;
        std::vector<std::int64_t> times;
        std::map<std::uint32_t, std::string> paths;
    };

    ~ScriptedRecorder() override {
        release();
        for (auto& worker : workers_) worker.join();
    }

    void flush(std::function<void()> onCompletion) override { onCompletion(); }

    void getFramesSince(bool, bool, std::int64_t since, FramesCompletion onCompletion) override {
        sinces.push_back(since);
        Answer answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        pending_.push_back([answer, onCompletion] {
            onCompletion(answer.fileNumbers, answer.times, std::vector<std::int64_t>(answer.times.size()),
                         answer.paths);
        });
        if (!hold) release();
    }

    void release() {
        for (auto& task : pending_) workers_.emplace_back(task);
        pending_.clear();
    }

    std::deque<Answer> answers;
    std::vector<std::int64_t> sinces;
    bool hold = false;

private:
    std::vector<std::function<void()>> pending_;
    std::vector<std::thread> workers_;
};

// Runs an update and waits for its completion.
void update(FrameReader& reader) {
    bool done = false;
    reader.updateFromRecorder(false, false, [&] { done = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
}

class FrameReaderFolder : public ::testing::Test {
protected:
    fs::path base() const { return fs::path(dir_.path().toStdString()) / "rec"; }
    fs::path folder(const std::string& name) const { return base() / name; }

    QTemporaryDir dir_;
};

}  // namespace

TEST_F(FrameReaderFolder, LoadsDirectAndSubFolderFilesWithoutDeletedFrames) {
    writePts(base() / "frames.pts", {0, 600000, 1200000});
    writePts(folder("2023.05.04-09.00.00.0000-b") / "frames.pts", {3000600, 3000000});
    writePts(folder("2023.05.04-08.00.00.0000-a") / "frames.pts", {2000000, 1200000});
    writePts(folder("2023.05.04-10.00.00.0000-x-unreadable") / "frames.pts", {5000000});
    writePts(folder("2023.05.04-11.00.00.0000-c") / "deeper" / "frames.pts", {6000000});
    writePts(base() / FrameReader::deletedFramesFileName, {600000});

    FrameReader reader(base().string(), nullptr, true);
    const FrameReaderResult& result = reader.currentResult();
    EXPECT_EQ(result.frames, (std::vector<std::int64_t>{0, 1200000, 2000000, 3000000, 3000600}));
    EXPECT_EQ(pathsOf(result), (std::vector<std::string>{
                                   (base() / "frames.pts").string(),
                                   (folder("2023.05.04-08.00.00.0000-a") / "frames.pts").string(),
                                   (folder("2023.05.04-09.00.00.0000-b") / "frames.pts").string(),
                               }));
    EXPECT_EQ(result.deletedFrames, (std::unordered_set<std::int64_t>{600000}));

    EventCounts events(reader);
    reader.reload();
    EXPECT_EQ(events.order, (std::vector<std::string>{"countDidChange", "didChange", "countDidChange"}))
        << "the load's own event, then reload's two";
    EXPECT_EQ(reader.currentResult().frames.size(), 5u);
}

TEST_F(FrameReaderFolder, MissingFolderLoadsEmptyAndSendsTheEventAnyway) {
    FrameReader reader(folder("missing").string(), nullptr, false);
    EventCounts events(reader);
    reader.load();
    EXPECT_TRUE(reader.currentResult().frames.empty());
    EXPECT_EQ(events.countDidChange, 1);
}

TEST_F(FrameReaderFolder, DeletionsAreAppendedOnceAndSurviveAReload) {
    writePts(base() / "frames.pts", {100, 200, 300});
    FrameReader reader(base().string(), nullptr, true);
    EventCounts events(reader);
    const fs::path deleted = base() / FrameReader::deletedFramesFileName;

    struct Case {
        const char* name;
        std::int64_t frame;
        std::vector<std::int64_t> frames;
        std::vector<std::int64_t> file;
        int events;
    };
    const std::vector<Case> cases = {
        {"first delete creates the file", 200, {100, 300}, {200}, 1},
        {"again: nothing written, no event", 200, {100, 300}, {200}, 1},
        {"a time not in the list is still recorded", 250, {100, 300}, {200, 250}, 2},
        {"the last frame", 300, {100}, {200, 250, 300}, 3},
    };
    for (const Case& c : cases) {
        reader.deleteFrame(c.frame);
        EXPECT_EQ(reader.currentResult().frames, c.frames) << c.name;
        EXPECT_EQ(readPts(deleted), c.file) << c.name;
        EXPECT_EQ(events.didChange, c.events) << c.name;
        EXPECT_EQ(events.countDidChange, c.events) << c.name;
    }

    reader.reload();
    EXPECT_EQ(reader.currentResult().frames, (std::vector<std::int64_t>{100}));
}

TEST_F(FrameReaderFolder, RecorderUpdatesKeepTheListAscendingAndGrowKnownFiles) {
    const fs::path known = folder("2023.05.04-09.00.00.0000-a") / "frames.pts";
    const fs::path fresh = folder("2023.05.04-10.00.00.0000-b") / "frames.pts";
    writePts(known, {800, 1000});
    auto recorder = std::make_shared<ScriptedRecorder>();
    FrameReader reader(base().string(), recorder, true);
    ASSERT_TRUE(PtsCache::shared().contains(known.string()));
    EventCounts events(reader);
    std::vector<std::string> logged;
    FrameReaderLog::setLogger([&](const std::string& line) { logged.push_back(line); });

    writePts(known, {800, 1000, 900, 1200, 1100});
    recorder->answers.push_back({{1, 1, 1, 1}, {900, 1000, 1200, 1100}, {{1, known.string()}}});
    update(reader);
    EXPECT_EQ(recorder->sinces, std::vector<std::int64_t>{1000});
    EXPECT_EQ(reader.currentResult().frames, (std::vector<std::int64_t>{800, 1000, 1100, 1200}));
    EXPECT_FALSE(PtsCache::shared().contains(known.string())) << "a growing file is read again";
    ASSERT_EQ(reader.currentResult().ptsCount(), 1);
    EXPECT_EQ(reader.currentResult().ptsFiles[0]->frameRange(), (FrameRange{800, 1200}));
    EXPECT_EQ(events.countDidChange, 1);
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find(" with PTS: 1000 returned 4 frames"), std::string::npos) << logged.back();

    // A new recording folder, duplicates and a deleted last frame.
    reader.deleteFrame(1200);
    writePts(fresh, {1300, 1400});
    recorder->answers.push_back({{2, 2, 2, 2}, {1400, 1300, 1400, 1200}, {{2, fresh.string()}}});
    update(reader);
    EXPECT_EQ(recorder->sinces.back(), 1100);
    EXPECT_EQ(reader.currentResult().frames, (std::vector<std::int64_t>{800, 1000, 1100, 1300, 1400}));
    EXPECT_EQ(pathsOf(reader.currentResult()), (std::vector<std::string>{known.string(), fresh.string()}));

    // An empty answer is no news.
    const int before = events.countDidChange;
    update(reader);
    EXPECT_EQ(events.countDidChange, before);
    FrameReaderLog::setLogger({});
}

// A recorder killed after it wrote frames the reader was not told of: the
// first answer of the relaunched one, from a new folder, brings them in
// from the killed one's file, or from its folder when the reader never
// heard of it.
TEST_F(FrameReaderFolder, ANewFolderBringsTheFramesAKilledRecorderLeftInItsFile) {
    const fs::path killed = folder("2023.05.04-09.00.00.0000-a") / "frames.pts";
    const fs::path relaunched = folder("2023.05.04-09.05.00.0000-b") / "frames.pts";
    writePts(killed, {800, 1000});
    auto recorder = std::make_shared<ScriptedRecorder>();
    FrameReader reader(base().string(), recorder, true);
    ASSERT_EQ(reader.currentResult().frames, (std::vector<std::int64_t>{800, 1000}));
    writePts(killed, {800, 1000, 1100, 1200});
    reader.deleteFrame(1000);

    // The same folder's answer is taken as it is.
    recorder->answers.push_back({{1}, {1100}, {{1, killed.string()}}});
    update(reader);
    EXPECT_EQ(reader.currentResult().frames, (std::vector<std::int64_t>{800, 1100}));

    writePts(relaunched, {1500});
    recorder->answers.push_back({{2, 2}, {1500, 1600}, {{2, relaunched.string()}}});
    update(reader);
    EXPECT_EQ(recorder->sinces.back(), 1100);
    EXPECT_EQ(reader.currentResult().frames, (std::vector<std::int64_t>{800, 1100, 1200, 1500, 1600}));
    EXPECT_EQ(reader.currentResult().ptsFiles[0]->frameRange().upperBound, 1200);

    // A recorder nobody asked, killed too: its folder comes in with the
    // next new one.
    const fs::path unasked = folder("2023.05.04-09.10.00.0000-c") / "frames.pts";
    const fs::path third = folder("2023.05.04-09.15.00.0000-d") / "frames.pts";
    writePts(unasked, {1700, 1800});
    recorder->answers.push_back({{3}, {1900}, {{3, third.string()}}});
    update(reader);
    EXPECT_EQ(reader.currentResult().frames,
              (std::vector<std::int64_t>{800, 1100, 1200, 1500, 1600, 1700, 1800, 1900}));
    EXPECT_EQ(pathsOf(reader.currentResult()), (std::vector<std::string>{killed.string(), relaunched.string(),
                                                                         unasked.string(), third.string()}));
}

TEST_F(FrameReaderFolder, UpdateOfAnEmptyListTakesTheWholeAnswer) {
    auto recorder = std::make_shared<ScriptedRecorder>();
    FrameReader reader(base().string(), recorder, true);
    testsupport::LogCapture log;
    const std::string path = (folder("2023.05.04-09.00.00.0000-a") / "frames.pts").string();
    recorder->answers.push_back({{1, 1, 7}, {300, 100, 200}, {{1, path}}});
    update(reader);
    EXPECT_EQ(recorder->sinces, std::vector<std::int64_t>{0});
    EXPECT_EQ(reader.currentResult().frames, (std::vector<std::int64_t>{100, 200, 300}))
        << "a frame of an unknown file is still taken";
    EXPECT_EQ(pathsOf(reader.currentResult()), std::vector<std::string>{path});
    EXPECT_TRUE(log.contains("no pts for [1], 7"));
    EXPECT_TRUE(log.contains("!!! shouldNeverHappen pts not found "));
}

TEST_F(FrameReaderFolder, OverlappingUpdateCompletesAtOnceWithoutAsking) {
    auto recorder = std::make_shared<ScriptedRecorder>();
    recorder->hold = true;
    FrameReader reader(base().string(), recorder, true);
    recorder->answers.push_back({{1}, {500}, {{1, (base() / "frames.pts").string()}}});

    std::vector<std::string> completions;
    reader.updateFromRecorder(true, false, [&] { completions.push_back("first"); });
    testsupport::drainMainQueue();
    ASSERT_TRUE(reader.inGetFramesSinceCall());
    reader.updateFromRecorder(false, true, [&] { completions.push_back("second"); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return !completions.empty(); }));
    EXPECT_EQ(completions, std::vector<std::string>{"second"});
    EXPECT_EQ(recorder->sinces.size(), 1u);

    recorder->release();
    ASSERT_TRUE(testsupport::spinUntil([&] { return completions.size() == 2; }));
    EXPECT_EQ(completions.back(), "first");
    EXPECT_FALSE(reader.inGetFramesSinceCall());
    EXPECT_EQ(reader.currentResult().frames, std::vector<std::int64_t>{500});

    // The next one asks again.
    recorder->hold = false;
    update(reader);
    EXPECT_EQ(recorder->sinces.size(), 2u);
}

TEST_F(FrameReaderFolder, UpdateWithoutRecorderCompletesOnALaterMainQueueTurn) {
    writePts(base() / "frames.pts", {100});
    FrameReader reader(base().string(), nullptr, true);
    bool done = false;
    reader.updateFromRecorder(false, false, [&] { done = true; });
    EXPECT_FALSE(done);
    testsupport::drainMainQueue();
    EXPECT_TRUE(done);
    EXPECT_EQ(reader.currentResult().frames, std::vector<std::int64_t>{100});
}

TEST_F(FrameReaderFolder, ReaderReleasedWhileAskingStillCompletes) {
    auto recorder = std::make_shared<ScriptedRecorder>();
    recorder->hold = true;
    bool done = false;
    {
        FrameReader reader(base().string(), recorder, false);
        reader.updateFromRecorder(false, false, [&] { done = true; });
        testsupport::drainMainQueue();
    }
    recorder->answers.clear();
    recorder->release();
    EXPECT_TRUE(testsupport::spinUntil([&] { return done; }));
}

class FrameReaderMaintenance : public FrameReaderFolder {
protected:
    void SetUp() override {
        const std::vector<std::pair<std::string, std::int64_t>> days = {
            {"2023.05.01", 49000}, {"2023.05.02", 50000}, {"2023.05.03", 51000}, {"2023.05.04", 52000}};
        for (const auto& [day, frame] : days)
            writePts(folder(day + "-09.00.00.0000-1x1") / "frames.pts", {frame});
        // Beside the recordings folder: what an injected ".." would reach.
        writePts(fs::path(dir_.path().toStdString()) / "victim" / "frames.pts", {1});
        fs::create_directories(folder("2023.05.01-x\n0\t.."));
    }
    void TearDown() override { platform::UserDefaults::standard().remove(FrameReader::maxDayCountKey); }

    static void setLimit(std::int64_t days) {
        ASSERT_TRUE(platform::UserDefaults::standard().set(FrameReader::maxDayCountKey, days));
    }
    std::vector<std::string> dayFolders() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(base()))
            if (entry.is_directory()) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FrameReaderMaintenance, RemovesTheOldestDaysOncePerDayAndReloads) {
    FrameReader reader(base().string(), nullptr, true, true);
    EXPECT_EQ(dayFolders().size(), 5u) << "no limit set: nothing removed";

    setLimit(2);
    EventCounts events(reader);
    reader.maintenance();
    EXPECT_EQ(dayFolders(), (std::vector<std::string>{"2023.05.01-x\n0\t..", "2023.05.03-09.00.00.0000-1x1",
                                                      "2023.05.04-09.00.00.0000-1x1"}));
    EXPECT_EQ(reader.currentBracket(), Recording::bracket(Date::now()));
    EXPECT_EQ(events.didChange, 1);
    EXPECT_EQ(reader.currentResult().frames, (std::vector<std::int64_t>{51000, 52000}));
    EXPECT_TRUE(fs::exists(fs::path(dir_.path().toStdString()) / "victim" / "frames.pts"));

    writePts(folder("2023.04.30-09.00.00.0000-1x1") / "frames.pts", {1});
    reader.maintenance();
    EXPECT_TRUE(fs::exists(folder("2023.04.30-09.00.00.0000-1x1"))) << "the same day scans no more";
    EXPECT_EQ(events.didChange, 1);
}

TEST_F(FrameReaderMaintenance, OnlyThePruningReaderRemovesAndThenAtConstruction) {
    setLimit(2);
    FrameReader viewer(base().string(), nullptr, true);
    viewer.maintenance();
    EXPECT_EQ(dayFolders().size(), 5u) << "a reader that views a folder never prunes";

    FrameReader app(base().string(), nullptr, false, true);
    EXPECT_EQ(dayFolders().size(), 3u);
    EXPECT_EQ(app.currentResult().frames, (std::vector<std::int64_t>{51000, 52000})) << "pruning reloads";
}
