// test-labels: display dbus
// The call detector against a meeting application on the accessibility
// bus: this program, copied as "zoom" and started with PILVAR_MEETING_CHILD=1,
// shows a "Zoom Meeting" window with video tiles, a gallery and an
// information button whose popup names the meeting. Its tiles' role
// descriptions are Qt's role names, translated to the meeting
// application's ("video render", "grid view").

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTranslator>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "EventLoop.h"
#include "Screenshots.h"
#include "calls/monitor/CallDetector.h"
#include "platform/atspi/AXObserver.h"

using namespace mnemix;

namespace {

class MeetingRoleNames : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (qstrcmp(context, "QSpiAccessibleBridge") != 0) return {};
        if (qstrcmp(source, "canvas") == 0) return QStringLiteral("video render");
        if (qstrcmp(source, "chart") == 0) return QStringLiteral("grid view");
        return {};
    }
};

QAccessibleInterface* meetingAccessibles(const QString& className, QObject* object) {
    if (!object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (object->property("tile").toBool()) return new QAccessibleWidget(widget, QAccessible::Canvas);
    if (object->property("grid").toBool()) return new QAccessibleWidget(widget, QAccessible::Chart);
    (void)className;
    return nullptr;
}

QWidget* tile(const QString& name, const QString& status) {
    auto* widget = new QWidget;
    widget->setProperty("tile", true);
    widget->setAccessibleDescription(name + QStringLiteral(", ") + status);
    widget->setMinimumSize(140, 60);
    widget->setStyleSheet(QStringLiteral("background: #2b2b2b; color: white;"));
    auto* layout = new QVBoxLayout(widget);
    layout->addWidget(new QLabel(name));
    return widget;
}

int runMeetingApplication() {
    static int argc = 1;
    static char name[] = "zoom";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    static MeetingRoleNames roleNames;
    app.installTranslator(&roleNames);
    QAccessible::installFactory(meetingAccessibles);

    // The application's home window stays after the meeting.
    QDialog home;
    home.setWindowTitle(QStringLiteral("Zoom Workplace"));
    home.resize(200, 120);
    home.move(420, 360);
    home.show();

    QDialog meeting;
    meeting.setWindowTitle(QStringLiteral("Zoom Meeting"));
    auto* layout = new QVBoxLayout(&meeting);
    layout->addWidget(tile(QStringLiteral("Ann (Host)"), QStringLiteral("Computer audio unmuted")));
    auto* grid = new QWidget;
    grid->setProperty("grid", true);
    auto* gridLayout = new QVBoxLayout(grid);
    gridLayout->addWidget(tile(QStringLiteral("Bob"), QStringLiteral("Computer audio muted")));
    gridLayout->addWidget(tile(QStringLiteral("Carol is connecting to audio"), QStringLiteral("no audio")));
    layout->addWidget(grid);
    auto* info = new QPushButton(QStringLiteral("i"));
    info->setToolTip(QStringLiteral("Meeting information"));
    layout->addWidget(info);

    QDialog popup;
    popup.setWindowTitle(QStringLiteral("Meeting Information"));
    auto* popupLayout = new QVBoxLayout(&popup);
    popupLayout->addWidget(new QLabel(QStringLiteral("Weekly sync")));
    popupLayout->addWidget(new QLabel(QStringLiteral("123 456 789")));
    auto* host = new QLabel(QStringLiteral("Host: Ann Lee"));
    host->setAccessibleDescription(QStringLiteral("Host Ann Lee"));
    popupLayout->addWidget(host);
    QObject::connect(info, &QPushButton::clicked, &popup, [&popup, &meeting] {
        if (popup.isVisible()) {
            popup.hide();
            return;
        }
        popup.move(meeting.geometry().topRight() + QPoint(20, 0));
        popup.show();
        std::printf("popup\n");
        std::fflush(stdout);
    });

    // "end" on standard input closes the meeting window.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &meeting, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return;
        popup.hide();
        meeting.hide();
        std::printf("ended\n");
        std::fflush(stdout);
    });

    meeting.resize(320, 300);
    meeting.move(40, 40);
    meeting.show();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

