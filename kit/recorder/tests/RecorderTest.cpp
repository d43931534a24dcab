// test-labels: threads slow
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "EventLoop.h"
#include "LogCapture.h"
#include "ManualTimers.h"
#include "MovieTestSupport.h"
#include "OfflineRecorder.h"
#include "browser/ActivityDatabase.h"
#include "browser/link/BrowserWindowState.h"
#include "browser/link/TabTracking.h"
#include "db/DBStorage.h"
#include "db/FrameMeta.h"
#include "db/HistorizedValue.h"
#include "db/ScreenSetup.h"
#include "framekit/Recording.h"
#include "monitor/SystemMonitor.h"
#include "platform/CrashReporting.h"
#include "platform/UserDefaults.h"
#include "recorder/FrameBroadcastInfo.h"
#include "recorder/OCREngine.h"
#include "recorder/Recorder.h"

using namespace mnemix;
namespace fs = std::filesystem;

namespace {

using recordertest::offlineRecorderServices;
using recordertest::quietMonitorServices;

constexpr std::int64_t kStart = 1'765'000'000;  // a Saturday afternoon in December 2025

struct FakeAppLink : RecorderAppLink {
    int permissionChanges = 0;
    std::vector<std::vector<std::string>> closedBrackets;
    std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> messages;
    int statisticsUpdates = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> callNotices;
    std::vector<bool> hardware;

    void permissionsDidChange() override { ++permissionChanges; }
    void didCloseWritersWithBrackets(const std::vector<std::string>& brackets) override {
        closedBrackets.push_back(brackets);
    }
    void publishExtensionMessage(const std::string& channel, const std::string& event,
                                 const std::optional<std::string>& data) override {
        messages.emplace_back(channel, event, data);
    }
    void updateStatistics(const RecorderStatistics& statistics) override {
        ++statisticsUpdates;
        lastStatistics = statistics;
    }
    std::optional<RecorderStatistics> lastStatistics;
    void callMonitorNotification(std::int64_t name, std::int64_t callId) override {
        callNotices.emplace_back(name, callId);
    }
    void updateHardwareAcceleratedEncoding(bool isEnabled) override { hardware.push_back(isEnabled); }
};

struct CapturingReporter : platform::CrashReporter {
    std::vector<std::pair<std::string, platform::CrashEventExtras>> events;
    void event(platform::CrashEventLevel level, const std::string& message) override {
        event(level, message, {});
    }
    void event(platform::CrashEventLevel, const std::string& message,
               const platform::CrashEventExtras& extras) override {
        events.emplace_back(message, extras);
    }
};

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = fs::path(dir.path().toStdString()) / "Recordings";
        now = Date::fromTimeIntervalSince1970(double(kStart));
    }

    void TearDown() override {
        if (recorder && !recorder->isClosed()) closeAndWait();
        recorder.reset();
    }

    RecorderServices services() {
        RecorderServices s = offlineRecorderServices(monitor, grabberTimers, timers, "pilvar.test.recorder");
        s.observeScreenRecordingPermission =
            [this](std::function<void(bool)> deliver) -> std::shared_ptr<void> {
            permission = deliver;
            deliver(true);
            return nullptr;
        };
        s.terminateRecorder = [this] { ++terminations; };
        s.keepWritersOpen = [this] { return keepWritersOpen; };
        s.now = [this] { return now; };
        s.exitProcess = [this](int status) { exitStatus = status; };
        return s;
    }

    void makeRecorder(std::int64_t maxFrames = 300, std::int64_t maxSeconds = 30) {
        recorder = Recorder::create(folder, link, maxFrames, maxSeconds, 3.0, services());
    }

    void frame(int width, int height, int index, std::int64_t firstSecond = kStart) {
        recorder->didCapture(movietest::makeFrame(width, height, index, firstSecond * 600));
    }

    void closeAndWait() {
        bool done = false;
        recorder->close([&] { done = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
    }

    std::vector<fs::path> recordingFolders() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_directory() && entry.path().filename() != "Extras") out.push_back(entry.path());
        std::sort(out.begin(), out.end());
        return out;
    }

    QTemporaryDir dir;
    fs::path folder;
    Date now;
    SystemMonitor monitor{quietMonitorServices()};
    testsupport::ManualTimers timers;
    testsupport::ManualTimers grabberTimers;
    std::shared_ptr<FakeAppLink> link = std::make_shared<FakeAppLink>();
    std::function<void(bool)> permission;
    bool keepWritersOpen = false;
    int terminations = 0;
    std::optional<int> exitStatus;
    std::shared_ptr<Recorder> recorder;
};

