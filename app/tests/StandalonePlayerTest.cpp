// test-labels: display
//
// The executable as the developer's frame player (T52MAIN exactly
// "DevorOdaZavuDav"): it plays PLAYER_PATH, relative to its working folder,
// in one window and ends with status 0 on "Quit".
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>

#include "framekit/tests/CodedMovies.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/Screenshots.h"

using namespace std::chrono_literals;

TEST(StandalonePlayer, PlaysTheRelativeFolderAndQuitsWithStatusZero) {
    QTemporaryDir home, work;
    QTemporaryDir runtime(QDir::tempPath() + "/r-XXXXXX");
    const std::filesystem::path folder = std::filesystem::path(work.path().toStdString()) / "played";
    codedmovies::writeRecording(folder / "rec-a", 30, codedmovies::threeRenditions());

    QProcess player;
    auto environment = testsupport::privateHomeEnvironment(home.path(), runtime.path());
    environment.insert("T52MAIN", "DevorOdaZavuDav");
    environment.insert("PLAYER_PATH", "played");
    player.setProcessEnvironment(environment);
    player.setWorkingDirectory(work.path());
    QByteArray out;
    QObject::connect(&player, &QProcess::readyReadStandardOutput,
                     [&] { out += player.readAllStandardOutput(); });
    player.start(PILVAR_TAVRINOX, {});
    ASSERT_TRUE(player.waitForStarted(testsupport::hangGuardMs));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return out.contains("loadPts count:30"); }, testsupport::hangGuard))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QByteArray::fromStdString("loadRecordings " + folder.string())))
        << "the folder resolved against the working folder";

    // Its one window, driven by the keyboard.
    QString window;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            QProcess search;
            search.start("xdotool",
                         {"search", "--onlyvisible", "--pid", QString::number(player.processId())});
            search.waitForFinished();
            window = QString::fromUtf8(search.readAllStandardOutput()).split('\n').value(0).trimmed();
            return !window.isEmpty();
        },
        testsupport::hangGuard));
    testsupport::spin(1500);
    testsupport::saveScreenScreenshot("StandalonePlayerTest/player");
    QProcess::execute("xdotool", {"windowactivate", "--sync", window});
    QProcess::execute("xdotool", {"key", "--window", window, "ctrl+q"});
    ASSERT_TRUE(testsupport::spinUntil([&] { return player.state() == QProcess::NotRunning; },
                                       testsupport::hangGuard));
    EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.exitCode(), 0);
}
