// test-labels: display dbus s3 slow
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "account/backend/LocalBackend.h"
#include "common/Date.h"
#include "db/DBStorage.h"
#include "monitor/ActivityQueries.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "storage/LocalStorage.h"
#include "storage/StorageInfoFiles.h"
#include "storage/StorageLocationManager.h"
#include "storage/StorageManager.h"
#include "storage/StorageViews.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/S3Rig.h"
#include "tests/support/Screenshots.h"

using namespace std::chrono_literals;

namespace {

// The real app on the test display, with a home of its own.
class AppLaunch : public ::testing::Test {
protected:
    QTemporaryDir home;
    // Short: the rendezvous socket below it must fit a Unix socket address.
    QTemporaryDir runtime{QDir::tempPath() + "/r-XXXXXX"};
    QProcess app;
    QByteArray err;
    QByteArray out;

    std::string path(const char* name) const { return home.filePath(name).toStdString(); }

    platform::UserDefaults defaults() const {
        return platform::UserDefaults("ai.t52.meta", path("config/Pilvar"));
    }

    void start(const QString& alertAnswer, const QProcessEnvironment& extra = {}) {
        std::filesystem::permissions(runtime.path().toStdString(), std::filesystem::perms::owner_all);
        auto environment = testsupport::privateHomeEnvironment(home.path(), runtime.path());
        environment.insert("PILVAR_ALERT_ANSWER", alertAnswer);
        environment.insert(extra);
        app.setProcessEnvironment(environment);
        app.start(PILVAR_TAVRINOX, {});
        ASSERT_TRUE(app.waitForStarted(testsupport::hangGuardMs));
    }

    void SetUp() override {
        QObject::connect(&app, &QProcess::readyReadStandardError,
                         [this] { err += app.readAllStandardError(); });
        QObject::connect(&app, &QProcess::readyReadStandardOutput,
                         [this] { out += app.readAllStandardOutput(); });
    }