TEST_F(RecorderTest, SetUpRecordsStartAndReportsPermissionChangesOnly) {
    ::setenv("PILVAR_RECORDER_TEST_SECRET", "hunter2-value", 1);
    makeRecorder();

    EXPECT_TRUE(fs::exists(folder / "app.db"));
    EXPECT_TRUE(fs::exists(folder / "Extras" / "extras.db"));
    EXPECT_EQ(recorder->frameGrabber()->delegate.lock(), recorder);
    // The browser records write through the monitor's app.db.
    EXPECT_EQ(browser::activityPool(), monitor.db());

    auto record = monitor.db()->read([](sql::Database& db) {
        return HistorizedValue<std::map<std::string, std::string>>::fetchLast(db, "RecorderStart");
    });
    ASSERT_TRUE(record);
    EXPECT_EQ(record->value, "0");
    ASSERT_TRUE(record->data);
    EXPECT_EQ(record->data->size(), 10u);
    const std::string environment = record->data->at("environment");
    EXPECT_NE(environment.find("PILVAR_RECORDER_TEST_SECRET"), std::string::npos);
    EXPECT_EQ(environment.find("hunter2-value"), std::string::npos) << "values must never be recorded";

    // Once at set-up, then only real changes.
    EXPECT_EQ(link->permissionChanges, 1);
    permission(true);
    EXPECT_EQ(link->permissionChanges, 1);
    permission(false);
    permission(false);
    EXPECT_EQ(link->permissionChanges, 2);
    ::unsetenv("PILVAR_RECORDER_TEST_SECRET");
}

TEST_F(RecorderTest, LifecycleWritesOneFolderAnnouncesFramesAndClosesOnce) {
    makeRecorder();
    for (int i = 0; i < 3; ++i) frame(320, 200, i);

    auto folders = recordingFolders();
    ASSERT_EQ(folders.size(), 1u);
    const std::string name = folders[0].filename().string();
    EXPECT_EQ(name, CMTime::make(kStart * 600, 600).asSortableDate() + "-320x200");
    EXPECT_EQ(recorder->grabbedFramesCount(), 3);
    EXPECT_EQ(link->statisticsUpdates, 3);
    EXPECT_EQ(recorder->statistics().frameCount, 3);

    ASSERT_EQ(link->messages.size(), 3u);
    const auto& [channel, event, data] = link->messages.back();
    EXPECT_EQ(channel, "recorder");
    EXPECT_EQ(event, "didCaptureFrame");
    ASSERT_TRUE(data);
    const auto json = nlohmann::json::parse(*data);
    EXPECT_DOUBLE_EQ(json.at("timestamp").get<double>(), double(kStart + 2));  // since 1970
    EXPECT_EQ(json.at("position").get<std::int64_t>(), (kStart + 2) * 600);
    EXPECT_FALSE(json.contains("appName")) << "no focused window, no application";
    EXPECT_FALSE(json.contains("title"));

    testsupport::LogCapture logs;
    closeAndWait();
    EXPECT_TRUE(recorder->movieWritersByFrameConfig().empty());
    EXPECT_FALSE(recorder->currentWriter());
    EXPECT_FALSE(fs::exists(folders[0] / "recorder.pid")) << "the writer was closed";
    for (const char* movie : {"movie-high-320x200.mov", "movie-half-160x100.mov", "movie-small-250x156.mov"})
        EXPECT_TRUE(fs::exists(folders[0] / movie)) << movie;

    recorder->close();
    frame(320, 200, 3);
    bool flushed = false;
    recorder->flush([&] { flushed = true; });
    EXPECT_TRUE(logs.contains("[Recorder] already closed, ignoring close request"));
    EXPECT_TRUE(logs.contains("[Recorder] already closed, ignoring grabbed frame"));
    EXPECT_TRUE(logs.contains("[Recorder] already closed, ignoring flush request"));
    EXPECT_FALSE(flushed);
    EXPECT_EQ(recorder->grabbedFramesCount(), 3);
}

