// test-labels: display
#include <gtest/gtest.h>

#include <QProcess>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "SystemMonitorTestSupport.h"
#include "db/AsyncWrites.h"
#include "db/DBStorage.h"
#include "db/HIDEvent.h"
#include "monitor/SystemMonitor.h"
#include "sql/Row.h"

using namespace mnemix;
using namespace mnemix::testing;
using Clock = std::chrono::steady_clock;

namespace {

void xdotool(const QStringList& args) {
    ASSERT_EQ(QProcess::execute("xdotool", args), 0) << args.join(' ').toStdString();
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class InputFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir = freshFolder("input");
        pool = DBStorage::open(dir / "app.db", false);
        ASSERT_TRUE(pool);
        auto services = log.services();
        services.watchInput = true;
        services.storeHIDEvent = [this](std::shared_ptr<sql::DatabasePool> db, const InputEvent& event) {
            lastEventAt = Clock::now();
            ++events;
            HIDEvent::store(HIDEvent::from(event), std::move(db));
        };
        monitor = std::make_unique<SystemMonitor>(std::move(services));
        monitor->systemMonitorDelegate = grabs;
        monitor->setKeyUpBroadcastAllowed(true);
        monitor->start(pool, dir.string());
        ASSERT_TRUE(monitor->hasGlobalEventMonitor()) << "XInput 2 raw events are not available";
        // Let the server take the selection before the first input.
        spin(200);
    }

    // The journal since the last call: (type, data).
    std::vector<std::pair<std::string, std::string>> journal() {
        AsyncWrites::shared().drain();
        auto all = pool->read([](sql::Database& db) {
            std::vector<std::pair<std::string, std::string>> out;
            for (const auto& row : sql::Row::fetchAll(db, "select type, data from HIDEvent order by id"))
                out.emplace_back(*row.get<std::string>(0), row.get<std::string>(1).value_or(""));
            return out;
        });
        std::vector<std::pair<std::string, std::string>> fresh(all.begin() + seen, all.end());
        seen = all.size();
        return fresh;
    }

    std::filesystem::path dir;
    std::shared_ptr<sql::DatabasePool> pool;
    ServiceLog log;
    std::shared_ptr<GrabRecorder> grabs = std::make_shared<GrabRecorder>();
    std::unique_ptr<SystemMonitor> monitor;
    Clock::time_point lastEventAt;
    int events = 0;
    std::size_t seen = 0;
};

}  // namespace

TEST_F(InputFixture, TypingIsCountedNotKept) {
    xdotool({"type", "--delay", "60", "abc"});
    spin(testsupport::hangGuardMs, [&] { return events >= 6 && !grabs->requests.empty(); });
    spin(1200);  // a second grab would be due by now

    const auto rows = journal();
    ASSERT_EQ(rows.size(), 6u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].first, i % 2 ? "keyUp" : "keyDown");
        // Neither the letters nor their key codes (38, 56, 54 in the server's
        // default map).
        for (const char* secret : {"a\"", "\"a", "=a", "=b", "=c", "38", "56", "54", "chars", "keyCode"})
            EXPECT_EQ(rows[i].second.find(secret), std::string::npos) << rows[i].second;
    }
    EXPECT_EQ(monitor->globalEventStatistics(),
              (std::map<std::string, std::int64_t>{{"keyDown", 3}, {"keyUp", 3}}));

    ASSERT_EQ(grabs->requests.size(), 1u);
    EXPECT_EQ(grabs->requests[0].after, 0);
    const double pause = std::chrono::duration<double>(grabs->requests[0].at - lastEventAt).count();
    EXPECT_GE(pause, 0.45);

    std::vector<std::string> sent;
    for (auto& m : log.messages) sent.push_back(m.event);
    EXPECT_EQ(sent, (std::vector<std::string>{"keyUp", "keyUp", "keyUp"}));

    // Nothing the recorder wrote holds the typed word.
    monitor->stop();
    pool.reset();
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(fileText(entry.path()).find("abc"), std::string::npos) << entry.path();
}

TEST_F(InputFixture, MovesAreIgnoredClicksAreJournaled) {
    xdotool({"mousemove", "100", "200"});
    xdotool({"mousemove", "300", "400"});
    spin(800);
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(grabs->requests.empty());

    xdotool({"mousemove", "100", "200"});
    xdotool({"click", "1"});
    spin(testsupport::hangGuardMs, [&] { return events >= 2; });
    auto rows = journal();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].first, "leftMouseDown");
    EXPECT_EQ(rows[1].first, "leftMouseUp");
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0].event, "leftMouseUp");
    // y counts up from the bottom of the 1080-pixel screen.
    EXPECT_EQ(nlohmann::json::parse(*log.messages[0].data)["locationInWindow"],
              nlohmann::json::array({100.0, 880.0}));

    xdotool({"click", "3"});
    spin(testsupport::hangGuardMs, [&] { return events >= 4; });
    rows = journal();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].first, "rightMouseDown");
    EXPECT_EQ(rows[1].first, "rightMouseUp");
    EXPECT_EQ(log.messages.size(), 1u);
}