    void TearDown() override {
        if (app.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        if (!testsupport::spinUntil([&] { return app.state() == QProcess::NotRunning; }, 30s)) app.kill();
        app.waitForFinished();
    }

    bool logged(const std::string& text) const { return err.toStdString().find(text) != std::string::npos; }

    // An extension of the base folder's Extensions, turned on, whose program
    // is `main`, in a set-up that needs no onboarding.
    void installExtension(const std::string& folder, const std::string& id, const std::string& main) {
        namespace fs = std::filesystem;
        const fs::path extension = path(("base/Extensions/" + folder).c_str());
        fs::create_directories(extension);
        fs::copy_file(fs::path(PILVAR_TAVRINOX).parent_path().parent_path() / "share/pilvar/pilvar.py",
                      extension / "pilvar.py");
        std::ofstream(extension / "manifest.json")
            << R"({"id": ")" << id << R"(", "name": "Example", "description": "d", "version": "0.1.0"})";
        std::ofstream(extension / "main.py") << main;
        auto store = defaults();
        store.set("isOnboardingAccessibilityDone", true);
        store.set("isOnboardingScreenRecordingDone", true);
        store.set("isTourGuideSeen", true);
        store.set("baseURL", path("base"));
        const std::string url =
            QUrl::fromLocalFile(QString::fromStdString(extension.string())).toString().toStdString();
        store.set("enabledExtensions", platform::DefaultsValue::Array{platform::DefaultsValue(url)});
    }

    // The desktop account's recordings folder connected to the folder
    // destination "Backup", in a destinations document as a developer build
    // takes it from the environment.
    struct Connected {
        std::filesystem::path recordings;
        std::string document;
        std::shared_ptr<mnemix::Storage> storage;
    };
    Connected connectToBackupFolder() const {
        Connected connected;
        connected.recordings =
            path("data/Tirnel/Pilvar-") + mnemix::backend::desktopAccount()->uid + "/Recordings";
        std::filesystem::create_directories(connected.recordings);
        mnemix::StorageLocationManager locations(mnemix::ConfigStore{
            [&](const mnemix::Data& data) { connected.document.assign(data.begin(), data.end()); },
            [] { return mnemix::ConfigStore::Read{}; }, "memory"});
        auto backup = std::make_shared<mnemix::LocalStorage>("Backup", path("backup"));
        connected.storage = mnemix::RecordingsInfo::connectRecordings(connected.recordings.string(), backup,
                                                                      std::nullopt, locations);
        return connected;
    }

    // The lifecycle lines in the order they came.
    std::vector<std::string> lifecycle() const {
        std::vector<std::string> lines;
        const std::string tag = ".Lifecycle] info: ";
        for (const auto& line : err.split('\n')) {
            const auto text = line.toStdString();
            if (const auto at = text.find(tag); at != std::string::npos)
                lines.push_back(text.substr(at + tag.size()));
        }
        return lines;
    }

    // Whether `expected` occurs in the lifecycle lines in this order.
    ::testing::AssertionResult inOrder(const std::vector<std::string>& expected) const {
        const auto lines = lifecycle();
        auto at = lines.begin();
        for (const auto& want : expected) {
            at = std::find(at, lines.end(), want);
            if (at == lines.end())
                return ::testing::AssertionFailure() << "missing or out of order: " << want;
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(AppLaunch, ChainRunsAndStartsCaptureOnlyWhenNotPaused) {
    struct Case {
        const char* name;
        bool paused;
        const char* alertAnswer;  // the manual-pause prompt's button
        bool started;
    };
    const Case cases[] = {
        {"capturing", false, "0", true},
        {"paused, continue without", true, "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto store = defaults();
            store.set("isOnboardingAccessibilityDone", true);
            store.set("isOnboardingScreenRecordingDone", true);
            store.set("recordingPaused", c.paused);
        }
        start(c.alertAnswer);
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return logged("zuvivOrez done") || app.state() == QProcess::NotRunning; }, 150s))
            << err.toStdString();
        EXPECT_TRUE(
            inOrder({"startApp", "Creating local storage manager", "Creating image cache", "startApp - 1",
                     "checkFrames", "Did check frames", "Will start and connect recorder",
                     "recorderProcess.onHandshake", "Did start and connect recorder", "startApp - done",
                     "zuvivOrez", "Opening database", "Starting recorder communicator", "zuvivOrez done"}))
            << err.toStdString();
        // Standard output comes through a pipe of its own, read apart from
        // the log's.
        if (c.started) {
            EXPECT_TRUE(
                testsupport::spinUntil([&] { return out.contains("recorderProcess.service?.start..."); }));
        }
        EXPECT_EQ(logged("modal alert: " + tavrinox::AppDelegate::manualPauseMessage), c.paused);
        // In the data folder of the desktop account, which the local backend signs in.
        const std::string base = path("data/Tirnel/Pilvar-") + mnemix::backend::desktopAccount()->uid;
        EXPECT_TRUE(std::filesystem::exists(base + "/Recordings/app.db"));
        EXPECT_TRUE(std::filesystem::exists(base + "/Recordings/Extras/extras.db"));
        EXPECT_EQ(defaults().integerValue("TNpid"), app.processId());
        // The web engine (Qt's and our module of it) comes with the first
        // web page, not with the start.
        {
            std::ifstream maps("/proc/" + std::to_string(app.processId()) + "/maps");
            std::string webEngine;
            for (std::string line; webEngine.empty() && std::getline(maps, line);)
                if (line.find("WebEngine") != std::string::npos) webEngine = line;
            EXPECT_EQ(webEngine, "");
        }

        // The normal quit ends the recorder and removes the crash marker.
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        ASSERT_TRUE(testsupport::spinUntil([&] { return app.state() == QProcess::NotRunning; },
                                           testsupport::hangGuard));
        // A sanitizer's report of a fault in the quit lands on standard error.
        EXPECT_EQ(app.exitCode(), 0) << err.toStdString();
        EXPECT_FALSE(defaults().integerValue("TNpid"));
        if (!c.started) {
            EXPECT_FALSE(out.contains("recorderProcess.service?.start..."));
        }
        err.clear();
        out.clear();
    }
}

// The onboarding window's X id; none while it is not shown.
std::optional<QString> onboardingWindow() {
    QProcess search;
    search.start("xdotool", {"search", "--onlyvisible", "--name", "^Pilvar Setup$"});
    search.waitForFinished(testsupport::hangGuardMs);
    const QString id = QString::fromUtf8(search.readAllStandardOutput()).trimmed().split('\n').value(0);
    if (id.isEmpty()) return std::nullopt;
    return id;
}

// A first start in a fresh home opens the onboarding (the desktop user is
// the local backend's account, so on its accessibility page). Escape asks
// whether to quit the set-up and the window stays. Quit half-way, a later
// start without the onboarding ends the unfinished set-up, so the keys
// that wait for it work again.
TEST_F(AppLaunch, AFirstStartOpensTheOnboardingAndALaterStartEndsAQuitSetUp) {
    start("1");
    std::optional<QString> window;
    ASSERT_TRUE(testsupport::spinUntil([&] { return (window = onboardingWindow()).has_value(); }, 120s))
        << err.toStdString();
    testsupport::spin(1000);
    testsupport::saveScreenScreenshot("AppLaunch-first-start-onboarding");
    EXPECT_TRUE(logged("Will onboard if needed"));
    EXPECT_FALSE(logged("zuvivOrez done")) << "the launch waits for the set-up";
    QProcess::execute("xdotool", {"windowactivate", "--sync", *window});
    QProcess::execute("xdotool", {"key", "--window", *window, "Escape"});
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return logged("modal alert: Quit Setup?"); }, testsupport::hangGuard))
        << err.toStdString();
    testsupport::spin(500);
    EXPECT_TRUE(onboardingWindow()) << "Continue Setup keeps the window";
    EXPECT_EQ(defaults().boolValue("isOnboardingStarted"), true);

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return app.state() == QProcess::NotRunning; }, testsupport::hangGuard))
        << err.toStdString();
    EXPECT_EQ(defaults().boolValue("isOnboardingStarted"), true) << "quitting leaves the set-up unfinished";
    // As after quitting on the screen-recording page.
    defaults().set("isOnboardingAccessibilityDone", true);
    err.clear();
    start("0");
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return logged("zuvivOrez done") || app.state() == QProcess::NotRunning; }, 150s))
        << err.toStdString();
    EXPECT_FALSE(onboardingWindow());
    EXPECT_EQ(defaults().boolValue("isOnboardingStarted"), false);
}

