// test-labels: display backend keyring
// test-suites-apart: CallShareWindow CallShareLocal
// Sharing a call from the app: the question of what leaves the machine,
// then the page and the audio to the loopback backend's upload server, and
// the uploaded page rendered by headless Chromium.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "HangGuard.h"
#include "HeadlessChromium.h"
#include "LoopbackAccount.h"
#include "account/backend/BackendConfiguration.h"
#include "account/backend/LocalBackend.h"
#include "calls/CallShare.h"
#include "calls/core/CallRecordings.h"
#include "config/AppConfig.h"
#include "edgedb/EdgeDB.h"
#include "platform/UserDefaults.h"
#include "ui/tests/UiTestSupport.h"

namespace {

namespace fs = std::filesystem;
using mnemix::Call;
using mnemix::Date;
using nlohmann::json;
using testsupport::backendControl;
using testsupport::spinUntil;

const fs::path shareSourceResources =
    fs::path(PILVAR_TEST_FIXTURES).parent_path().parent_path().parent_path() / "resources";

QMessageBox* openBox(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == name && widget->isVisible()) return qobject_cast<QMessageBox*>(widget);
    return nullptr;
}

struct Outcome {
    bool heard = false;
    std::optional<QUrl> link;
    std::string error;
};

tavrinox::CallShareDone into(Outcome& outcome) {
    return [&outcome](std::optional<QUrl> link, std::string error) {
        outcome = {true, std::move(link), std::move(error)};
    };
}

Call finishedCall() {
    const Date end = Date::now().addingTimeInterval(-600);
    return Call(41, "zoom.us", end.addingTimeInterval(-1800), end, std::string("Weekly planning"));
}

