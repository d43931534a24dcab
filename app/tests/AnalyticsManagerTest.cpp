// test-labels:
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "analytics/AnalyticsManager.h"
#include "db/LocalStorageManager.h"
#include "platform/CrashReporting.h"
#include "platform/UserDefaults.h"
#include "recorderlink/RecorderCommunicator.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeChatServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualTimers.h"

namespace {

using namespace std::chrono_literals;
using tavrinox::AnalyticsManager;
using tavrinox::EventLogAnalyticsClient;

class AnalyticsManagerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        reporter = std::make_shared<platform::EventLogCrashReporter>(path("events.jsonl"));
        previous = platform::CrashReporter::setShared(reporter);
        defaults = std::make_unique<platform::UserDefaults>("analytics.test", path("defaults"));
    }
    void TearDown() override { platform::CrashReporter::setShared(previous); }

    std::filesystem::path path(const std::string& name) const {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }

    // The event log's lines: message and extras.
    std::vector<nlohmann::json> logged() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(path("events.jsonl"));
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    std::vector<nlohmann::json> named(const std::string& message) const {
        std::vector<nlohmann::json> out;
        for (auto& e : logged())
            if (e["message"] == message) out.push_back(e.value("extra", nlohmann::json::object()));
        return out;
    }

    std::unique_ptr<AnalyticsManager> manager(std::optional<std::string> email) {
        tavrinox::AnalyticsLinks links;
        links.recorder = [this] { return recorder; };
        links.signedInEmail = [email] { return email; };
        links.recordingsFolder = [this] { return std::filesystem::path(dir.path().toStdString()); };
        links.uiStats = [this] { return uiStats; };
        links.taggedMomentCount = [] { return std::int64_t(3); };
        links.timers = timers.factory();
        links.defaults = defaults.get();
        return std::make_unique<AnalyticsManager>(
            std::make_shared<EventLogAnalyticsClient>(tavrinox::AnalyticsEndpoint{}, timers.factory(),
                                                      path("queue.jsonl")),
            std::move(links));
    }

    // A link whose recorder never came up: it holds what the recorder last
    // reported, and has no proxy.
    static std::shared_ptr<tavrinox::RecorderCommunicator> idleLink() {
        tavrinox::RecorderLaunchConfiguration configuration;
        configuration.executable = "/nonexistent/recorder";
        configuration.handshakeTimeout = 1ms;
        tavrinox::RecorderLinkHooks hooks;
        hooks.runModalAlert = [](const std::string&, const std::vector<std::string>&) { return 1000; };
        return tavrinox::RecorderCommunicator::make(
            configuration, [] {}, hooks);
    }

    QTemporaryDir dir;
    std::shared_ptr<platform::EventLogCrashReporter> reporter;
    std::shared_ptr<platform::CrashReporter> previous;
    std::unique_ptr<platform::UserDefaults> defaults;
    testsupport::ManualTimers timers;
    std::shared_ptr<tavrinox::RecorderCommunicator> recorder;
    mnemix::Stats::Counters uiStats{{"calls:hid", 10}, {"size:resident_size", 5000}, {"gone", 7}};
};

