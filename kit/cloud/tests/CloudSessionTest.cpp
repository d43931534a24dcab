// test-labels: backend keyring
// The cloud session over the loopback backend: the account events, the
// callable functions' answers as records, and the emulator's redirection.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <fstream>

#include "EventLoop.h"
#include "LogCapture.h"
#include "LoopbackBackendControl.h"
#include "PromiseWait.h"
#include "account/backend/BackendConfiguration.h"
#include "account/backend/HttpBackend.h"
#include "cloud/CloudSession.h"
#include "platform/Keychain.h"

using namespace mnemix::cloud;
using mnemix::Promise;
using nlohmann::json;
using testsupport::backendControl;
using testsupport::spinUntil;

namespace {

using testsupport::settled;

std::string failure(const std::exception_ptr& error) {
    return mnemix::errorText(error);
}

void answer(const std::string& function, const json& body) {
    backendControl("functions/" + function, body);
}

json calls() {
    return backendControl("calls")["calls"];
}

class CloudSessionTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::loopbackBackendURL()) << "the rig started no loopback backend";
        backendControl("reset");
        backendControl("accounts", {{"email", "ada@example.org"}, {"password", "secret1"}});
    }
    // The process's backend, configured once: the first test through a
    // configuration file, as the account session does at launch.
    static void configure() {
        if (mnemix::backend::configuredBackend().account) return;
        mnemix::backend::BackendConfiguration configuration{*testsupport::loopbackBackendURL(), 5};
        mnemix::backend::configureBackend(mnemix::backend::makeHttpBackend(
            configuration, platform::makeSystemSecretStore("pilvar-cloud-session-test")));
    }
};

TEST_F(CloudSessionTest, WithoutAConfiguredBackendOnlyAUsableFileWill) {
    if (mnemix::backend::configuredBackend().account) GTEST_SKIP() << "the backend is configured already";
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/backend.json";
    EXPECT_THROW(CloudSession::live(), mnemix::backend::BackendConfigurationError);
    EXPECT_THROW(CloudSession::live(file), mnemix::backend::BackendConfigurationError);
    std::ofstream(file) << json{{"url", "http://example.org"}}.dump();
    EXPECT_THROW(CloudSession::live(file), mnemix::backend::BackendConfigurationError);
    EXPECT_FALSE(mnemix::backend::configuredBackend().account);

    std::ofstream(file) << json{{"url", *testsupport::loopbackBackendURL()}}.dump();
    testing::internal::CaptureStdout();
    CloudSession session = CloudSession::live(file);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("INFO: using " + file), std::string::npos);
    answer("listStorage", {{"result", json::array()}});
    const auto listed = settled(session.listStorage());
    ASSERT_TRUE(listed.isFulfilled()) << failure(listed.error());
    EXPECT_TRUE(listed.value()->empty());
}

