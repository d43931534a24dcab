// test-labels: display backend keyring
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <filesystem>
#include <mutex>

#include "APIBusRig.h"
#include "HangGuard.h"
#include "LoopbackAccount.h"
#include "RecordedDatabases.h"
#include "account/backend/Backend.h"
#include "calls/CallDetailsModel.h"
#include "calls/CallShare.h"
#include "calls/ExtrasData.h"
#include "config/AppConfig.h"
#include "db/DBStorage.h"
#include "platform/CrashReporting.h"

using nlohmann::json;
using namespace tavrinox;
namespace fs = std::filesystem;

namespace {

json callRequest(const std::string& name, const std::string& method, const json& data) {
    return {{"name", name}, {"method", method}, {"data", data}};
}

// Keeps the events the process reports.
class CrashEvents : public platform::CrashReporter {
public:
    void event(platform::CrashEventLevel level, const std::string& message) override {
        std::lock_guard lock(mutex);
        events.emplace_back(level, message);
    }
    std::mutex mutex;
    std::vector<std::pair<platform::CrashEventLevel, std::string>> events;
};

// The calls database as the recorder keeps it (call 3, "Budget sync"), the
// calls window's model on it, and a recorder stand-in that stores titles.
class CallsAPITest : public ::testing::Test {
protected:
    void SetUp() override {
        // The configuration is there before any extension runs, as in the app.
        AppConfig::shared().baseURL();
        root = dir.path().toStdString();
        testsupport::writeRecordedDatabases(root);
        extras.openRO(root / "extras.db");
        CallDetailsServices s;
        s.calls = [this] { return extras.getCalls(); };
        s.timelineVisible = [] { return false; };
        details = std::make_unique<CallDetailsModel>(s);
        details->refresh();
        details->update(mnemix::Date::fromTimeIntervalSince1970(1745172000 + 60));
        ASSERT_TRUE(details->currentCall());
        ASSERT_EQ(details->currentCall()->id, 3);
        services.callDetails = [this]() -> CallDetailsModel& { return *details; };
        services.getCall = [this](std::int64_t id) { return extras.getCall(id); };
        services.updateCallTitle = [this](const mnemix::Call& call, std::function<void(bool)> confirmed) {
            titles.push_back(call.title.value_or("(none)"));
            const auto migrator = mnemix::ExtrasData::migrator();
            auto writer = mnemix::DBStorage::open(root / "extras.db", false, &migrator);
            writer->write([&](mnemix::sql::Database& db) { mnemix::Call(call).insertOrUpdate(db); });
            confirmed(true);
            return true;
        };
        services.showStatus = [this](const QString& text, double seconds) {
            statuses.emplace_back(text.toStdString(), seconds);
        };
    }

