// test-labels: display threads
//
// The log viewer: its place, the frame reader's lines reaching every open
// viewer in order, the close button's record, the rotating log and
// "Export Log"; and the update check, which only reports the installed
// version.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>
#include <fstream>
#include <thread>

#include "HangGuard.h"
#include "NamedChild.h"
#include "alerts/ModalAlert.h"
#include "framekit/FrameReaderResult.h"
#include "menubar/LogViewController.h"
#include "menubar/SoftwareUpdate.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MainQueue.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;
using namespace std::chrono_literals;

namespace {

class LogViewer : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto& viewer : viewers)
            if (viewer) viewer->close();
        testsupport::spinUntil([] { return LogViewController::openViewerCount() == 0; },
                               testsupport::hangGuard);
    }

    LogViewController* open() {
        LogViewerServices services;
        services.logFile = (dir.path() + "/Pilvar.log").toStdString();
        services.chooseExportPath = [this]() -> std::optional<QString> { return exportPath; };
        services.setLogWindowIsOpen = [this](bool open) { logWindowIsOpen.push_back(open); };
        auto* controller = LogViewController::showLogViewerWindow(std::move(services));
        viewers.push_back(controller->window());
        return controller;
    }

    // Shown and painted, for a screenshot.
    static void waitPainted(QWidget* window) {
        testsupport::spinUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); },
                               testsupport::hangGuard);
        testsupport::drainMainQueue();
    }

    static QString text(LogViewController* viewer) {
        return testsupport::namedChild<LogView>(viewer->window(), "logView")->logTextView()->toPlainText();
    }

    QTemporaryDir dir;
    std::optional<QString> exportPath;
    std::vector<bool> logWindowIsOpen;
    std::vector<QPointer<QWidget>> viewers;
};

}  // namespace

TEST(LogViewerFrame, InsetFortyAThirdOfTheHeight) {
    const QRectF frame = LogViewController::frameOn({0, 0, 1440, 900});
    EXPECT_EQ(frame.topLeft(), QPointF(40, 40));
    EXPECT_EQ(frame.width(), 1360);
    EXPECT_NEAR(frame.height(), 273.333, 0.001);
}

TEST_F(LogViewer, LinesFromAWorkerReachEveryOpenViewerInOrderUntilTheLastCloses) {
    auto* first = open();
    auto* second = open();
    EXPECT_EQ(logWindowIsOpen, (std::vector<bool>{true, true}));
    EXPECT_EQ(first->window()->windowTitle(), "Log Viewer");
    std::thread worker([] {
        for (int i = 0; i < 50; ++i) mnemix::FrameReaderLog::log("line " + std::to_string(i));
    });
    worker.join();
    QString expected;
    for (int i = 0; i < 50; ++i) expected += "FrameReader: line " + QString::number(i) + "\n";
    ASSERT_TRUE(testsupport::spinUntil([&] { return text(second) == expected; }, testsupport::hangGuard))
        << text(second).toStdString();
    EXPECT_EQ(text(first), expected);
    waitPainted(first->window());
    uitest::shot(*first->window(), "LogViewerTest/live-lines");

    // The close button: recorded, and the other viewer keeps listening.
    first->window()->close();
    ASSERT_TRUE(testsupport::spinUntil([] { return LogViewController::openViewerCount() == 1; },
                                       testsupport::hangGuard));
    EXPECT_EQ(logWindowIsOpen.back(), false);
    mnemix::FrameReaderLog::log("after");
    EXPECT_TRUE(testsupport::spinUntil([&] { return text(second).endsWith("FrameReader: after\n"); },
                                       testsupport::hangGuard));

    // Clear empties the view; the next line starts at the top.
    uitest::click(*testsupport::namedChild<LogView>(second->window(), "logView")->clearButton());
    ASSERT_TRUE(testsupport::spinUntil([&] { return text(second).isEmpty(); }, testsupport::hangGuard));
    mnemix::FrameReaderLog::log("next");
    EXPECT_TRUE(testsupport::spinUntil([&] { return text(second) == "FrameReader: next\n"; },
                                       testsupport::hangGuard));

    second->window()->close();
    ASSERT_TRUE(testsupport::spinUntil([] { return LogViewController::openViewerCount() == 0; },
                                       testsupport::hangGuard));
    mnemix::FrameReaderLog::log("nobody listens");
    testsupport::drainMainQueue();
}

TEST_F(LogViewer, ShowsTheRotatingLogAndExportsItOldestFirst) {
    {
        std::ofstream(dir.path().toStdString() + "/Pilvar.log.1") << "older line\n";
        std::ofstream(dir.path().toStdString() + "/Pilvar.log") << "newer line\n";
    }
    auto* viewer = open();
    testsupport::namedChild<LogView>(viewer->window(), "logView")
        ->logsPopup()
        ->setCurrentText(LogViewController::fileLogTitle);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return text(viewer).contains("newer line"); }, testsupport::hangGuard));
    EXPECT_LT(text(viewer).indexOf("older line"), text(viewer).indexOf("newer line"));
    waitPainted(viewer->window());
    uitest::shot(*viewer->window(), "LogViewerTest/rotating-log");

    exportPath = dir.path() + "/exported.log";
    uitest::click(*testsupport::namedChild<QPushButton>(viewer->window(), "exportButton"));
    QFile exported(dir.path() + "/exported.log");
    ASSERT_TRUE(testsupport::spinUntil([&] { return exported.exists() && exported.size() > 0; },
                                       testsupport::hangGuard));
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    EXPECT_EQ(exported.readAll(), "older line\nnewer line\n");
    EXPECT_FALSE(viewer->exportLog(dir.path() + "/missing/folder/x.log")) << "an unwritable place fails";
}

TEST(UpdateCheck, ReportsTheInstalledVersionAndThePackageManager) {
    std::vector<std::string> messages;
    const auto previous =
        setModalAlertRunner([&](const std::string& message, const std::vector<std::string>&) {
            messages.push_back(message);
            return firstButtonReturn;
        });
    bool ended = false;
    testsupport::LogCapture log;
    checkForUpdates([&] { ended = true; });
    setModalAlertRunner(previous);
    ASSERT_TRUE(testsupport::spinUntil([&] { return ended; }, testsupport::hangGuard));
    // No updater ran: nothing claims it looked.
    EXPECT_FALSE(log.contains("Updater"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], installedVersionReport(PILVAR_VERSION));
    EXPECT_NE(messages[0].find(PILVAR_VERSION), std::string::npos);
    EXPECT_NE(messages[0].find("package manager"), std::string::npos);
}