// The set-up's last page starts the tutorial with its knob: the tour's
// callout shows once the set-up window closed. The knobs sit where the
// window's fixed 900x600 layout puts them along its foot: the page's knob in
// the middle, Skip and Next at the right.
TEST_F(AppLaunch, TheSetUpsTutorialKnobStartsTheTour) {
    start("1");
    ASSERT_TRUE(testsupport::spinUntil([&] { return onboardingWindow().has_value(); }, 120s))
        << err.toStdString();
    const auto click = [](int x) {
        if (const auto window = onboardingWindow())
            QProcess::execute("xdotool",
                              {"mousemove", "--window", *window, QString::number(x), "540", "click", "1"});
    };
    const auto pageKnob = [&] { click(450); };
    const auto done = [&](const char* key) { return defaults().boolValue(key).value_or(false); };
    // Each wait asks X through a process: every 50 ms leaves the cores to
    // the app.
    constexpr auto every = 50ms;
    ASSERT_TRUE(testsupport::askUntil(
        pageKnob, [&] { return done("isOnboardingAccessibilityDone"); }, testsupport::hangGuard, 3s, every))
        << err.toStdString();
    // Next to the screen-recording page, its knob, Next (or Skip) to the
    // last page, and its knob, until the set-up window closed.
    ASSERT_TRUE(testsupport::askUntil(
        [&] {
            click(900 - 32 - 60);
            testsupport::spin(1000);
            pageKnob();
            click(900 - 32 - 120 - 16 - 55);
        },
        [] { return !onboardingWindow(); }, testsupport::hangGuard, 3s, every))
        << err.toStdString();
    EXPECT_TRUE(done("isOnboardingScreenRecordingDone"));
    EXPECT_TRUE(testsupport::spinUntil(
        [] {
            QProcess search;
            search.start("xdotool", {"search", "--onlyvisible", "--name", "^Pilvar tour$"});
            search.waitForFinished(testsupport::hangGuardMs);
            return !search.readAllStandardOutput().trimmed().isEmpty();
        },
        testsupport::hangGuard, every))
        << err.toStdString();
    testsupport::saveScreenScreenshot("AppLaunch-tour-after-set-up");
}

TEST_F(AppLaunch, StorageFailureShowsTheAlertAndExitsNonZero) {
    // No volume has all of its space free.
    defaults().set("requiredFreeSpace", "100%");
    // Past the onboarding, which comes before the storage check.
    defaults().set("isOnboardingAccessibilityDone", true);
    start("0");
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return app.state() == QProcess::NotRunning; }, testsupport::hangGuard))
        << err.toStdString();
    EXPECT_NE(app.exitCode(), 0);
    EXPECT_TRUE(logged("modal alert: ")) << err.toStdString();
    EXPECT_TRUE(inOrder({"startApp", "Creating local storage manager"}));
    EXPECT_FALSE(logged("checkFrames"));
    EXPECT_FALSE(logged("Will start and connect recorder"));
}

// The storage session runs from the launch: the account's sign-in reads the
// recordings folder's link and starts the folder's offline-movie manager.
TEST_F(AppLaunch, AConnectedRecordingsFolderGetsItsManagerAtTheSignIn) {
    {
        auto store = defaults();
        store.set("isOnboardingAccessibilityDone", true);
        store.set("isOnboardingScreenRecordingDone", true);
    }
    const Connected connected = connectToBackupFolder();
    const std::filesystem::path& recordings = connected.recordings;
    const std::string& document = connected.document;
    ASSERT_FALSE(document.empty());
    QProcessEnvironment extra;
    extra.insert("T52_UNSAFE_KEYCHAIN_JSON", QString::fromStdString(document));
    start("0", extra);
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return logged("zuvivOrez done") || app.state() == QProcess::NotRunning; }, 150s))
        << err.toStdString();
    EXPECT_TRUE(testsupport::spinUntil([&] { return out.contains("INFO: already configured"); }));
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return std::filesystem::exists(recordings / "movieOfflineManager.log"); },
        testsupport::hangGuard))
        << out.toStdString();
}

