// test-labels: backend keyring
// Call sharing against the loopback backend, which answers
// "createRecordingUploadLinks" as seeded and is its own upload server.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <nlohmann/json.hpp>

#include "EventLoop.h"
#include "LoopbackAccount.h"
#include "PromiseWait.h"
#include "account/backend/LocalBackend.h"
#include "cloud/CallSharing.h"
#include "common/OpTask.h"

namespace {

namespace fs = std::filesystem;
using mnemix::Call;
using mnemix::Date;
using mnemix::Promise;
using mnemix::cloud::CallSharing;
using mnemix::cloud::UploadError;
using nlohmann::json;
using testsupport::backendControl;
using testsupport::spinUntil;

using testsupport::settled;

std::string sharingFailureOf(const Promise<CallSharing::Shared>& promise) {
    const auto done = settled(promise);
    return done.isRejected() ? mnemix::errorText(done.error()) : std::string("(shared)");
}

const Date now = Date::fromTimeIntervalSince1970(1780000000);

class CallShare : public testing::Test {
protected:
    void SetUp() override {
        backend = testsupport::signedInLoopbackBackend("pilvar-call-share-test");
        ASSERT_TRUE(backend.account);
        sharing = std::make_unique<CallSharing>(
            CallSharing::Services{backend, "127.0.0.1", "share.example.org", [] { return now; }});
        audio = fs::path(dir.path().toStdString()) / "call-7" / "audio.caf";
        fs::create_directories(audio.parent_path());
        std::ofstream(audio, std::ios::binary) << std::string("caf\0bytes\xff", 10);
    }
    void TearDown() override {
        if (backend.account) settled(backend.account->signOut());
    }

    json answer(const std::string& id = "abc_1-Z") const {
        const std::string base = *testsupport::loopbackBackendURL() + "/_uploads/" + id;
        return {{"uniqueId", id},
                {"htmlKey", id + "/index.html"},
                {"audioKey", id + "/recording.m4a"},
                {"bucket", "shares"},
                {"htmlUploadUrl", base + "/index.html"},
                {"audioUploadUrl", base + "/recording.m4a"}};
    }
    void seed(const json& result) {
        backendControl("functions/createRecordingUploadLinks", {{"result", result}});
    }
    static json calls() { return backendControl("calls")["calls"]; }
    static json uploads() { return backendControl("uploads")["uploads"]; }

    CallSharing::Input input(bool withAudio = true) {
        CallSharing::Input in;
        in.audioFile = withAudio ? std::optional<fs::path>(audio) : std::nullopt;
        in.buildPage = [this](Date sharedAt, bool hasAudio) {
            ++pagesBuilt;
            return QString("<html>shared %1 %2</html>").arg(sharedAt.timeIntervalSince1970()).arg(hasAudio);
        };
        in.audioProgress = [this](double part) { progress.push_back(part); };
        return in;
    }

    static Call finishedCall() {
        return Call(7, "zoom.us", now.addingTimeInterval(-3600), now.addingTimeInterval(-1800), "Planning");
    }

    QTemporaryDir dir;
    fs::path audio;
    mnemix::backend::Backend backend;
    std::unique_ptr<CallSharing> sharing;
    int pagesBuilt = 0;
    std::vector<double> progress;
};

TEST_F(CallShare, AStoredLinkIsReusedInsideItsWindowUnlessTheSummaryIsNewer) {
    seed(answer());
    const std::string stored = "https://share.example.org/old/";
    const struct {
        const char* name;
        std::optional<std::string> shareUrl;
        std::optional<double> sharedAgo;
        std::optional<double> summaryAfterShare;
        bool reused;
    } cases[] = {
        {"just inside the window", stored, 518399, std::nullopt, true},
        {"at the window's end", stored, 518400, std::nullopt, false},
        {"a summary a minute after the share", stored, 100, 60, false},
        {"a summary at the share's instant", stored, 100, 0, true},
        {"a link without a share date", stored, std::nullopt, std::nullopt, false},
        {"a link that does not parse", std::string("http://[::1"), 100, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backendControl("reset");
        seed(answer());
        Call call = finishedCall();
        call.shareUrl = c.shareUrl;
        if (c.sharedAgo) call.sharedAt = now.addingTimeInterval(-*c.sharedAgo);
        auto in = input();
        if (c.summaryAfterShare)
            in.summaryCreatedAt = call.sharedAt->addingTimeInterval(*c.summaryAfterShare);
        const auto done = settled(sharing->share(call, std::move(in)));
        ASSERT_FALSE(done.isRejected()) << mnemix::errorText(done.error());
        EXPECT_EQ(done.get().reused, c.reused);
        EXPECT_EQ(done.get().link, c.reused ? stored : "https://share.example.org/abc_1-Z/");
        EXPECT_EQ(calls().size(), c.reused ? 0u : 1u);
        EXPECT_EQ(uploads().size(), c.reused ? 0u : 2u);
    }
}

TEST_F(CallShare, ThePageGoesUpBeforeTheAudioWhoseBytesAreSentUnchanged) {
    seed(answer());
    const auto done = settled(sharing->share(finishedCall(), input()));
    ASSERT_FALSE(done.isRejected()) << mnemix::errorText(done.error());
    EXPECT_EQ(done.get().link, "https://share.example.org/abc_1-Z/");
    EXPECT_EQ(done.get().sharedAt, now);
    const json sent = uploads();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["method"], "PUT");
    EXPECT_EQ(sent[0]["path"], "abc_1-Z/index.html");
    EXPECT_EQ(sent[0]["contentType"], "text/html");
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(sent[0]["body"])),
              QString("<html>shared %1 1</html>").arg(now.timeIntervalSince1970()).toUtf8());
    EXPECT_EQ(sent[1]["path"], "abc_1-Z/recording.m4a");
    EXPECT_EQ(sent[1]["contentType"], "audio/mp4");
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(sent[1]["body"])).toStdString(),
              std::string("caf\0bytes\xff", 10));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(calls()[0]["name"], "createRecordingUploadLinks");

    // Without audio only the page goes.
    backendControl("reset");
    seed(answer());
    ASSERT_FALSE(settled(sharing->share(finishedCall(), input(false))).isRejected());
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(uploads()[0]["contentType"], "text/html");
}