TEST_F(RecorderTest, FlushesAtTheFrameLimitAndAfterQuietSeconds) {
    makeRecorder(/*maxFrames=*/5, /*maxSeconds=*/30);
    frame(320, 200, 0);
    // A new folder's first frame reaches the disk at once, so a recorder
    // that ends early leaves it readable.
    EXPECT_EQ(recorder->frames().size(), 1u) << "the first frame of a folder flushes";
    const auto folder = recordingFolders().front();
    EXPECT_EQ(fs::file_size(folder / "frames.pts"), 8u);
    EXPECT_EQ(movietest::readMovie(folder / "movie-high-320x200.mov").decodedFrames, 1);
    for (int i = 1; i < 5; ++i) frame(320, 200, i);
    EXPECT_EQ(recorder->frames().size(), 1u);
    frame(320, 200, 5);
    EXPECT_EQ(recorder->frames().size(), 6u) << "the frame at the limit flushes";
    EXPECT_EQ(recorder->framesSinceLastFlush(), 0);

    frame(320, 200, 6);
    frame(320, 200, 7);
    timers.advance(29.0);
    EXPECT_EQ(recorder->frames().size(), 6u);
    timers.advance(1.5);
    EXPECT_EQ(recorder->frames().size(), 8u) << "30 s after the last flush";

    // The timer keeps flushing without frames.
    frame(320, 200, 8);
    timers.advance(31.0);
    EXPECT_EQ(recorder->frames().size(), 9u);
    for (std::size_t i = 1; i < recorder->frames().size(); ++i)
        EXPECT_LT(recorder->frames()[i - 1].pts, recorder->frames()[i].pts);
}

TEST_F(RecorderTest, NewSizeStartsNewFolderAndClosesOldWriter) {
    makeRecorder();
    frame(320, 200, 0);
    frame(320, 200, 1);
    frame(256, 160, 2);

    auto folders = recordingFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(recorder->movieWritersByFrameConfig().size(), 1u);
    int closed = 0;
    for (const auto& f : folders) closed += fs::exists(f / "recorder.pid") ? 0 : 1;
    EXPECT_EQ(closed, 1) << "exactly the 320x200 folder is finished";
    EXPECT_TRUE(fs::exists(folders[0].string().ends_with("-320x200") ? folders[0] : folders[1]));
}

TEST_F(RecorderTest, KeepWritersOpenAlternatesBetweenTwoWriters) {
    keepWritersOpen = true;
    makeRecorder();
    for (int i = 0; i < 6; ++i) frame(i % 2 ? 256 : 320, i % 2 ? 160 : 200, i);

    EXPECT_EQ(recordingFolders().size(), 2u);
    ASSERT_EQ(recorder->movieWritersByFrameConfig().size(), 2u);

    std::map<std::uint32_t, std::string> paths;
    std::vector<std::uint32_t> ids;
    recorder->framesSince(true, false, 0, [&](auto& movFileIds, auto&, auto&, auto& framesPtsPaths) {
        ids = movFileIds;
        paths = framesPtsPaths;
    });
    ASSERT_EQ(ids.size(), 6u);
    // Each frame went to the writer of its size: the writers alternate.
    for (std::size_t i = 2; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 2]);
    EXPECT_NE(ids[0], ids[1]);
    ASSERT_EQ(paths.size(), 2u);
    for (const auto& [id, path] : paths) {
        EXPECT_EQ(fs::path(path).filename(), "frames.pts");
        EXPECT_TRUE(fs::exists(path));
    }
}

TEST_F(RecorderTest, OldBracketWritersCloseWithOneMessage) {
    keepWritersOpen = true;
    makeRecorder();
    const std::int64_t yesterday = kStart - 86400;
    now = Date::fromTimeIntervalSince1970(double(yesterday));
    frame(320, 200, 0, yesterday);
    frame(256, 160, 1, yesterday);
    EXPECT_TRUE(link->closedBrackets.empty()) << "all writers in the current bracket";

    now = Date::fromTimeIntervalSince1970(double(kStart));
    frame(320, 200, 0, kStart);

    ASSERT_EQ(link->closedBrackets.size(), 1u);
    const std::string old = Recording::bracket(Date::fromTimeIntervalSince1970(double(yesterday)));
    EXPECT_EQ(link->closedBrackets[0], (std::vector<std::string>{old, old}));
    ASSERT_EQ(recorder->movieWritersByFrameConfig().size(), 1u);
    EXPECT_EQ(recorder->movieWritersByFrameConfig().begin()->second->bracket(),
              Recording::bracket(Date::fromTimeIntervalSince1970(double(kStart))));
}