TEST_F(CloudSessionTest, AnswersBecomeRecordsOrTheirDecodingError) {
    configure();
    testing::internal::CaptureStdout();
    CloudSession session = CloudSession::live();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("INFO: already configured"), std::string::npos);

    const json bucket = {{"endpoint", "https://s3.example.org"}, {"bucket", "b-1"}, {"extra", 1}};
    answer("listStorage", {{"result", {bucket, {{"endpoint", "e2"}, {"bucket", "b-2"}}}}});
    answer("createStorage", {{"result", bucket}});
    answer("generateKey",
           {{"result",
             {{"AccessKeyId", "AK"}, {"UserName", "u"}, {"Status", "Active"}, {"SecretAccessKey", "SK"}}}});
    answer("getUserBucketStat", {{"result", {{"total_size", 1024}, {"total_count", 3}}}});
    answer("logInTokenUrl", {{"result", {{"url", "https://example.org/in"}}}});
    answer("destroyStorage", {{"result", {{"status", "whatever"}}}});

    const auto listed = settled(session.listStorage());
    ASSERT_TRUE(listed.isFulfilled()) << failure(listed.error());
    ASSERT_EQ(listed.value()->size(), 2u);
    EXPECT_EQ(listed.value()->front(), (S3Storage{"https://s3.example.org", "b-1"}));
    EXPECT_EQ(listed.value()->front().description(), "endpoint:'https://s3.example.org' bucket:'b-1'");
    const auto created = settled(session.createStorage({}));
    ASSERT_TRUE(created.isFulfilled()) << failure(created.error());
    EXPECT_EQ(created.value()->bucket, "b-1");
    const auto key = settled(session.generateKey());
    ASSERT_TRUE(key.isFulfilled());
    EXPECT_EQ(key.value()->AccessKeyId, "AK");
    EXPECT_EQ(key.value()->SecretAccessKey, "SK");
    const auto stat = settled(session.getStorageStat());
    ASSERT_TRUE(stat.isFulfilled()) << failure(stat.error());
    EXPECT_EQ(stat.value()->totalSize, 1024);
    EXPECT_EQ(stat.value()->totalCount, 3);
    EXPECT_EQ(settled(session.logInTokenUrl()).value()->url, "https://example.org/in");
    EXPECT_TRUE(settled(session.destroyStorage()).isFulfilled());

    // The requests: an empty object for the list and the creation, nothing
    // for the others.
    const json made = calls();
    ASSERT_EQ(made.size(), 6u);
    EXPECT_EQ(made[0], (json{{"name", "listStorage"}, {"data", json::object()}}));
    EXPECT_EQ(made[1], (json{{"name", "createStorage"}, {"data", json::object()}}));
    EXPECT_EQ(made[2], (json{{"name", "generateKey"}, {"data", nullptr}}));
    EXPECT_EQ(made[3]["name"], "getUserBucketStat");

    // Answers that do not decode, and the function's own error.
    struct Bad {
        const char* function;
        json body;
        std::function<Promise<bool>()> call;
    };
    const auto failed = [](auto promise) {
        Promise<bool> out;
        promise.then(
            mnemix::executors::immediate, [out](const auto&) { out.fulfill(true); },
            [out](std::exception_ptr error) { out.reject(error); });
        return out;
    };
    const Bad bad[] = {
        {"getUserBucketStat",
         {{"result", {{"totalSize", 1024}, {"totalCount", 3}}}},
         [&] { return failed(session.getStorageStat()); }},
        {"getUserBucketStat",
         {{"result", {{"total_size", "1024"}, {"total_count", 3}}}},
         [&] { return failed(session.getStorageStat()); }},
        {"destroyStorage", {{"result", json::object()}}, [&] { return failed(session.destroyStorage()); }},
        {"generateKey", {{"result", {{"AccessKeyId", "AK"}}}}, [&] { return failed(session.generateKey()); }},
        {"createStorage", {{"result", "text"}}, [&] { return failed(session.createStorage({})); }},
        {"listStorage", {{"result", bucket}}, [&] { return failed(session.listStorage()); }},
    };
    for (const Bad& b : bad) {
        answer(b.function, b.body);
        EXPECT_TRUE(settled(b.call()).isRejected()) << b.function << " " << b.body.dump();
    }

    answer("listStorage", {{"error", {{"message", "quota exceeded"}}}});
    const auto refused = settled(session.listStorage());
    ASSERT_TRUE(refused.isRejected());
    EXPECT_EQ(mnemix::backend::errorCode(refused.error()),
              mnemix::backend::BackendError::Code::functionError);
    EXPECT_EQ(failure(refused.error()), "quota exceeded");

    testsupport::LogCapture log;
    answer("generateKey", json::object());
    const auto empty = settled(session.generateKey());
    ASSERT_TRUE(empty.isRejected());
    try {
        std::rethrow_exception(empty.error());
    } catch (const FunctionsError& error) {
        EXPECT_EQ(error.code(), FunctionsError::Code::noDataNoError);
    } catch (...) {
        ADD_FAILURE() << "not a FunctionsError: " << failure(empty.error());
    }
    EXPECT_TRUE(log.contains("breakpoint: callCloudFunction generateKey"));
}

