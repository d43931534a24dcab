// test-labels: display keyring
//
// The EdgeDB window on the stand-in tool, clicked through its three states:
// not installed, running, stopped; the notices; Clear.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "edgedb/EdgeDB.h"
#include "edgedb/views/EdgeDBView.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "tests/support/EventLoop.h"
#include "tests/support/RealInput.h"
#include "tests/support/Screenshots.h"

using namespace tavrinox::edgedb;
namespace fs = std::filesystem;

namespace {

const fs::path viewFixtures = PILVAR_TEST_FIXTURES;

template <class T>
T* part(const EdgeDBView& view, const char* name) {
    auto* found = view.findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
}
QLabel* statusLabel(const EdgeDBView& v) {
    return part<QLabel>(v, "status");
}
QPushButton* actionButton(const EdgeDBView& v) {
    return part<QPushButton>(v, "action");
}
QLabel* noticeLabel(const EdgeDBView& v) {
    return part<QLabel>(v, "notice");
}
QPushButton* noticeButton(const EdgeDBView& v) {
    return part<QPushButton>(v, "noticeButton");
}
QLabel* serverPathLabel(const EdgeDBView& v) {
    return part<QLabel>(v, "serverPath");
}
QPushButton* clearButton(const EdgeDBView& v) {
    return part<QPushButton>(v, "clear");
}
QPlainTextEdit* outputView(const EdgeDBView& v) {
    return part<QPlainTextEdit>(v, "output");
}

struct Shown {
    QString text;
    QString colour;
    QString button;
    QString notice;
};

Shown shown(const EdgeDBView& view) {
    const QString style = statusLabel(view)->styleSheet();
    return {statusLabel(view)->text(), style.mid(style.indexOf(':') + 1).remove(';').trimmed(),
            actionButton(view)->text(),
            noticeLabel(view)->isVisible() ? noticeLabel(view)->text() : QString()};
}

// Once the window has painted what it shows.
void screenshot(EdgeDBView& view, const std::string& name) {
    testsupport::spin(300);
    testsupport::saveScreenshot(view, "EdgeDBViewTest/" + name);
}

void click(QPushButton* button) {
    testsupport::clickAt(*button, button->rect().center());
}

TEST(EdgeDBView, ThreeStatesByRealClicksNoticesAndClear) {
    QTemporaryDir dir;
    const fs::path state = fs::path(dir.path().toStdString()) / "standin";
    fs::create_directories(state);
    qputenv("EDGEDB_STANDIN_STATE", QByteArray::fromStdString(state.string()));
    EdgeDBServices services;
    services.cliPath = viewFixtures / "edgedb-standin";
    services.appSupport = fs::path(dir.path().toStdString()) / "support";
    services.schemaResource = viewFixtures.parent_path().parent_path() / "resources" / "default.esdl";
    services.secrets = platform::makeSystemSecretStore("pilvar-edgedb-view-test");
    std::vector<mnemix::Call> calls;
    services.calls = [&] { return calls; };
    services.authPause = [](std::function<void()> go) { go(); };
    EdgeDB db(services);
    db.checkInstalled();

    EdgeDBView view(db);
    view.resize(640, 520);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, testsupport::hangGuardMs));
    EXPECT_EQ(view.windowTitle(), "EdgeDB Manager");
    EXPECT_GE(view.minimumWidth(), 600);
    EXPECT_GE(outputView(view)->minimumHeight(), 225);
    const Shown fresh = shown(view);
    EXPECT_EQ(fresh.text, "Not installed");
    EXPECT_EQ(fresh.colour, "red");
    EXPECT_EQ(fresh.button, "Install EdgeDB");
    EXPECT_EQ(fresh.notice, "");
    EXPECT_FALSE(serverPathLabel(view)->isVisible());
    // The tool is there: where it comes from is not said.
    EXPECT_FALSE(view.findChild<QLabel*>("source")->isVisible());
    screenshot(view, "not-installed");

    click(actionButton(view));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return db.cliOutput().contains("EdgeDB installation successful");
    })) << db.cliOutput().toStdString();
    ASSERT_TRUE(testsupport::spinUntil([&] { return db.serverRunning(); }));
    const Shown running = shown(view);
    EXPECT_EQ(running.text, "Server running");
    EXPECT_EQ(running.colour, "green");
    EXPECT_EQ(running.button, "Launch EdgeDB UI");
    EXPECT_TRUE(serverPathLabel(view)->isVisible());
    EXPECT_TRUE(outputView(view)->toPlainText().contains("Installing EdgeDB..."));
    screenshot(view, "running");

    // The UI button runs the tool's ui command.
    click(actionButton(view));
    ASSERT_TRUE(testsupport::spinUntil([&] { return db.cliOutput().contains("ui done"); }));

    // Stopped outside the window: a status check switches the button.
    bool stopped = false;
    db.runCLI({"instance", "stop", "-I", "pilvar"}).then(mnemix::executors::immediate, [&](const Done&) {
        db.checkServerRunning().then(mnemix::executors::immediate, [&](const Done&) { stopped = true; });
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return stopped; }));
    const Shown halted = shown(view);
    EXPECT_EQ(halted.text, "Server not running");
    EXPECT_EQ(halted.colour, "orange");
    EXPECT_EQ(halted.button, "Start EdgeDB Server");
    screenshot(view, "not-running");
    click(actionButton(view));
    ASSERT_TRUE(testsupport::spinUntil([&] { return db.serverRunning(); }));
    EXPECT_EQ(shown(view).button, "Launch EdgeDB UI");

    // Migration goes before sync; the sync notice shows once it is done.
    calls.emplace_back(1, "Zoom", mnemix::Date::fromTimeIntervalSince1970(1.7e9));
    auto counted = db.checkCallsSynced();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !counted.isPending(); }));
    ASSERT_TRUE(db.callsNotSynced());
    std::ofstream(db.schemaDirectory() / "default.esdl") << "changed";
    db.checkMigration();
    EXPECT_EQ(shown(view).notice, "Database migration needed");
    EXPECT_EQ(noticeButton(view)->text(), "Migrate Now");
    screenshot(view, "migration-needed");
    click(noticeButton(view));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !db.needsMigration(); }));
    EXPECT_EQ(shown(view).notice, "Calls synchronization needed");
    EXPECT_EQ(noticeButton(view)->text(), "Sync Now");
    click(noticeButton(view));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !noticeLabel(view)->isVisible(); }));
    testsupport::spin(500);
    EXPECT_FALSE(db.callsNotSynced());

    // Clear, then new output: only the new text.
    click(clearButton(view));
    ASSERT_TRUE(testsupport::spinUntil([&] { return outputView(view)->toPlainText().isEmpty(); }));
    bool ran = false;
    db.runCLI({"ui", "-I", "pilvar"}).then(mnemix::executors::immediate, [&](const Done&) { ran = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return ran; }));
    EXPECT_EQ(outputView(view)->toPlainText(), "ui done\n--- CLI exited with status: 0 ---\n");
    screenshot(view, "cleared");

    std::ifstream pid(state / "server.pid");
    int server = 0;
    if (pid >> server) ::kill(server, SIGTERM);
}