// The start gives the folder's manager the user's retention, cache and backup
// settings: with 30 days kept, no cache time and no backup links, the
// stored segments of recordings 5 and 15 days old stay and the one of 40
// days goes (the managers' own 10 days would take the 15 days' too, their
// cache day keep all), and the converted movies go without a backup tree.
TEST_F(AppLaunch, TheStartAppliesTheRetentionAndBackupSettings) {
    {
        auto store = defaults();
        store.set("isOnboardingAccessibilityDone", true);
        store.set("isOnboardingScreenRecordingDone", true);
        store.set("cloudSyncPaused", false);
        store.set("retentionPeriod", std::int64_t{30});
        store.set("cacheTimeToLive", std::int64_t{0});
        store.set("createBackupForMovieFiles", false);
    }
    const Connected connected = connectToBackupFolder();
    const std::filesystem::path& recordings = connected.recordings;
    std::map<int, std::filesystem::path> segmentOf, movieOf;
    {
        mnemix::StorageManager uploader(connected.storage->subdir("hlsNoEnc"),
                                        mnemix::Path(recordings.string()));
        for (const int daysBack : {5, 15, 40}) {
            const QString day = QDate::currentDate().addDays(-daysBack).toString("yyyy.MM.dd");
            const std::filesystem::path folder =
                recordings / (day.toStdString() + "-10.00.00.0000-" + std::to_string(daysBack));
            std::filesystem::create_directories(folder / "_segs_/movie-high-1");
            std::ofstream(folder / "checked");
            std::ofstream(folder / "converted_to_hls");
            std::ofstream(folder / "hls_checked");
            movieOf[daysBack] = folder / "movie-high-1.mov";
            std::ofstream(movieOf[daysBack]) << "movie of " << daysBack;
            segmentOf[daysBack] = folder / "_segs_/movie-high-1/seg-0.m4s";
            std::ofstream(segmentOf[daysBack]) << "segment of " << daysBack;
            uploader.store(mnemix::Path(segmentOf[daysBack].string()), false);
        }
    }
    QProcessEnvironment extra;
    extra.insert("T52_UNSAFE_KEYCHAIN_JSON", QString::fromStdString(connected.document));
    start("0", extra);
    const auto gone = [&] {
        return !std::filesystem::exists(segmentOf[40]) &&
               std::all_of(movieOf.begin(), movieOf.end(),
                           [](const auto& movie) { return !std::filesystem::exists(movie.second); });
    };
    ASSERT_TRUE(testsupport::spinUntil([&] { return gone() || app.state() == QProcess::NotRunning; }, 150s))
        << err.toStdString();
    // The removals of one pass are queued together: any other would have
    // landed beside these.
    testsupport::spin(3000);
    EXPECT_TRUE(std::filesystem::exists(segmentOf[5]));
    EXPECT_TRUE(std::filesystem::exists(segmentOf[15]));
    EXPECT_FALSE(std::filesystem::exists(recordings.parent_path() / "BackupTree"));
}

// A quit while the folder's upload hangs on the network: the app exits in
// seconds, not after the requests' time-outs and tries, and the cut store
// keeps its in-progress marker for the roll-back at the next start.
TEST_F(AppLaunch, AQuitDoesNotWaitForAHangingUpload) {
    ASSERT_FALSE(testsupport::s3RigEnv("PILVAR_TEST_S3_ENDPOINT").empty()) << "runs under the rig's s3 label";
    {
        auto store = defaults();
        store.set("isOnboardingAccessibilityDone", true);
        store.set("isOnboardingScreenRecordingDone", true);
        store.set("cloudSyncPaused", false);
    }
    const std::filesystem::path recordings =
        path("data/Tirnel/Pilvar-") + mnemix::backend::desktopAccount()->uid + "/Recordings";
    std::filesystem::create_directories(recordings / ".packs" / "framesPts");
    std::string document;
    mnemix::StorageLocationManager locations(
        mnemix::ConfigStore{[&](const mnemix::Data& data) { document.assign(data.begin(), data.end()); },
                            [] { return mnemix::ConfigStore::Read{}; }, "memory"});
    locations.addDestination("rig", "S3",
                             {{"endpoint", testsupport::s3RigEnv("PILVAR_TEST_S3_ENDPOINT")},
                              {"bucket", testsupport::s3RigEnv("PILVAR_TEST_S3_BUCKET")},
                              {"accessKeyId", testsupport::s3RigEnv("PILVAR_TEST_S3_ACCESS_KEY")},
                              {"secretAccessKey", testsupport::s3RigEnv("PILVAR_TEST_S3_SECRET")}});
    mnemix::RecordingsInfo::connectRecordings(recordings.string(), locations.storage("rig"), std::nullopt,
                                              locations);
    // A pack waiting to go, as a pass leaves it.
    std::ofstream(recordings / ".packs" / "framesPts" /
                  (QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".zip"))
        << std::string(100000, 'p');
    const auto markers = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(recordings))
            n += entry.path().filename().string().starts_with("inProgress-");
        return n;
    };
    // The request log, on as the user turns it on: by making the file.
    const std::filesystem::path requestLog = path("data/Tirnel/S3.log");
    std::ofstream{requestLog};
    std::filesystem::permissions(requestLog, std::filesystem::perms(0644));
    const auto requested = [&](const std::string& operation) {
        std::ifstream in(requestLog);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("Request:\n  " + operation) != std::string::npos;
    };
    testsupport::s3RigControl(R"({"hang": true})");
    QProcessEnvironment extra;
    extra.insert("T52_UNSAFE_KEYCHAIN_JSON", QString::fromStdString(document));
    start("0", extra);
    // The pack's upload and the storage figures' listing both hang.
    const bool sending = testsupport::spinUntil(
        [&] { return markers() > 0 && requested("PutObject") && requested("ListObjectsV2"); }, 150s);
    if (!sending) testsupport::s3RigControl(R"({"hang": false})");
    ASSERT_TRUE(sending) << out.toStdString();
    testsupport::spin(2000);

    const auto quitAt = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    const bool ended = testsupport::spinUntil([&] { return app.state() == QProcess::NotRunning; }, 120s);
    const auto took = std::chrono::steady_clock::now() - quitAt;
    testsupport::s3RigControl(R"({"hang": false})");
    ASSERT_TRUE(ended) << err.toStdString();
    EXPECT_LT(took, 40s) << "the quit waited on the network";
    EXPECT_TRUE(logged("applicationWillTerminate quit"));
    EXPECT_EQ(markers(), 1) << "the cut store is rolled back at the next start";
    EXPECT_EQ(std::filesystem::status(requestLog).permissions(), std::filesystem::perms(0600));
}