TEST_F(AnalyticsManagerTest, ReportsFollowTheirTimers) {
    testsupport::LogCapture log;
    auto analytics = manager("Ana@Example.com");
    analytics->startReporting();
    analytics->startReporting();  // harmless: the timers do not double
    EXPECT_TRUE(named("Statistics (5m) - UI").empty()) << "the first report only takes the baseline";

    timers.advanceTo(60);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return !named("Local Storage").empty(); }, testsupport::hangGuard));
    const auto storage = named("Local Storage").at(0);
    mnemix::FSDriver fs;
    EXPECT_EQ(storage["spaceTotal"], std::to_string(fs.spaceTotal(dir.path().toStdString())));
    EXPECT_TRUE(storage.contains("spaceFree") && storage.contains("spaceUsed"));
    EXPECT_TRUE(named("Statistics (5m) - UI").empty());

    uiStats = {{"calls:hid", 25}, {"size:resident_size", 4000}, {"calls:new", 4}};
    timers.advanceTo(300);
    auto stats = named("Statistics (5m) - UI");
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0],
              (nlohmann::json{{"calls:hid", "15"}, {"size:resident_size", "-1000"}, {"calls:new", "4"}}));
    timers.advanceTo(600);
    EXPECT_EQ(named("Statistics (5m) - UI").size(), 2u) << "once per five minutes, not twice";

    // No link yet: the heartbeat goes, no CPU record.
    timers.advanceTo(3600);
    EXPECT_EQ(named("Heartbeat").size(), 1u);
    EXPECT_TRUE(named("CPU Usage").empty());
    EXPECT_EQ(named("identify").back()["hwAccel"], "false");
    EXPECT_EQ(named("identify").back()["userId"], "A***@Example.com");

    struct Case {
        std::optional<std::int64_t> cpu;
        std::optional<std::string> percent;
    };
    recorder = idleLink();
    double at = 3600;
    for (const Case& c : {Case{18, "1"}, Case{17, "0"}, Case{std::nullopt, std::nullopt}}) {
        mnemix::RecorderStatistics record;
        record.cpuPerHour = c.cpu;
        recorder->setStatistics(record);
        const auto before = named("CPU Usage").size();
        timers.advanceTo(at += 3600);
        const auto cpu = named("CPU Usage");
        if (!c.percent) {
            EXPECT_EQ(cpu.size(), before);
            continue;
        }
        ASSERT_EQ(cpu.size(), before + 1);
        EXPECT_EQ(cpu.back()["cpuPercentLastHour"], *c.percent);
        EXPECT_EQ(cpu.back()["cpuSecLastHour"], std::to_string(*c.cpu));
    }
    EXPECT_EQ(named("Heartbeat").size(), 4u);
    for (const auto& line : log.messages())
        EXPECT_EQ(line.find("Ana@Example.com"), std::string::npos) << line;
}

TEST_F(AnalyticsManagerTest, SignedOutSendsNoIdentify) {
    auto analytics = manager(std::nullopt);
    analytics->reportAppVersion({{"CFBundleShortVersionString", "1.2"}});
    analytics->setUserTrait("tour", true);
    analytics->startReporting();
    timers.advanceTo(86400);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return named("Local Storage").size() == 2; }, testsupport::hangGuard));
    EXPECT_EQ(named("Heartbeat").size(), 24u);
    EXPECT_TRUE(named("identify").empty());
}

TEST_F(AnalyticsManagerTest, AppVersionAndDailyTraits) {
    auto analytics = manager("ana@example.com");
    analytics->reportAppVersion({});
    analytics->reportAppVersion({{"CFBundleShortVersionString", "1.2"}});
    auto traits = named("identify");
    ASSERT_EQ(traits.size(), 2u);
    EXPECT_EQ(traits[0]["branch"], "debug");
    EXPECT_EQ(traits[0]["version"], "");
    EXPECT_EQ(traits[1]["version"], "1.2");
    EXPECT_EQ(traits[1]["$ios_app_version"], "1.2");
    analytics->startReporting();
    timers.advanceTo(86400);
    bool tagged = false;
    for (auto& t : named("identify")) tagged |= t.value("taggedMoments", "") == "3";
    EXPECT_TRUE(tagged);
}