    QTemporaryDir dir;
    std::filesystem::path root;
    mnemix::ExtrasData extras;
    std::unique_ptr<CallDetailsModel> details;
    extensionapi::ExtensionAPI::Services services;
    std::vector<std::string> titles;  // main thread
    std::vector<std::pair<std::string, double>> statuses;
};

TEST_F(CallsAPITest, SetTitleActsOnlyOnTheCurrentCall) {
    apitest::APIBusRig rig(PILVAR_TEST_FIXTURES, services);
    const json results =
        rig.send({{"groups",
                   {{callRequest("cleaned", "calls.setTitle", {{"callID", 3}, {"title", "  A\nB \n"}})},
                    {callRequest("otherCall", "calls.setTitle", {{"callID", 4}, {"title", "Other"}})},
                    {callRequest("blank", "calls.setTitle", {{"callID", 3}, {"title", " \n\t "}})},
                    {callRequest("textID", "calls.setTitle", {{"callID", "3"}, {"title", "x"}}),
                     callRequest("noTitle", "calls.setTitle", {{"callID", 3}}),
                     {{"name", "noData"}, {"method", "calls.setTitle"}},
                     callRequest("other", "calls.rename", {{"callID", 3}})}}}});
    for (const char* name : {"cleaned", "otherCall", "blank"}) EXPECT_EQ(results[name], "OK") << name;
    EXPECT_NE(results["textID"]["error"].get<std::string>().find("callID"), std::string::npos);
    EXPECT_NE(results["noTitle"]["error"].get<std::string>().find("title"), std::string::npos);
    EXPECT_EQ(results["noData"], json({{"error", "malformedMessage"}}));
    EXPECT_EQ(results["other"], json({{"error", "unsupported"}}));
    EXPECT_EQ(titles, std::vector<std::string>{"A B"});
    // The recorder stored it and the calls window reloaded.
    ASSERT_TRUE(testsupport::spinUntil([&] { return details->currentCall()->title == "A B"; }));
    EXPECT_EQ(extras.getCall(3)->title, "A B");

    details->update(std::nullopt);
    const json none = rig.send(
        {{"groups", {{callRequest("noCurrent", "calls.setTitle", {{"callID", 3}, {"title", "Z"}})}}}});
    EXPECT_EQ(none["noCurrent"], "OK");
    EXPECT_EQ(titles.size(), 1u);
}

TEST_F(CallsAPITest, ShareAsksFirstThenCopiesTheLinkOrReportsTheFailure) {
    auto crashes = std::make_shared<CrashEvents>();
    const auto previous = platform::CrashReporter::setShared(crashes);
    std::vector<std::int64_t> shared;
    bool uploadFails = false;
    services.shareCall = [&](const mnemix::Call& call,
                             std::function<void(std::optional<QUrl>, std::string)> done) {
        shared.push_back(call.id);
        if (uploadFails) return done(std::nullopt, "upload refused");
        done(QUrl("https://share.example/c/" + QString::number(call.id)), {});
    };
    apitest::APIBusRig rig(PILVAR_TEST_FIXTURES, services);
    apitest::AlertClicker clicker("CallsAPITest/share-consent-");
    clicker.answers = {"Share", "Share", "Don't Share"};
    clicker.start();
    QGuiApplication::clipboard()->setText("before");

    // Answered at once; the upload waits for the user's yes.
    EXPECT_EQ(rig.send({{"groups", {{callRequest("r", "calls.shareUrl", {{"callID", 3}})}}}})["r"], "OK");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !statuses.empty(); }));
    EXPECT_EQ(shared, std::vector<std::int64_t>{3});
    EXPECT_EQ(statuses.back(), (std::pair<std::string, double>{"Link Copied!", 5}));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "https://share.example/c/3");
    ASSERT_EQ(clicker.messages.size(), 1u);
    EXPECT_NE(clicker.messages[0].find("\"EXT-PRIVATE\""), std::string::npos) << clicker.messages[0];
    EXPECT_NE(clicker.messages[0].find("Budget sync"), std::string::npos) << clicker.messages[0];

    uploadFails = true;
    EXPECT_EQ(rig.send({{"groups", {{callRequest("r", "calls.shareUrl", {{"callID", 3}})}}}})["r"], "OK");
    ASSERT_TRUE(testsupport::spinUntil([&] { return statuses.size() == 2; }));
    EXPECT_EQ(statuses.back(), (std::pair<std::string, double>{"Call share failed", 5}));
    {
        std::lock_guard lock(crashes->mutex);
        ASSERT_EQ(crashes->events.size(), 1u);
        EXPECT_EQ(crashes->events[0].first, platform::CrashEventLevel::error);
        EXPECT_EQ(crashes->events[0].second, "Call.shareUrl() error: upload refused");
    }

    // Declined: nothing leaves. No such call: no question at all.
    EXPECT_EQ(rig.send({{"groups", {{callRequest("r", "calls.shareUrl", {{"callID", 3}})}}}})["r"], "OK");
    ASSERT_TRUE(testsupport::spinUntil([&] { return clicker.messages.size() == 3; }));
    EXPECT_EQ(rig.send({{"groups", {{callRequest("r", "calls.shareUrl", {{"callID", 99}})}}}})["r"], "OK");
    testsupport::spin(500);
    EXPECT_EQ(shared.size(), 2u);
    EXPECT_EQ(clicker.messages.size(), 3u);
    EXPECT_EQ(statuses.size(), 2u);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "https://share.example/c/3");
    platform::CrashReporter::setShared(previous);
}