// A backend configuration file that exists but cannot be used ends the
// start before anything else runs, with a message naming the file.
TEST_F(AppLaunch, AnUnusableBackendConfigurationStopsTheStartNamingTheFile) {
    const std::string file = path("config/Pilvar/backend-development.json");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    for (const char* text : {"{\"url\": ", "{\"url\": \"http://backend.example.org\"}"}) {
        SCOPED_TRACE(text);
        std::ofstream(file) << text;
        err.clear();
        start("0");
        ASSERT_TRUE(testsupport::spinUntil([&] { return app.state() == QProcess::NotRunning; },
                                           testsupport::hangGuard))
            << err.toStdString();
        EXPECT_NE(app.exitCode(), 0);
        EXPECT_TRUE(logged("modal alert: The backend configuration file " + file)) << err.toStdString();
        EXPECT_FALSE(logged("Will start MnemixSession"));
        EXPECT_FALSE(std::filesystem::exists(path("data/Tirnel/Backend")));
    }
}

// The bounds of each shown window of that process (X id, frame), or of the
// one with that name.
std::vector<std::pair<QString, QRect>> shownWindows(const QStringList& search) {
    QProcess find;
    find.start("xdotool", QStringList{"search", "--onlyvisible"} + search);
    find.waitForFinished(testsupport::hangGuardMs);
    std::vector<std::pair<QString, QRect>> out;
    for (const QByteArray& id : find.readAllStandardOutput().split('\n')) {
        if (id.trimmed().isEmpty()) continue;
        QProcess geometry;
        geometry.start("xdotool", {"getwindowgeometry", "--shell", QString::fromLatin1(id.trimmed())});
        if (!geometry.waitForFinished(testsupport::hangGuardMs)) continue;
        std::map<QByteArray, int> value;
        for (const QByteArray& line : geometry.readAllStandardOutput().split('\n'))
            if (const auto at = line.indexOf('='); at > 0) value[line.left(at)] = line.mid(at + 1).toInt();
        out.emplace_back(QString::fromLatin1(id.trimmed()),
                         QRect(value["X"], value["Y"], value["WIDTH"], value["HEIGHT"]));
    }
    return out;
}