TEST_F(AnalyticsManagerTest, MergeWithDownloadEmail) {
    struct Case {
        std::optional<std::string> stored;
        bool alias;
        const char* last;
    };
    const Case cases[] = {
        {" ANA@example.com\n", false, "[ANALYTICS] Emails are equal; returning"},
        {"bo@example.com", true, "[ANALYTICS] Done merging emails"},
        {"not an address", false, "[ANALYTICS] Downloaded email not known; returning"},
        {std::nullopt, false, "[ANALYTICS] Downloaded email not known; returning"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<none>"));
        if (c.stored)
            defaults->set("t52DownloadEmail", *c.stored);
        else
            defaults->remove("t52DownloadEmail");
        testsupport::LogCapture log;
        const auto before = named("alias").size();
        manager("ana@example.com")->mergeWithDownloadEmail("ana@example.com");
        EXPECT_EQ(named("alias").size(), before + (c.alias ? 1 : 0));
        EXPECT_TRUE(log.contains(c.last));
        EXPECT_TRUE(log.contains("[ANALYTICS] Checking for merge with email: a***@example.com"));
        for (const auto& line : log.messages())
            EXPECT_EQ(line.find("ana@example.com"), std::string::npos) << line;
    }
    testsupport::LogCapture log;
    manager(std::nullopt)->mergeWithDownloadEmail(std::nullopt);
    EXPECT_TRUE(log.contains("[ANALYTICS] Checking for merge with email: nil"));
}

TEST(AnalyticsDifferences, SignedAndNewCounters) {
    const auto d =
        AnalyticsManager::differences({{"a", 5}, {"b", 1}, {"c", 9}}, {{"a", 2}, {"b", 3}, {"gone", 1}});
    EXPECT_EQ(d, (nlohmann::json{{"a", 3}, {"b", -2}, {"c", 9}}));
}

// With an endpoint, the calls go out as one batch with the write key; a
// failed send keeps them for the next try.
TEST_F(AnalyticsManagerTest, BatchesGoToTheEndpoint) {
    testsupport::FakeChatServer server;
    testsupport::FakeChatServer::Answer refused;
    refused.status = 503;
    testsupport::FakeChatServer::Answer ok;
    ok.plainBody = "{}";
    server.answers = {refused, ok};
    const std::string key(32, 'k');
    testsupport::LogCapture log;
    {
        EventLogAnalyticsClient client(
            {"http://127.0.0.1:" + std::to_string(server.port()) + "/v1/batch", key}, timers.factory(),
            path("queue.jsonl"));
        client.track("Heartbeat", nlohmann::json::object());
        client.identify("ana@example.com", {{"hwAccel", true}});
        testsupport::spinUntil([] { return false; }, 100ms);
        EXPECT_TRUE(server.requests.empty()) << "a lone call waits for the interval";
        timers.advance(EventLogAnalyticsClient::flushInterval);
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return server.requests.size() == 1; }, testsupport::hangGuard));
        testsupport::spinUntil([] { return false; }, 100ms);
        timers.advance(EventLogAnalyticsClient::flushInterval);
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return server.requests.size() == 2; }, testsupport::hangGuard));
        const auto& request = server.requests[1];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/v1/batch");
        EXPECT_EQ(request.header("Authorization"),
                  "Basic " + QByteArray::fromStdString(key + ":").toBase64());
        const auto batch = request.json()["batch"];
        ASSERT_EQ(batch.size(), 2u);
        EXPECT_EQ(batch[0]["event"], "Heartbeat");
        EXPECT_EQ(batch[1]["userId"], "ana@example.com");
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return std::filesystem::file_size(path("queue.jsonl")) == 0; }, testsupport::hangGuard));
    }
    for (const auto& line : log.messages()) {
        EXPECT_EQ(line.find("ana@example.com"), std::string::npos) << line;
        EXPECT_EQ(line.find(key), std::string::npos) << line;
    }
}

TEST_F(AnalyticsManagerTest, QueuedLinesTooDeepOrTooLongAreSkipped) {
    testsupport::FakeChatServer server;
    testsupport::FakeChatServer::Answer ok;
    ok.plainBody = "{}";
    server.answers = {ok};
    // A line nested past the stack (were it copied whole) and one far longer
    // than any call, between two calls of the app.
    {
        std::ofstream queue(path("queue.jsonl"), std::ios::binary);
        queue << R"({"event":"First"})" << '\n'
              << std::string(30'000, '[') << std::string(30'000, ']') << '\n'
              << R"({"event":")" << std::string(1 << 20, 'x') << R"("})" << '\n';
    }
    EventLogAnalyticsClient client({"http://127.0.0.1:" + std::to_string(server.port()) + "/v1/batch", "key"},
                                   timers.factory(), path("queue.jsonl"));
    client.track("Last", nlohmann::json::object());
    testsupport::spinUntil([] { return false; }, 100ms);
    timers.advance(EventLogAnalyticsClient::flushInterval);
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.requests.size() == 1; }, testsupport::hangGuard));
    const auto batch = server.requests[0].json()["batch"];
    ASSERT_EQ(batch.size(), 2u) << batch.dump().substr(0, 200);
    EXPECT_EQ(batch[0]["event"], "First");
    EXPECT_EQ(batch[1]["event"], "Last");
    ASSERT_TRUE(testsupport::spinUntil([&] { return std::filesystem::file_size(path("queue.jsonl")) == 0; },
                                       testsupport::hangGuard));
}

}  // namespace