TEST_F(RecorderTest, FramesSinceATime) {
    makeRecorder();
    for (int i = 0; i < 4; ++i) frame(320, 200, i);

    struct Answer {
        std::vector<std::int64_t> pts;
        std::size_t files = 0;
    };
    auto ask = [&](bool flush, std::int64_t since) {
        Answer a;
        recorder->framesSince(flush, false, since, [&](auto& ids, auto& pts, auto& pos, auto& paths) {
            EXPECT_EQ(ids.size(), pts.size());
            EXPECT_EQ(pos.size(), pts.size());
            a.pts = pts;
            a.files = paths.size();
        });
        return a;
    };
    const std::int64_t first = kStart * 600;

    EXPECT_EQ(ask(false, 0).pts.size(), 1u) << "only the folder's first frame is flushed yet";
    EXPECT_EQ(ask(true, 0).pts.size(), 4u) << "flush=true shows the unflushed frames";

    struct Case {
        const char* name;
        std::int64_t since;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"before all", first - 1, {first, first + 600, first + 1200, first + 1800}},
        {"equal to an indexed pts excludes it", first + 600, {first + 1200, first + 1800}},
        {"between two frames", first + 601, {first + 1200, first + 1800}},
        {"equal to the last", first + 1800, {}},
        {"after the last", first + 99999, {}},
    };
    for (const auto& c : cases) {
        const Answer a = ask(false, c.since);
        EXPECT_EQ(a.pts, c.expected) << c.name;
        EXPECT_EQ(a.files, c.expected.empty() ? 0u : 1u) << c.name;
    }

    frame(320, 200, 4);
    closeAndWait();
    const auto started = std::chrono::steady_clock::now();
    const Answer late = ask(true, 0);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(waited, 1.5) << "a refused flush is waited for";
    EXPECT_EQ(late.pts.size(), 4u) << "only what the index already held";
}

// The location the monitor received last goes out with every frame's
// statistics and shows as the report's GPS line.
TEST_F(RecorderTest, StatisticsCarryTheMonitorsLastLocation) {
    makeRecorder();
    frame(320, 200, 0);
    ASSERT_TRUE(link->lastStatistics);
    EXPECT_EQ(link->lastStatistics->lastLocation, std::nullopt);
    EXPECT_EQ(link->lastStatistics->asText().find("GPS:"), std::string::npos);

    GeoPosition position;
    position.latitude = 59.437;
    position.longitude = 24.7536;
    position.timestamp = now;
    monitor.didUpdateLocation(position);
    frame(320, 200, 1);
    const RecorderStatistics::Location expected{59.437, 24.7536};
    EXPECT_EQ(link->lastStatistics->lastLocation, expected);
    EXPECT_NE(link->lastStatistics->asText().find("\u2022 GPS: 59.437, 24.7536"), std::string::npos)
        << link->lastStatistics->asText();

    position.latitude = 60.1699;
    position.longitude = 24.9384;
    monitor.didUpdateLocation(position);
    frame(320, 200, 2);
    const RecorderStatistics::Location newer{60.1699, 24.9384};
    EXPECT_EQ(link->lastStatistics->lastLocation, newer);
}

// A frame with its metadata carries the current visit of every open tab, as
// the browser link publishes them.
TEST_F(RecorderTest, FrameMetadataCarriesTheBrowsersCurrentVisits) {
    RecorderServices s = services();
    s.makeGrabber = [this](double interval) {
        FrameGrabberServices g;
        g.recordScreen = [] { return true; };
        g.timers = grabberTimers.factory();
        ScreenShotSources screen;
        screen.refreshWindows = [] { return false; };
        screen.visibleWindows = [] { return std::vector<platform::CGWindow>{}; };
        screen.mouseLocation = [] { return QPointF(1, 1); };
        screen.now = [] { return CMTime::make(kStart * 600, 600); };
        screen.image = [](const auto&, const auto&, const WindowListFilter&) {
            QImage image(64, 48, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            return std::optional<QImage>(image);
        };
        g.screenShot = screen;
        return FrameGrabber::create(interval, std::move(g));
    };
    recorder = Recorder::create(folder, link, 300, 30, 3.0, s);
    recorder->start();
    ScreenSetup::current() = ScreenSetup(now, {{std::nullopt, QRectF(0, 0, 64, 48)}});

    auto session = std::make_shared<WebSession>("guid-1", "agent", "port", "ext", "1.0", now, "google-chrome",
                                                "/usr/share/applications/google-chrome.desktop");
    session->id = 7;
    auto state = BrowserWindowState::make(session, now, nullptr);
    for (int tabId : {5, 6}) {
        auto tab =
            state->addTab({{"id", tabId}, {"windowId", 1}, {"index", tabId - 5}, {"active", tabId == 5}});
        tab->currentVisit =
            WebURLVisit::make(100 + tabId, now, 7, tabId, 40 + tabId, std::nullopt, "link", std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              "Page " + std::to_string(tabId), 1, std::nullopt, tabId - 5, tabId == 5, now);
    }
    state->addTab({{"id", 8}, {"windowId", 1}, {"index", 2}, {"active", false}});  // nothing loaded yet
    TabTracking::setSourceForTesting([state] { return std::vector{state}; });
    TabTracking::publish();

    std::optional<FrameMeta> meta;
    recorder->grabFrameWithMeta([&](std::optional<QImage> image, std::optional<Data> data) {
        EXPECT_TRUE(image);
        if (data) meta = FrameMeta::fromData(*data);
    });
    TabTracking::setSourceForTesting({});
    TabTracking::publish();
    ScreenSetup::current().reset();

    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->screens, std::vector<QRectF>{QRectF(0, 0, 64, 48)});
    ASSERT_EQ(meta->visits.size(), 2u);
    EXPECT_EQ(meta->visits[0].at("id"), 105);
    EXPECT_EQ(meta->visits[0].at("title"), "Page 5");
    EXPECT_EQ(meta->visits[1].at("id"), 106);
    EXPECT_EQ(meta->visits[1].at("tabId"), 6);
}

