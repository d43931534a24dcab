// test-labels: display dbus
// The speaker detector against a real application on a private
// accessibility bus: this test program, copied as "zoomfake" and started
// with PILVAR_ZOOM_CHILD=1, shows a meeting window whose tiles describe
// themselves as a meeting application's do.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QDialog>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "EventLoop.h"
#include "calls/transcription/ZoomSpeakerDetector.h"
#include "monitor/AXUtils.h"

using namespace mnemix;

namespace {

int runMeetingApplication() {
    static int argc = 1;
    static char name[] = "zoomfake";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // A dialog: a window on the bus whose tiles are its direct children.
    QDialog window;
    window.setWindowTitle(QStringLiteral("Zoom Meeting"));
    auto* layout = new QVBoxLayout(&window);
    for (const char* description : {"Alice, Computer audio unmuted", "Bob, Computer audio unmuted, Active speaker",
                                    "Carol, Computer audio muted"}) {
        auto* label = new QLabel(QString::fromUtf8(description).section(QLatin1Char(','), 0, 0));
        label->setAccessibleDescription(QString::fromUtf8(description));
        layout->addWidget(label);
    }
    window.resize(300, 200);
    window.show();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

const bool childMode = [] {
    if (qEnvironmentVariable("PILVAR_ZOOM_CHILD") == QLatin1String("1")) std::exit(runMeetingApplication());
    return false;
}();

}  // namespace

TEST(ZoomSpeakerAccessibility, FindsTheActiveSpeakerTileOfARunningMeetingApplication) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto copy = std::filesystem::path(dir.path().toStdString()) / "zoomfake";
    std::filesystem::copy_file(QCoreApplication::applicationFilePath().toStdString(), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);

    QProcess meeting;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PILVAR_ZOOM_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    meeting.setProcessEnvironment(env);
    meeting.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    meeting.start(QString::fromStdString(copy.string()), {});
    ASSERT_TRUE(meeting.waitForReadyRead(testsupport::hangGuardMs));
    ASSERT_TRUE(platform::ax::Accessibility::shared().isProcessTrusted()) << "no accessibility bus";

    auto detector = std::make_shared<ZoomSpeakerDetector>();
    detector->start();
    EXPECT_TRUE(testsupport::spinUntil([&] { return detector->speaker() == std::optional<std::string>("Bob"); }))
        << "participants seen: " << detector->reading().participantCount;
    const auto reading = detector->reading();
    EXPECT_EQ(reading.participantCount, 3);
    EXPECT_EQ(reading.lastParticipantNames, (std::vector<std::string>{"Alice", "Bob", "Carol"}));

    meeting.kill();
    meeting.waitForFinished(testsupport::hangGuardMs);
    EXPECT_TRUE(testsupport::spinUntil([&] { return detector->reading().participantCount == 0; }));
}