// The app's own controller on a machine without the tool (no setting, no
// resource; the app never looks it up on PATH): start-up ends after the
// installation error, the window says "Not installed", and a click on its
// button reports the launch error again instead of hanging.
TEST(EdgeDBView, WithoutTheToolTheWindowSaysNotInstalled) {
    platform::UserDefaults::standard().remove("edgedbCLIPath");
    EdgeDB& db = EdgeDB::shared();
    ASSERT_FALSE(fs::exists(db.cliURL())) << db.cliURL();
    // Nor an instance the stand-in of the test before made in this home.
    fs::remove_all(db.dataDirectory());
    auto started = db.start();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !started.isPending(); }, testsupport::hangGuard));
    EXPECT_TRUE(db.cliOutput().contains("EdgeDB installation error: ")) << db.cliOutput().toStdString();

    EdgeDBView view(db);
    view.resize(640, 520);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, testsupport::hangGuardMs));
    const Shown fresh = shown(view);
    EXPECT_EQ(fresh.text, "Not installed");
    EXPECT_EQ(fresh.colour, "red");
    EXPECT_EQ(fresh.button, "Install EdgeDB");
    // Where the tool comes from and how Pilvar is told of it.
    auto* source = view.findChild<QLabel*>("source");
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->isVisible());
    for (const char* said : {"edgedb.com", "edgedbCLIPath"})
        EXPECT_TRUE(source->text().contains(said)) << said;
    EXPECT_TRUE(source->text().contains(
        QString::fromStdString(platform::UserDefaults::standard().filePath().string())));
    screenshot(view, "no-tool");
    // The button's install meets the same launch error, naming the path.
    const QString launchError = QString::fromStdString(db.cliURL().string());
    const int errors = db.cliOutput().count(launchError);
    click(actionButton(view));
    ASSERT_TRUE(testsupport::spinUntil([&] { return db.cliOutput().count(launchError) > errors; },
                                       testsupport::hangGuard))
        << db.cliOutput().toStdString();
    testsupport::spin(200);
    EXPECT_EQ(shown(view).text, "Not installed");
    EXPECT_FALSE(db.serverRunning());
}

}  // namespace