TEST_F(RecorderTest, LockedActivityDatabaseEndsTheProcessWithDiagnostics) {
    auto reporter = std::make_shared<CapturingReporter>();
    auto previous = platform::CrashReporter::setShared(reporter);

    RecorderServices s = services();
    std::vector<std::pair<std::string, std::vector<std::string>>> commands;
    std::vector<std::string> alertButtons;
    std::string alertMessage;
    s.openDatabase = [](const fs::path& path, bool readOnly, const sql::DatabaseMigrator* migrator) {
        if (path.filename() == "app.db") return std::shared_ptr<sql::DatabasePool>();
        return DBStorage::open(path, readOnly, migrator);
    };
    s.runCommand = [&](const std::string& path, const std::vector<std::string>& arguments) {
        commands.emplace_back(path, arguments);
        return std::string("1234 Tavrinox\n");
    };
    s.showFatalAlert = [&](const std::string& message, const std::vector<std::string>& buttons) {
        alertMessage = message;
        alertButtons = buttons;
        return 0;
    };
    s.supportEmail = "help@example.org";

    EXPECT_THROW(Recorder::create(folder, link, 300, 30, 3.0, s), RecorderSetupError);
    platform::CrashReporter::setShared(previous);

    EXPECT_EQ(exitStatus, EXIT_FAILURE);
    const std::string message = "DataBase still locked.\nPath:'" + folder.string() + "'";
    EXPECT_EQ(alertMessage, message);
    EXPECT_EQ(alertButtons,
              (std::vector<std::string>{"Please report to help@example.org - Cannot continue."}));
    ASSERT_EQ(reporter->events.size(), 1u);
    const auto& [text, extras] = reporter->events[0];
    EXPECT_EQ(text, message) << "the diagnostic goes in the extra, not the text";
    ASSERT_EQ(extras.size(), 1u);
    ASSERT_TRUE(extras.contains("info"));
    EXPECT_NE(extras.at("info").find((folder / "app.db").string()), std::string::npos);
    EXPECT_NE(extras.at("info").find("1234 Tavrinox"), std::string::npos) << "the command output";
    // The database path travels as its own argument, never through a shell.
    bool pathAsArgument = false;
    for (const auto& [program, arguments] : commands) {
        EXPECT_EQ(program.find("sh"), std::string::npos) << program;
        for (const auto& a : arguments) pathAsArgument |= a == (folder / "app.db").string();
    }
    EXPECT_TRUE(pathAsArgument);
}

TEST_F(RecorderTest, UnopenableCallDatabaseEndsWithoutAlert) {
    RecorderServices s = services();
    bool alerted = false;
    s.openDatabase = [](const fs::path& path, bool readOnly, const sql::DatabaseMigrator* migrator) {
        if (path.filename() == "extras.db") return std::shared_ptr<sql::DatabasePool>();
        return DBStorage::open(path, readOnly, migrator);
    };
    s.showFatalAlert = [&](const std::string&, const std::vector<std::string>&) {
        alerted = true;
        return 0;
    };
    testsupport::LogCapture logs;
    EXPECT_THROW(Recorder::create(folder, link, 300, 30, 3.0, s), RecorderSetupError);
    EXPECT_EQ(exitStatus, EXIT_FAILURE);
    EXPECT_FALSE(alerted);
    EXPECT_TRUE(logs.contains("DataBase still locked.\nPath:'" + folder.string() + "'"));
}