TEST(CallShareWindow, TheQuestionSaysWhatLeavesThenThePageAndTheAudioGoUpAndTheLinkComesLast) {
    // The local EdgeDB (the stand-in tool and its endpoint) holds the
    // call's topic summary.
    QTemporaryDir edgeState;
    qputenv("EDGEDB_STANDIN_STATE", edgeState.path().toUtf8());
    const json summary = {{"createdAt", "2026-03-04T11:00:00Z"},
                          {"content", json::array({{{"title", "Quarterly budget"},
                                                    {"summary", "Numbers agreed"},
                                                    {"start", "2026-03-04 10:01:30.250"},
                                                    {"end", "2026-03-04 10:03:00.000"}}})}};
    std::ofstream(fs::path(edgeState.path().toStdString()) / "calls.json")
        << json::array({{{"id", "c-41"}, {"callID", 41}, {"summary", summary.dump()}}}).dump();
    const fs::path standIn = fs::path(PILVAR_TEST_FIXTURES).parent_path().parent_path().parent_path() /
                             "edgedb/tests/fixtures/edgedb-standin";
    platform::UserDefaults::standard().set("edgedbCLIPath", standIn.c_str());
    auto started = tavrinox::edgedb::EdgeDB::shared().start();
    ASSERT_TRUE(spinUntil([&] { return !started.isPending(); }));
    ASSERT_TRUE(tavrinox::edgedb::EdgeDB::shared().serverRunning())
        << tavrinox::edgedb::EdgeDB::shared().cliOutput().toStdString();

    ::setenv("PILVAR_RESOURCES", shareSourceResources.c_str(), 1);
    auto backend = testsupport::configureSignedInLoopbackBackend("pilvar-call-share-app-test");
    ASSERT_TRUE(backend.account);
    const std::string url = *testsupport::loopbackBackendURL();
    const json answer = {{"uniqueId", "wk-41"},
                         {"htmlKey", "wk-41/index.html"},
                         {"audioKey", "wk-41/recording.m4a"},
                         {"bucket", "shares"},
                         {"htmlUploadUrl", url + "/_uploads/wk-41/index.html"},
                         {"audioUploadUrl", url + "/_uploads/wk-41/recording.m4a"}};
    backendControl("functions/createRecordingUploadLinks", {{"result", answer}});
    const Call call = finishedCall();
    const mnemix::CallRecordings recordings(tavrinox::AppConfig::shared().recordingsExtrasURL());
    fs::create_directories(recordings.folder(call.id));
    const std::string audio(std::string("caf\0audio", 9) + std::string(200000, 'a'));
    std::ofstream(recordings.folder(call.id) / "audio.caf", std::ios::binary) << audio;

    auto host = uitest::window({600, 400});
    ASSERT_TRUE(uitest::showAndWait(*host));

    // Declined: nothing leaves.
    Outcome declined;
    tavrinox::askAndShareCall(host.get(), call, into(declined));
    ASSERT_TRUE(spinUntil([] { return openBox("callShareQuestion"); }));
    QMessageBox* box = openBox("callShareQuestion");
    EXPECT_TRUE(box->text().contains("and its audio"));
    EXPECT_TRUE(box->text().contains("seven days"));
    ASSERT_TRUE(uitest::showAndWait(*box));
    uitest::paintedShot(*box, "CallShareTest/question");
    QAbstractButton* cancel = nullptr;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == "Cancel") cancel = button;
    ASSERT_TRUE(cancel);
    uitest::click(*cancel);
    ASSERT_TRUE(spinUntil([&] { return declined.heard; }));
    EXPECT_FALSE(declined.link);
    EXPECT_EQ(declined.error, "");
    EXPECT_TRUE(backendControl("calls")["calls"].empty());

    Outcome shared;
    tavrinox::askAndShareCall(host.get(), call, into(shared));
    ASSERT_TRUE(spinUntil([] { return openBox("callShareQuestion"); }));
    uitest::click(*openBox("callShareQuestion")->findChild<QPushButton*>("shareButton"));
    ASSERT_TRUE(spinUntil([&] { return shared.heard; }, testsupport::hangGuard));
    ASSERT_TRUE(shared.link) << shared.error;
    EXPECT_EQ(shared.link->toString().toStdString(), "https://127.0.0.1/wk-41/");
    const json uploads = backendControl("uploads")["uploads"];
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0]["contentType"], "text/html");
    EXPECT_EQ(uploads[1]["contentType"], "audio/mp4");
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(uploads[1]["body"])).toStdString(), audio);
    const QByteArray page = QByteArray::fromBase64(QByteArray::fromStdString(uploads[0]["body"]));
    EXPECT_TRUE(page.contains("Weekly planning"));
    EXPECT_TRUE(page.contains("recording.m4a"));
    EXPECT_TRUE(page.contains("Quarterly budget"));
    EXPECT_FALSE(page.contains("Summary was not generated."));
    tavrinox::edgedb::EdgeDB::shared().shutdown();

    if (!testsupport::hasChromium()) GTEST_SKIP() << "chromium is not installed";
    std::string complaint;
    const QImage rendered = testsupport::chromiumScreenshot(
        QString::fromStdString(url + "/_uploads/wk-41/index.html"), {800, 900}, &complaint);
    ASSERT_FALSE(rendered.isNull()) << complaint;
    uitest::shot(rendered, "CallShareTest/shared-page");
    ::unsetenv("PILVAR_RESOURCES");
}

TEST(CallShareLocal, WithTheLocalBackendItSaysItNeedsACloudAccountAndNothingLeaves) {
    QTemporaryDir folder;
    mnemix::backend::configureBackend(mnemix::backend::makeLocalBackend(folder.path().toStdString()));
    backendControl("reset");
    auto host = uitest::window({600, 400});
    Outcome outcome;
    tavrinox::askAndShareCall(host.get(), finishedCall(), into(outcome));
    ASSERT_TRUE(outcome.heard);
    EXPECT_FALSE(outcome.link);
    EXPECT_EQ(outcome.error, mnemix::backend::cloudAccountNeededText);
    EXPECT_FALSE(openBox("callShareQuestion"));
    EXPECT_TRUE(backendControl("calls")["calls"].empty());
    EXPECT_TRUE(backendControl("uploads")["uploads"].empty());
}

}  // namespace
