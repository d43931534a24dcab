// test-labels: display
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>

#include "LogCapture.h"
#include "common/views/WindowFrames.h"

namespace {

// A frames file far larger than frames grow is set aside like a settings
// file too large to read, with the same words, instead of being read whole
// at every window's opening; frames are kept again from then on.
TEST(WindowFrames, AFileFarTooLargeIsSetAsideAndFramesAreKeptAgain) {
    QTemporaryDir state;
    const QByteArray previous = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    ASSERT_TRUE(QDir(state.path()).mkpath("Pilvar"));
    const QString file = state.path() + "/Pilvar/WindowFrames.ini";
    {
        QFile big(file);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        const QByteArray line = "[frames]\n" + QByteArray(1 << 20, 'x') + "=1\n";
        for (int i = 0; i < 5; ++i) big.write(line);
    }
    QWidget window;
    window.setGeometry(120, 80, 320, 200);
    testsupport::LogCapture log;
    EXPECT_FALSE(mnemix::restoreWindowFrame(&window, "Probe"));
    EXPECT_TRUE(log.contains("is too large (over 4194304 bytes); kept it as"))
        << ::testing::PrintToString(log.messages());
    const QStringList kept = QDir(state.path() + "/Pilvar").entryList({"WindowFrames.ini.corrupt-*"});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_GT(QFileInfo(state.path() + "/Pilvar/" + kept[0]).size(), 5 << 20);

    mnemix::saveWindowFrame(&window, "Probe");
    EXPECT_LT(QFileInfo(file).size(), 4096);
    QWidget again;
    EXPECT_TRUE(mnemix::restoreWindowFrame(&again, "Probe"));
    if (previous.isEmpty())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", previous);
}

// One that cannot be set aside (here its new name would pass the longest
// path) is not read either: the frame it holds is not restored.
TEST(WindowFrames, AFileTooLargeThatCannotBeSetAsideIsNotRead) {
    QTemporaryDir root;
    // The file's path 4080 bytes long: the set-aside name would pass 4095.
    QString state = root.path();
    const int wanted = 4080 - int(QStringLiteral("/Pilvar/WindowFrames.ini").size());
    while (state.size() < wanted)
        state += "/" + QString(std::min<int>(200, wanted - int(state.size()) - 1), 'd');
    ASSERT_EQ(state.size(), wanted);
    ASSERT_TRUE(QDir().mkpath(state + "/Pilvar"));
    const QByteArray previous = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", state.toUtf8());
    QWidget window;
    window.setGeometry(120, 80, 320, 200);
    mnemix::saveWindowFrame(&window, "Probe");
    const QString file = state + "/Pilvar/WindowFrames.ini";
    {
        QFile grown(file);
        ASSERT_TRUE(grown.open(QIODevice::Append));
        grown.write("[padding]\n" + QByteArray(5 << 20, 'x') + "=1\n");
    }
    testsupport::LogCapture log;
    QWidget again;
    EXPECT_FALSE(mnemix::restoreWindowFrame(&again, "Probe")) << "the file was read";
    EXPECT_TRUE(log.contains("cannot be moved aside")) << ::testing::PrintToString(log.messages());
    EXPECT_GT(QFileInfo(file).size(), 5 << 20);
    if (previous.isEmpty())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", previous);
}

}  // namespace