TEST_F(RecorderTest, CallNoticesCarryTheirCodes) {
    makeRecorder();
    CallInformation call;
    call.callId = 11;
    recorder->callDidStart(call);
    recorder->callInformationDidUpdate(call);
    recorder->callInformationDidFail(call);
    recorder->participantsDidChange(call);
    recorder->callDidEnd(call);
    recorder->didStartRecordingCallId(12);
    recorder->didStopRecordingCallId(12);
    recorder->invalidAudioFileDetected(12);
    recorder->silenceDetectedWarning(12);
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{0, 11}, {1, 11}, {2, 12},
                                                                         {3, 12}, {4, 12}, {5, 12}};
    EXPECT_EQ(link->callNotices, expected);
}

// MARK: pure parts

TEST(RecorderRules, OcrVetoByOwnWindowsInFront) {
    auto window = [](std::int32_t pid, std::uint32_t number, QRectF bounds) {
        platform::WindowInfoDict d;
        d[platform::WindowKey::ownerPID] = pid;
        d[platform::WindowKey::number] = number;
        d[platform::WindowKey::bounds] = platform::boundsDictionary(bounds);
        return Window{d, -1};
    };
    const QRectF focusedBounds(100, 100, 400, 300);
    const std::uint32_t focusedNumber = 7;
    const Window focused = window(1, focusedNumber, focusedBounds);
    const std::int32_t app = 4242;
    const Window over = window(app, 9, QRectF(150, 150, 50, 50));
    const Window elsewhere = window(app, 9, QRectF(900, 900, 50, 50));
    struct Case {
        const char* name;
        std::vector<Window> list;  // front to back
        std::optional<std::int32_t> parent;
        std::set<std::uint32_t> included;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"no own window", {focused}, app, {}, true},
        {"own window behind, overlapping", {focused, over}, app, {}, true},
        {"own window in front, overlapping", {over, focused}, app, {}, false},
        {"own window in front, elsewhere", {elsewhere, focused}, app, {}, true},
        {"own window in front, allowed for OCR", {over, focused}, app, {9}, true},
        {"another own window allowed", {over, focused}, app, {10}, false},
        {"second own window in front vetoes",
         {over, window(app, 10, QRectF(120, 120, 10, 10)), focused},
         app,
         {9},
         false},
        {"one in front elsewhere, one behind over it",
         {elsewhere, focused, window(app, 10, focusedBounds)},
         app,
         {},
         true},
        {"focused window missing, own window over it", {over}, app, {}, false},
        {"focused window missing, own window elsewhere", {elsewhere}, app, {}, true},
        {"parent unknown", {over, focused}, std::nullopt, {}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Recorder::ocrAllowed(c.list, c.parent, focusedNumber, focusedBounds, c.included), c.allowed)
            << c.name;
}

TEST(RecorderRules, RenditionSizes) {
    struct Case {
        int w, h;
        int halfW, halfH, smallH;
    };
    for (const Case& c : std::vector<Case>{{2880, 1800, 1440, 900, 156}, {1921, 1081, 960, 540, 140}}) {
        const auto r = Recorder::renditions(c.w, c.h);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].name, "high");
        EXPECT_EQ(r[0].width, c.w);
        EXPECT_EQ(r[1].name, "half");
        EXPECT_EQ(r[1].width, c.halfW);
        EXPECT_EQ(r[1].height, c.halfH);
        EXPECT_EQ(r[2].name, "small");
        EXPECT_EQ(r[2].width, 250);
        EXPECT_EQ(r[2].height, c.smallH);
    }
}

TEST(RecorderRules, BroadcastInfoJSON) {
    FrameBroadcastInfo info;
    info.timestamp = Date::fromTimeIntervalSince1970(1'700'000'000.5);
    info.position = 1'020'000'000'300;
    info.cursorPosition = QPointF(12.5, 30);
    info.appName = "Files";
    info.bundleID = "org.gnome.Nautilus";
    const nlohmann::json j = info;
    EXPECT_DOUBLE_EQ(j.at("timestamp").get<double>(), 1'700'000'000.5);
    EXPECT_EQ(j.at("cursorPosition"), nlohmann::json::array({12.5, 30.0}));
    EXPECT_FALSE(j.contains("title"));
    EXPECT_EQ(j.get<FrameBroadcastInfo>(), info);
}

}  // namespace