TEST_F(CallShare, AnAnswerThatCannotBeTrustedIsRefusedBeforeAnyByteLeaves) {
    const std::string port =
        testsupport::loopbackBackendURL()->substr(testsupport::loopbackBackendURL()->rfind(':'));
    const auto with = [&](const char* key, const json& value) {
        json a = answer();
        a[key] = value;
        return a;
    };
    json noBucket = answer();
    noBucket.erase("bucket");
    const struct {
        const char* name;
        json result;
    } cases[] = {
        {"no bucket", noBucket},
        {"an id that climbs", with("uniqueId", "../other")},
        {"an id with a slash", with("uniqueId", "a/b")},
        {"an empty id", with("uniqueId", "")},
        {"a page address on another host", with("htmlUploadUrl", "https://uploads.example.org/x")},
        {"an audio address on another host",
         with("audioUploadUrl", "http://127.0.0.2" + port + "/_uploads/x")},
        {"a page address in the clear off this machine", with("htmlUploadUrl", "http://share.example.org/x")},
        {"an address with a user", with("htmlUploadUrl", "http://u@127.0.0.1" + port + "/_uploads/x")},
        {"no JSON object", json::array({1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backendControl("reset");
        seed(c.result);
        EXPECT_NE(sharingFailureOf(sharing->share(finishedCall(), input())), "(shared)");
        EXPECT_TRUE(uploads().empty());
    }
    EXPECT_EQ(pagesBuilt, 0);
}

TEST_F(CallShare, AFailedUploadGivesNoLink) {
    seed(answer());
    backendControl("fault", {{"prefix", "/_uploads/"}, {"kind", "forbidden"}, {"times", 1}});
    const auto done = settled(sharing->share(finishedCall(), input()));
    ASSERT_TRUE(done.isRejected());
    EXPECT_EQ(mnemix::errorText(done.error()), "Upload failed with status 403");
    try {
        std::rethrow_exception(done.error());
    } catch (const UploadError& error) {
        EXPECT_EQ(error.code(), 403);
    } catch (...) {
        ADD_FAILURE() << "not an upload error";
    }
    // The audio never went.
    EXPECT_TRUE(uploads().empty());

    // A function that fails gives its error and sends nothing.
    backendControl("functions/createRecordingUploadLinks", {{"error", {{"message", "no shares today"}}}});
    EXPECT_EQ(sharingFailureOf(sharing->share(finishedCall(), input())), "no shares today");
    EXPECT_TRUE(uploads().empty());
}

TEST_F(CallShare, NothingLeavesForAnUnfinishedCallOrWithTheLocalBackend) {
    seed(answer());
    Call running(8, "zoom.us", now.addingTimeInterval(-60));
    EXPECT_EQ(sharingFailureOf(sharing->share(running, input())), "The call has not ended yet.");

    QTemporaryDir localFolder;
    CallSharing local({mnemix::backend::makeLocalBackend(localFolder.path().toStdString()), "127.0.0.1",
                       "share.example.org", [] { return now; }});
    EXPECT_EQ(sharingFailureOf(local.share(finishedCall(), input())),
              mnemix::backend::cloudAccountNeededText);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(uploads().empty());
    EXPECT_EQ(pagesBuilt, 0);
}

}  // namespace