void clickScreenAt(QPoint at, const char* button = "1") {
    QProcess::execute("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())});
    testsupport::spin(300);
    QProcess::execute("xdotool", {"click", button});
}

// The running app's floating button menu, in development mode, opens the
// tag browser with real clicks: one window sized to the rig's 1920-wide
// screen (1440 x 900) showing the like just stored, the same one again from
// its second row, and Ctrl+W closes it.
TEST_F(AppLaunch, TheFloatingButtonMenuOpensTheTagBrowser) {
    {
        auto store = defaults();
        store.set("isOnboardingAccessibilityDone", true);
        store.set("isOnboardingScreenRecordingDone", true);
        store.set("isTourGuideSeen", true);
        store.set("appMode", std::string("development"));
        // Development mode offers the day's replay at 8 pm, which takes the
        // floating button over; the next one is a day away, whatever the hour.
        store.set("DailyOverviewShowAt",
                  platform::DefaultsDate{mnemix::Date::now().timeIntervalSinceReferenceDate() + 86400});
    }
    start("0");
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return logged("zuvivOrez done") || app.state() == QProcess::NotRunning; }, 150s))
        << err.toStdString();
    std::vector<std::pair<QString, QRect>> button;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            return !(button = shownWindows({"--name", "^Pilvar floating button$"})).empty();
        },
        testsupport::hangGuard));
    const QString pid = QString::number(app.processId());
    const auto browser = [&]() -> std::optional<std::pair<QString, QRect>> {
        for (const auto& w : shownWindows({"--pid", pid}))
            if (w.second.size() == QSize(1440, 900)) return w;
        return std::nullopt;
    };
    ASSERT_FALSE(browser());

    // A like of the present moment, stored by the recorder.
    const std::string appDb =
        path("data/Tirnel/Pilvar-") + mnemix::backend::desktopAccount()->uid + "/Recordings/app.db";
    const auto likes = [&] {
        auto pool = mnemix::DBStorage::open(appDb, true);
        if (!pool) return 0;
        int n = 0;
        for (const auto& moment : mnemix::ActivityQueries(pool).getTaggedMoments())
            n += moment.type == "tag:like";
        return n;
    };
    testsupport::spin(3000);
    QProcess::execute("xdotool", {"key", "--clearmodifiers", "ctrl+alt+l"});
    ASSERT_TRUE(testsupport::spinUntil([&] { return likes() == 1; }, testsupport::hangGuard))
        << err.toStdString();

    // The rows under the menu's buttons, 32 high: Ask, Viewer, Audio
    // Capture, Extensions, Tag Browser, Show Reminders, Threads, Screenshots.
    const auto openRow = [&](int row) {
        clickScreenAt(button.front().second.center(), "3");
        std::vector<std::pair<QString, QRect>> menu;
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                return !(menu = shownWindows({"--name", "^Pilvar menu$"})).empty();
            },
            testsupport::hangGuard));
        testsupport::spin(800);
        const QRect bounds = menu.front().second;
        testsupport::saveScreenScreenshot("AppLaunch-floating-menu-row" + std::to_string(row));
        const int listTop = bounds.y() + bounds.height() - 10 - 8 * 32;
        clickScreenAt(QPoint(bounds.center().x(), listTop + row * 32 + 16));
    };
    openRow(4);
    std::optional<std::pair<QString, QRect>> shown;
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return (shown = browser()).has_value(); }, testsupport::hangGuard))
        << err.toStdString();
    // The like's tile at the grid's top left, right of the folder list and
    // under the bars: a line down through it crosses its frame, caption and
    // border, where the empty grid is one grey.
    const auto tileColours = [&] {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        std::set<QRgb> colours;
        for (int y = shown->second.y() + 175; y <= shown->second.y() + 480; y += 2)
            colours.insert(screen.pixel(shown->second.x() + 400, y));
        return colours.size();
    };
    EXPECT_TRUE(testsupport::spinUntil([&] { return tileColours() > 3; }, testsupport::hangGuard))
        << "no tile in the grid";
    testsupport::saveScreenScreenshot("AppLaunch-tag-browser");

    // "Screenshots" fronts the same window.
    QProcess::execute("xdotool", {"mousemove", "5", "5"});
    testsupport::spin(500);
    openRow(7);
    testsupport::spin(1500);
    int browsers = 0;
    for (const auto& w : shownWindows({"--pid", pid})) browsers += w.second.size() == QSize(1440, 900);
    EXPECT_EQ(browsers, 1);

    QProcess::execute("xdotool", {"windowactivate", "--sync", shown->first});
    testsupport::spin(300);
    QProcess::execute("xdotool", {"key", "--clearmodifiers", "ctrl+w"});
    EXPECT_TRUE(testsupport::spinUntil([&] { return !browser(); }, testsupport::hangGuard));
}

// A second start while the app runs (from a menu, a script, or a link the
// app is not listening for yet) ends at once: the running app's bus and its
// extension are left alone, and a link reaches the running app.
// As root the web engine must run without its sandbox (it ends its process
// otherwise), but only the engine: the recorder and the other programs the
// app starts never get the variable that turns it off.
TEST_F(AppLaunch, AsRootOnlyTheWebEngineGoesWithoutItsSandbox) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) GTEST_SKIP() << "the sandbox is turned off only for root";
    const fs::path answer = path("window.answer");
    installExtension(
        "page", "PAGE-1",
        "import asyncio, json\nimport pilvar\n"
        "loop = asyncio.get_event_loop()\n"
        "center = pilvar.MessageCenter(loop)\n"
        "async def show():\n"
        "    await center.ready()\n"
        "    window = await center.request('ui.renderHTML', {'html': '<p>A page</p>', 'width': 300, "
        "'height': 200})\n"
        "    open('" +
            answer.string() +
            "', 'w').write(json.dumps(window))\n"
            "loop.create_task(show())\n"
            "center.run()\n");
    // This test program's own web engine setup must not reach the app.
    const QByteArray own = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    start("0");
    if (!own.isEmpty()) qputenv("QTWEBENGINE_DISABLE_SANDBOX", own);
    const auto answered = [&] {
        std::ifstream in(answer);
        std::string text;
        std::getline(in, text);
        return text;
    };
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return !answered().empty() || app.state() == QProcess::NotRunning; }, 150s))
        << err.toStdString();
    EXPECT_NE(answered().find("windowID"), std::string::npos) << answered();
    // The page is up and the app still runs.
    testsupport::spin(2000);
    ASSERT_EQ(app.state(), QProcess::Running) << err.toStdString();

    // Every process the app started in its home but the engine's own.
    int looked = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ignored;
        const std::string exe = fs::read_symlink(entry.path() / "exe", ignored).filename().string();
        // The web windows' process runs the engine, with the engine's own.
        if (exe == "QtWebEngineProcess" || exe == "TavrinoxWebWindows") continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::vector<std::string> variables;
        for (std::string variable; std::getline(environ, variable, '\0');) variables.push_back(variable);
        if (std::find(variables.begin(), variables.end(), "HOME=" + home.path().toStdString()) ==
            variables.end())
            continue;
        if (std::stoll(name) != app.processId()) ++looked;
        for (const auto& variable : variables)
            EXPECT_NE(variable.rfind("QTWEBENGINE_DISABLE_SANDBOX=", 0), 0u)
                << exe << " (pid " << name << ")";
    }
    // Its children: the recorder at least (the extension's program has an
    // environment of its own, without a HOME).
    EXPECT_GE(looked, 1);
}