TEST_F(CloudSessionTest, SignInAndOutReachTheDelegate) {
    configure();
    CloudSession session = CloudSession::live();
    std::vector<CloudSession::CloudStatusChangedEvent> events;
    session.delegate->subscribe([&](const auto& event) { events.push_back(event); });
    ASSERT_TRUE(spinUntil([&] { return !events.empty(); }));
    using Kind = CloudSession::CloudStatusChangedEvent::Kind;
    if (events.back().kind == Kind::didLoginUser) {
        ASSERT_TRUE(settled(session.signOut()).isFulfilled());
        ASSERT_TRUE(spinUntil([&] { return events.back().kind == Kind::didLogoutUser; }));
    }

    const auto wrong = settled(session.signIn("ada@example.org", "nope"));
    EXPECT_TRUE(wrong.isRejected());
    EXPECT_EQ(mnemix::backend::errorCode(wrong.error()),
              mnemix::backend::BackendError::Code::wrongCredentials);
    events.clear();
    ASSERT_TRUE(settled(session.signIn("ada@example.org", "secret1")).isFulfilled());
    ASSERT_TRUE(spinUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events.back().kind, Kind::didLoginUser);
    EXPECT_EQ(events.back().user.email, "ada@example.org");
    EXPECT_FALSE(events.back().user.uid.empty());
    ASSERT_TRUE(settled(session.signOut()).isFulfilled());
    ASSERT_TRUE(spinUntil([&] { return events.back().kind == Kind::didLogoutUser; }));
}

TEST_F(CloudSessionTest, TheEmulatorTakesOnlyTheFunctions) {
    EXPECT_EQ(emulatorAddress(), "http://localhost:5001");
    configure();
    const char* binary = std::getenv("PILVAR_LOOPBACK_BACKEND");
    ASSERT_TRUE(binary && *binary);
    QTemporaryDir dir;
    const QString portFile = dir.path() + "/port";
    QProcess emulator;
    emulator.start(binary, {"--port", QString::number(emulatorPort), "--port-file", portFile});
    ASSERT_TRUE(emulator.waitForStarted(testsupport::hangGuardMs));
    if (!spinUntil([&] { return QFile::exists(portFile) || emulator.state() != QProcess::Running; }) ||
        !QFile::exists(portFile))
        GTEST_SKIP() << "port " << emulatorPort << " is taken";
    const auto emulatorControl = [](const std::string& what, const json& body) {
        auto connection = std::make_shared<mnemix::backend::HttpConnection>(
            mnemix::backend::BackendConfiguration{emulatorAddress(), 5});
        return settled(connection->call("POST", "/_test/" + what, body, false)).value().value_or(json());
    };
    emulatorControl("functions/createStorage", {{"result", {{"endpoint", "emu"}, {"bucket", "emu-b"}}}});
    answer("createStorage", {{"result", {{"endpoint", "cloud"}, {"bucket", "cloud-b"}}}});

    testing::internal::CaptureStdout();
    CloudSession session = CloudSession::live(std::nullopt, true);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("INFO: useEmu"), std::string::npos);
    const auto created = settled(session.createStorage({}));
    ASSERT_TRUE(created.isFulfilled()) << failure(created.error());
    EXPECT_EQ(created.value()->bucket, "emu-b");
    EXPECT_EQ(emulatorControl("calls", json::object())["calls"].size(), 1u);
    EXPECT_TRUE(calls().empty());
    // The account service is the configured one.
    EXPECT_TRUE(settled(session.signIn("ada@example.org", "secret1")).isFulfilled());
    settled(session.signOut());
    emulator.kill();
    emulator.waitForFinished();
}

TEST(UrlResponseTest, OpensOnlyAddressesThatMayCarryTheAccount) {
    const struct {
        const char* url;
        bool opened;
    } cases[] = {
        {"https://example.org/in?t=1", true}, {"http://127.0.0.1:8080/in", true},
        {"http://example.org/in", false},     {"", false},
        {"javascript:alert(1)", false},       {"file:///etc/passwd", false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> opened;
        EXPECT_EQ(UrlResponse{c.url}.openBrowser([&](const std::string& url) { opened.push_back(url); }),
                  c.opened)
            << c.url;
        EXPECT_EQ(opened.size(), c.opened ? 1u : 0u) << c.url;
    }
}

}  // namespace