// The app's own sharing without a cloud account (the desktop user's local
// account): the status says a cloud account is needed, nothing is sent, and
// that is no failure to report.
TEST_F(CallsAPITest, WithoutACloudAccountAShareSaysSo) {
    auto crashes = std::make_shared<CrashEvents>();
    const auto previous = platform::CrashReporter::setShared(crashes);
    apitest::APIBusRig rig(PILVAR_TEST_FIXTURES, services);
    apitest::AlertClicker clicker("CallsAPITest/share-unavailable-");
    clicker.answers = {"Share"};
    clicker.start();
    EXPECT_EQ(rig.send({{"groups", {{callRequest("r", "calls.shareUrl", {{"callID", 3}})}}}})["r"], "OK");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses.back(), (std::pair<std::string, double>{mnemix::backend::cloudAccountNeededText, 5}));
    {
        std::lock_guard lock(crashes->mutex);
        EXPECT_TRUE(crashes->events.empty());
    }
    platform::CrashReporter::setShared(previous);
}

// The app's own sharing on a cloud account: the extension's question says
// what leaves, and it is the only one; the page then goes up.
TEST_F(CallsAPITest, AnExtensionsShareAsksOnceThenUploads) {
    const fs::path resources =
        fs::path(PILVAR_TEST_FIXTURES).parent_path().parent_path().parent_path().parent_path() / "resources";
    ::setenv("PILVAR_RESOURCES", resources.c_str(), 1);
    auto backend = testsupport::configureSignedInLoopbackBackend("pilvar-calls-api-share-test");
    ASSERT_TRUE(backend.account);
    const std::string url = *testsupport::loopbackBackendURL();
    testsupport::backendControl("functions/createRecordingUploadLinks",
                                {{"result",
                                  {{"uniqueId", "c-3"},
                                   {"htmlKey", "c-3/index.html"},
                                   {"audioKey", "c-3/recording.m4a"},
                                   {"bucket", "shares"},
                                   {"htmlUploadUrl", url + "/_uploads/c-3/index.html"},
                                   {"audioUploadUrl", url + "/_uploads/c-3/recording.m4a"}}}});

    apitest::APIBusRig rig(PILVAR_TEST_FIXTURES, services);
    apitest::AlertClicker clicker("CallsAPITest/share-once-");
    // A second question would be answered too, and counted.
    clicker.answers = {"Share", "Share"};
    clicker.start();
    EXPECT_EQ(rig.send({{"groups", {{callRequest("r", "calls.shareUrl", {{"callID", 3}})}}}})["r"], "OK");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !statuses.empty(); }, testsupport::hangGuard));
    EXPECT_EQ(statuses.back(), (std::pair<std::string, double>{"Link Copied!", 5}));
    testsupport::spin(1000);
    ASSERT_EQ(clicker.messages.size(), 1u);
    EXPECT_NE(clicker.messages[0].find("\"EXT-PRIVATE\""), std::string::npos) << clicker.messages[0];
    EXPECT_NE(clicker.messages[0].find(callShareQuestion(false).toStdString()), std::string::npos)
        << clicker.messages[0];
    const json uploads = testsupport::backendControl("uploads")["uploads"];
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["contentType"], "text/html");
    EXPECT_TRUE(
        QByteArray::fromBase64(QByteArray::fromStdString(uploads[0]["body"])).contains("Budget sync"));
    mnemix::backend::configureBackend({});
    ::unsetenv("PILVAR_RESOURCES");
}

}  // namespace