// A second start ends also when its environment names another runtime
// folder, or none: the one-app lock is the user's.
TEST_F(AppLaunch, ASecondStartEndsAndLeavesTheRunningAppsExtensionAlone) {
    namespace fs = std::filesystem;
    const fs::path pids = path("extension.pids");
    installExtension("example", "EXAMPLE-1",
                     "import asyncio, os\nimport pilvar\nopen('" + pids.string() +
                         "', 'a').write('%d\\n' % os.getpid())\n"
                         "center = pilvar.MessageCenter(asyncio.get_event_loop())\n"
                         "center.run()\n");
    const auto started = [&] {
        std::ifstream in(pids);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    start("0");
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return !started().empty() || app.state() == QProcess::NotRunning; }, 150s))
        << err.toStdString();
    ASSERT_EQ(started().size(), 1u) << err.toStdString();
    const pid_t program = std::stoi(started().front());

    // One app per user, whatever runtime folder a start's environment names.
    QTemporaryDir otherRuntime;
    ASSERT_EQ(::chmod(otherRuntime.path().toLocal8Bit().constData(), 0700), 0);
    struct Start {
        const char* name;
        QStringList arguments;
        std::optional<QString> runtime;                   // none: no XDG_RUNTIME_DIR
        std::optional<QString> temporary = std::nullopt;  // another TMPDIR
    };
    QTemporaryDir otherTemporary;
    const QString sameRuntime = app.processEnvironment().value("XDG_RUNTIME_DIR");
    for (const auto& start :
         {Start{"again", {}, sameRuntime}, Start{"a link", {"pilvar://settings"}, sameRuntime},
          Start{"another runtime folder", {}, otherRuntime.path()},
          Start{"no runtime folder", {}, std::nullopt},
          Start{"no runtime folder and another temporary folder", {}, std::nullopt, otherTemporary.path()}}) {
        SCOPED_TRACE(start.name);
        QProcessEnvironment environment = app.processEnvironment();
        if (start.runtime)
            environment.insert("XDG_RUNTIME_DIR", *start.runtime);
        else
            environment.remove("XDG_RUNTIME_DIR");
        if (start.temporary) environment.insert("TMPDIR", *start.temporary);
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(PILVAR_TAVRINOX, start.arguments);
        ASSERT_TRUE(second.waitForStarted(testsupport::hangGuardMs));
        const bool ended = testsupport::spinUntil([&] { return second.state() == QProcess::NotRunning; },
                                                  testsupport::hangGuard);
        if (!ended) {
            second.kill();
            second.waitForFinished();
        }
        EXPECT_TRUE(ended) << "a second app runs beside the first";
        EXPECT_EQ(second.exitCode(), 0);
    }
    // The link opened the running app's window.
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            return !shownWindows({"--pid", QString::number(app.processId()), "--name", "^Settings$"}).empty();
        },
        testsupport::hangGuard));
    // Long enough for a lost bus to end the program and start it again.
    testsupport::spin(5000);
    EXPECT_EQ(started().size(), 1u) << "the extension was started again";
    EXPECT_EQ(::kill(program, 0), 0) << "the extension's program was ended";
    EXPECT_FALSE(logged("Redis connection lost")) << err.toStdString();
    EXPECT_TRUE(app.state() == QProcess::Running);
}

}  // namespace

namespace {

// Runs `program` with `args`, its exit status.
int sudoTestToolStatus(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000)) return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The processes of the executable at `exe` (of any when empty) whose real
// and effective user is `uid`, with their HOME.
std::map<pid_t, std::string> sudoTestProcessesOf(const std::filesystem::path& exe, uid_t uid) {
    std::map<pid_t, std::string> found;
    std::error_code error;
    const auto target = exe.empty() ? exe : std::filesystem::canonical(exe, error);
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ignored;
        if (!exe.empty() && std::filesystem::read_symlink(entry.path() / "exe", ignored) != target) continue;
        std::ifstream status(entry.path() / "status");
        bool ours = false, ended = false;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("State:", 0) == 0) {
                // An ended child not reaped yet shows no environment.
                ended = line.find('Z') != std::string::npos;
            } else if (line.rfind("Uid:", 0) == 0) {
                unsigned real = 0, effective = 0;
                ours = std::sscanf(line.c_str(), "Uid: %u %u", &real, &effective) == 2 && real == uid &&
                       effective == uid;
            }
        if (!ours || ended) continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string home;
        for (std::string variable; std::getline(environ, variable, '\0');)
            if (variable.rfind("HOME=", 0) == 0) home = variable.substr(5);
        found[static_cast<pid_t>(std::stoi(name))] = home;
    }
    return found;
}

}  // namespace

