// test-labels: display backend s3 keyring slow
// The storage session's developer view over the real session: the loopback
// backend's account and functions, the managed bucket on s3rver, the
// configurations in the Secret Service; typed and clicked.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "EventLoop.h"
#include "LoopbackBackendControl.h"
#include "ManagedStorageFunctions.h"
#include "RealInput.h"
#include "SessionOverLoopback.h"
#include "cloud/DozaDidIzaduva.h"
#include "cloud/views/StorageSessionDebugView.h"
#include "storage/StorageInfoFiles.h"
#include "ui/tests/UiTestSupport.h"

namespace tavrinox {
namespace {

using mnemix::cloud::DozaDidIzaduva;
using nlohmann::json;
using testsupport::backendControl;
using testsupport::spinUntil;

template <class T = QWidget>
T* child(QWidget& view, const char* name) {
    return view.findChild<T*>(name);
}

bool shown(QWidget& view, const char* name) {
    auto* widget = child(view, name);
    return widget && widget->isVisible();
}

QMessageBox* question(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == name && widget->isVisible()) return qobject_cast<QMessageBox*>(widget);
    return nullptr;
}

using testsupport::typeInto;

std::size_t functionCalls(const char* name) {
    std::size_t n = 0;
    const json calls = backendControl("calls");
    for (const json& call : calls["calls"]) n += call["name"] == name;
    return n;
}

// Asks the named question by `button`, shows it, and answers Cancel.
std::string askedAndCancelled(QAbstractButton& button, const char* name, const std::string& shot) {
    uitest::click(button);
    EXPECT_TRUE(spinUntil([&] { return question(name); }));
    QMessageBox* box = question(name);
    if (!box) return "(not asked)";
    EXPECT_TRUE(uitest::showAndWait(*box));
    const std::string text = box->text().toStdString();
    uitest::paintedShot(*box, shot);
    for (QAbstractButton* b : box->buttons())
        if (b->text() == "Cancel") uitest::click(*b);
    EXPECT_TRUE(spinUntil([&] { return !question(name); }));
    return text;
}

TEST(StorageDebugView, SignInTheStoragePanelAndRemovalsThatAskFirst) {
    cloudtest::SessionOverLoopback rig("pilvar-storage-debug-view-test");
    DozaDidIzaduva& session = *rig.session;

    auto window = uitest::window({560, 720});
    auto* view = new DozaDidIzaduvaTestView(session, window.get());
    view->resize(560, 720);
    // Before the backend told any sign-in state.
    EXPECT_FALSE(session.loginState());
    ASSERT_TRUE(uitest::showAndWait(*window));
    ASSERT_TRUE(spinUntil([&] { return shown(*view, "user"); }));
    EXPECT_FALSE(shown(*view, "noLoginState"));

    // A refused sign-in keeps the form and says why.
    typeInto(*child<QLineEdit>(*view, "user"), "ada@example.org");
    typeInto(*child<QLineEdit>(*view, "password"), "wrong");
    uitest::click(*child(*view, "loginButton"));
    ASSERT_TRUE(spinUntil([&] { return !child<QLabel>(*view, "message")->text().isEmpty(); }));
    EXPECT_EQ(child<QLabel>(*view, "message")->text().toStdString(), mnemix::backend::wrongCredentialsText);
    EXPECT_TRUE(shown(*view, "user"));
    typeInto(*child<QLineEdit>(*view, "password"), "secret1");
    uitest::click(*child(*view, "loginButton"));
    ASSERT_TRUE(spinUntil([&] { return shown(*view, "loggedInView"); }, testsupport::hangGuard));
    ASSERT_TRUE(spinUntil([&] { return child<QLabel>(*view, "message")->text() == "()"; }));
    EXPECT_EQ(child<QLabel>(*view, "email")->text(), "email: ada@example.org");
    EXPECT_EQ(child<QLabel>(*view, "localConfiguredStorage")->text(), "localConfiguredStorage: nil");
    EXPECT_TRUE(shown(*view, "createBucketButton"));
    EXPECT_FALSE(shown(*view, "bucketDeleteButton"));
    EXPECT_TRUE(shown(*view, "createAndConnectButton"));
    EXPECT_FALSE(shown(*view, "testButton"));
    uitest::paintedShot(*window, "StorageDebugViewTest/signed-in");

    // An empty password is refused before anything is asked of the backend.
    const std::size_t listings = functionCalls("generateKey");
    uitest::click(*child(*view, "createAndConnectButton"));
    testsupport::spin(500);
    EXPECT_EQ(functionCalls("generateKey"), listings);
    EXPECT_FALSE(session.localConfiguredStorage());

    // The account's bucket is listed from now on.
    testsupport::seedManagedFunctions(
        json::array({{{"endpoint", testsupport::s3RigEnv("PILVAR_TEST_S3_ENDPOINT")},
                      {"bucket", testsupport::s3RigEnv("PILVAR_TEST_S3_BUCKET")}}}));
    typeInto(*child<QLineEdit>(*view, "connectPassword"), "Corr3ct-Horse!");
    uitest::click(*child(*view, "createAndConnectButton"));
    ASSERT_TRUE(spinUntil([&] { return shown(*view, "testButton"); }, testsupport::hangGuard));
    ASSERT_TRUE(spinUntil([&] { return shown(*view, "bucketDeleteButton"); }, testsupport::hangGuard));
    EXPECT_TRUE(child<QLabel>(*view, "usedStorage")->text().startsWith("Used Storage: "));
    EXPECT_TRUE(child<QLabel>(*view, "bucket")->text().startsWith("Bucket endpoint:'"));
    ASSERT_TRUE(spinUntil([&] { return child(*view, "storage-XyryyuVwzF9"); }));
    QWidget* row = child(*view, "storage-XyryyuVwzF9");

    // A row's Update is disabled while it runs and shows the statistics.
    auto* update = row->findChild<QPushButton*>("updateButton");
    uitest::click(*update);
    ASSERT_TRUE(spinUntil([&] { return !update->isEnabled(); }));
    EXPECT_EQ(update->text(), "updating...");
    ASSERT_TRUE(spinUntil([&] { return update->isEnabled(); }, testsupport::hangGuard));
    EXPECT_TRUE(row->findChild<QLabel*>("stats")->text().contains("objects using"))
        << row->findChild<QLabel*>("stats")->text().toStdString();
    uitest::paintedShot(*window, "StorageDebugViewTest/connected");

    // Deleting asks first, naming what goes; Cancel keeps everything.
    const std::string rowQuestion =
        askedAndCancelled(*row->findChild<QPushButton*>("deleteButton"), "deleteStorageQuestion",
                          "StorageDebugViewTest/delete-storage-question");
    EXPECT_NE(rowQuestion.find("\"XyryyuVwzF9\""), std::string::npos) << rowQuestion;
    EXPECT_NE(rowQuestion.find("only key"), std::string::npos) << rowQuestion;
    EXPECT_TRUE(child(*view, "storage-XyryyuVwzF9"));
    const std::string bucketQuestion =
        askedAndCancelled(*child<QPushButton>(*view, "bucketDeleteButton"), "deleteBucketQuestion",
                          "StorageDebugViewTest/delete-bucket-question");
    EXPECT_NE(bucketQuestion.find(session.bucket()->description()), std::string::npos) << bucketQuestion;
    EXPECT_EQ(functionCalls("destroyStorage"), 0u);

    // "Test" checks the connection; a sign-out brings the form back as typed.
    uitest::click(*child(*view, "testButton"));
    ASSERT_TRUE(
        spinUntil([&] { return child<QLabel>(*view, "message")->text() == "Connection & Config OKAY!"; },
                  testsupport::hangGuard))
        << child<QLabel>(*view, "message")->text().toStdString();

    // The folder's link files, each with its removal: both ask first, and
    // removing "storageInfo.json" disconnects the folder and offers a new
    // connection while its name ("recordingsInfo.json") stays.
    ASSERT_TRUE(session.recordingsInfoLocal() && session.storageInfoLocal());
    EXPECT_EQ(child<QLabel>(*view, "recordingsInfoLocal")->text().toStdString(),
              "recordingsInfoLocal: " + session.recordingsInfoLocal()->description());
    EXPECT_EQ(child<QLabel>(*view, "storageInfoLocal")->text().toStdString(),
              "storageInfoLocal: " + session.storageInfoLocal()->description());
    const std::string recordingsQuestion = askedAndCancelled(
        *child<QPushButton>(*view, "recordingsInfoDeleteButton"), "deleteRecordingsInfoQuestion",
        "StorageDebugViewTest/delete-recordings-info-question");
    EXPECT_NE(recordingsQuestion.find("recordingsInfo.json"), std::string::npos) << recordingsQuestion;
    EXPECT_TRUE(std::filesystem::exists(rig.recordings / mnemix::RecordingsInfo::FILE_NAME));
    uitest::click(*child<QPushButton>(*view, "storageInfoDeleteButton"));
    ASSERT_TRUE(spinUntil([&] { return question("deleteStorageInfoQuestion"); }));
    ASSERT_TRUE(uitest::showAndWait(*question("deleteStorageInfoQuestion")));
    QAbstractButton* remove = nullptr;
    for (QAbstractButton* b : question("deleteStorageInfoQuestion")->buttons())
        if (b->text() == "Delete") remove = b;
    ASSERT_TRUE(remove);
    uitest::click(*remove);
    ASSERT_TRUE(spinUntil([&] { return shown(*view, "createAndConnectButton"); }, testsupport::hangGuard));
    EXPECT_EQ(child<QLabel>(*view, "localConfiguredStorage")->text(), "localConfiguredStorage: nil");
    EXPECT_FALSE(shown(*view, "storageInfoDeleteButton"));
    EXPECT_TRUE(shown(*view, "recordingsInfoDeleteButton"));
    EXPECT_FALSE(std::filesystem::exists(rig.recordings / mnemix::StorageInfo::FILE_NAME));
    EXPECT_TRUE(std::filesystem::exists(rig.recordings / mnemix::RecordingsInfo::FILE_NAME));
    EXPECT_FALSE(session.movieOfflineManager());
    uitest::paintedShot(*window, "StorageDebugViewTest/disconnected");

    uitest::click(*child(*view, "logoutButton"));
    // The signed-in panel goes once the form is back (it may outlive it by a turn of the loop).
    ASSERT_TRUE(spinUntil([&] { return shown(*view, "user"); }, testsupport::hangGuard));
    EXPECT_TRUE(spinUntil([&] { return !(child(*view, "loggedInView") && shown(*view, "loggedInView")); },
                          testsupport::hangGuard));
    EXPECT_EQ(child<QLineEdit>(*view, "user")->text(), "ada@example.org");
    EXPECT_EQ(child<QLineEdit>(*view, "password")->text(), "secret1");
}

}  // namespace
}  // namespace tavrinox