const bool childMode = [] {
    if (qEnvironmentVariable("PILVAR_MEETING_CHILD") == QLatin1String("1"))
        std::exit(runMeetingApplication());
    return false;
}();

class Reports : public CallDetectorDelegate {
public:
    std::vector<std::pair<std::string, CallInformation>> events;
    void callDidStart(const CallInformation& c) override { events.push_back({"start", c}); }
    void callInformationDidUpdate(const CallInformation& c) override { events.push_back({"update", c}); }
    void callInformationDidFail(const CallInformation& c) override { events.push_back({"fail", c}); }
    void participantsDidChange(const CallInformation& c) override { events.push_back({"participants", c}); }
    void callDidEnd(const CallInformation& c) override { events.push_back({"end", c}); }
    const CallInformation* last(const std::string& name) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->first == name) return &it->second;
        return nullptr;
    }
};

}  // namespace

TEST(MeetingAccessibility, AMeetingOnTheBusIsDetectedNamedAndEnded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto copy = std::filesystem::path(dir.path().toStdString()) / "zoom";
    std::filesystem::copy_file(QCoreApplication::applicationFilePath().toStdString(), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);

    QProcess meeting;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PILVAR_MEETING_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    meeting.setProcessEnvironment(env);
    meeting.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    meeting.start(QString::fromStdString(copy.string()), {});
    ASSERT_TRUE(meeting.waitForStarted(30000));
    QByteArray output;
    auto said = [&](const char* line) {
        return testsupport::spinUntil([&] {
            output += meeting.readAllStandardOutput();
            return output.contains(line);
        });
    };
    ASSERT_TRUE(said("ready"));
    ASSERT_TRUE(platform::ax::Accessibility::shared().isProcessTrusted()) << "no accessibility bus";

    auto detector = std::make_shared<CallDetector>();
    auto reports = std::make_shared<Reports>();
    detector->addDelegate(reports);
    // The window manager maps the window a moment after it is shown.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        if (!detector->isPolling()) detector->start();
        return detector->isPolling();
    })) << "the meeting application was not seen running";

    ASSERT_TRUE(testsupport::spinUntil([&] {
        const CallInformation* call = reports->last("start");
        if (!call) call = reports->last("participants");
        return detector->callInformation() &&
               detector->callInformation()->participants == std::vector<std::string>{"Ann", "Bob", "Carol"};
    })) << "participants: "
        << (detector->callInformation() ? detector->callInformation()->participants.size() : 0);
    ASSERT_TRUE(reports->last("start"));
    EXPECT_EQ(reports->last("start")->appName, CallAppName::zoom);

    ASSERT_TRUE(said("popup"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return reports->last("update") != nullptr; }));
    const CallInformation named = *reports->last("update");
    EXPECT_EQ(named.title, std::optional<std::string>("Weekly sync"));
    EXPECT_EQ(named.meetingId, std::optional<std::int64_t>(123456789));
    EXPECT_EQ(named.host, std::optional<std::string>("Ann Lee"));
    EXPECT_EQ(detector->informationState(), CallDetector::InformationState::obtained);
    QDir().mkpath(testsupport::screenshotFolder() + "/MeetingAccessibilityTest");
    EXPECT_FALSE(testsupport::saveScreenScreenshot("MeetingAccessibilityTest/meeting").empty());

    meeting.write("end\n");
    ASSERT_TRUE(said("ended"));
    const Date ended = Date::now();
    ASSERT_TRUE(testsupport::spinUntil([&] { return reports->last("end") != nullptr; }));
    const Date reported = Date::now();
    const CallInformation finished = *reports->last("end");
    ASSERT_TRUE(finished.endDate);
    // One second after the last reading, which came at most one poll
    // before the window closed; reported only after more than 5 s.
    EXPECT_LE(finished.endDate->timeIntervalSince(ended), 1.0);
    EXPECT_GE(finished.endDate->timeIntervalSince(ended), -1.5);
    EXPECT_GT(reported.timeIntervalSince(*finished.endDate), 4.0);
    EXPECT_EQ(finished.callId, named.callId);

    meeting.kill();
    meeting.waitForFinished(10000);
}