// `sudo scripts/run.sh`, asked for by a user: the app and its recorder run
// as that user, in that user's HOME, and the build gets the jobs the user
// set. The script runs from a copy of the
// clone whose install and build steps are done (a user runs them in a
// clone of their own) and whose app is this build's.
TEST(RunScriptThroughSudo, TheAppRunsAsTheUserWhoAskedInTheirHome) {
    if (::geteuid() != 0 || !QFile::exists("/usr/bin/sudo") || !QFile::exists("/usr/sbin/useradd"))
        GTEST_SKIP() << "needs root, sudo and useradd, to make a throwaway user who asks sudo for run.sh";
    const QString user = QString("pilvarsudo%1").arg(::getpid());
    QTemporaryDir clone("/tmp/pilvar-sudo-XXXXXX");
    ASSERT_TRUE(clone.isValid());
    const std::filesystem::path root = clone.path().toStdString();
    const std::filesystem::path home = std::filesystem::path("/home") / user.toStdString();
    const std::string sudoers = "/etc/sudoers.d/" + user.toStdString();
    const std::filesystem::path app = root / "build/release/app/Tavrinox";
    ASSERT_EQ(sudoTestToolStatus("/usr/sbin/useradd", {"-m", "-d", QString::fromStdString(home.string()),
                                                       "-s", "/bin/bash", user}),
              0);
    QProcess id;
    id.start("id", {"-u", user});
    ASSERT_TRUE(id.waitForFinished(testsupport::hangGuardMs));
    const uid_t uid = static_cast<uid_t>(id.readAllStandardOutput().trimmed().toULong());
    ASSERT_NE(uid, 0u);
    struct Cleanup {
        QString user;
        std::string sudoers;
        uid_t uid;
        ~Cleanup() {
            // Everything the throwaway user runs was started here.
            testsupport::spinUntil(
                [&] {
                    const auto running = sudoTestProcessesOf({}, uid);
                    for (const auto& [pid, home] : running) ::kill(pid, SIGKILL);
                    return running.empty();
                },
                std::chrono::seconds(30));
            std::filesystem::remove(sudoers);
            sudoTestToolStatus("/usr/sbin/userdel", {"-r", user});
        }
    } cleanup{user, sudoers, uid};

    const std::filesystem::path source =
        std::filesystem::path(PILVAR_TAVRINOX).parent_path() / "../../../scripts";
    std::filesystem::create_directories(root / "scripts");
    std::filesystem::create_directories(app.parent_path());
    for (const char* script : {"run.sh", "onboarding-consent.py", "build-progress.py", "session-bus.sh"})
        std::filesystem::copy_file(source / script, root / "scripts" / script);
    std::ofstream(root / "scripts/install-deps.sh") << "exit 0\n";
    // The build says its first step and the jobs it was given.
    std::ofstream(root / "scripts/build.sh") << "echo '[1/86] Building CXX object unity_0.cpp.o'\necho "
                                                "\"build jobs: ${PILVAR_BUILD_JOBS:-none}\"\n";
    std::filesystem::create_symlink(PILVAR_TAVRINOX, app);
    // The user reads the copy; /tmp itself lets everyone through.
    ::chmod(root.c_str(), 0755);
    const std::string script = (root / "scripts/run.sh").string();
    std::ofstream(sudoers) << user.toStdString() << " ALL=(root) NOPASSWD:SETENV: /usr/bin/bash " << script
                           << "\n";
    ::chmod(sudoers.c_str(), 0440);

    // The user asks sudo for the script, on the display the tests run on.
    QProcess run;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PILVAR_ALERT_ANSWER", "0");
    run.setProcessEnvironment(environment);
    run.setWorkingDirectory("/");
    QByteArray said;
    QObject::connect(&run, &QProcess::readyReadStandardError, [&] { said += run.readAllStandardError(); });
    QObject::connect(&run, &QProcess::readyReadStandardOutput, [&] { said += run.readAllStandardOutput(); });
    run.start("/usr/sbin/runuser", {"-u", user, "--", "sudo", "-n", "PILVAR_BUILD_JOBS=3", "/usr/bin/bash",
                                    QString::fromStdString(script)});
    ASSERT_TRUE(run.waitForStarted(testsupport::hangGuardMs));
    std::map<pid_t, std::string> processes;
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            processes = sudoTestProcessesOf(app, uid);
            // A process just forked may not show its environment yet.
            return processes.size() >= 2 && std::all_of(processes.begin(), processes.end(),
                                                        [](const auto& p) { return !p.second.empty(); });
        },
        std::chrono::minutes(3)))
        << "the app and its recorder as " << user.toStdString() << "; the script said:\n"
        << said.right(3000).toStdString();
    EXPECT_TRUE(said.contains("running Pilvar as " + user.toUtf8())) << said.right(3000).toStdString();
    // The jobs asked for through sudo reach the build and its estimate.
    EXPECT_TRUE(said.contains("build jobs: 3")) << said.right(3000).toStdString();
    EXPECT_TRUE(said.contains("with 3 jobs and an empty compiler cache")) << said.right(3000).toStdString();
    for (const auto& [pid, processHome] : processes) EXPECT_EQ(processHome, home.string()) << "pid " << pid;
    // The consent the script gives went to the user's own settings.
    EXPECT_TRUE(std::filesystem::exists(home / ".config/Pilvar/ai.t52.meta.json"));
    for (const auto& [pid, ignored] : processes) ::kill(pid, SIGTERM);
    run.waitForFinished(testsupport::hangGuardMs);
}
