#pragma once

// A meeting application on the accessibility bus for tests: the test
// program copied as "zoom" and started with PILVAR_MEETING_CHILD=1 shows a
// "Zoom Meeting" window with video tiles, a gallery and an information
// button whose popup names the meeting, beside a home window that stays.
// The tiles' role descriptions are Qt's role names translated to the
// meeting application's ("video render", "grid view"). "end" on its
// standard input closes the meeting.

#include <unistd.h>

#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTranslator>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "EventLoop.h"

namespace meetingtest {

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

inline const bool childMode = [] {
    if (qEnvironmentVariable("PILVAR_MEETING_CHILD") == QLatin1String("1"))
        std::exit(runMeetingApplication());
    return false;
}();

// The stand-in as a running process.
class MeetingStandIn {
public:
    bool start() {
        if (!dir_.isValid()) return false;
        const auto copy = std::filesystem::path(dir_.path().toStdString()) / "zoom";
        std::filesystem::copy_file(QCoreApplication::applicationFilePath().toStdString(), copy);
        std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PILVAR_MEETING_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QString::fromStdString(copy.string()), {});
        // Its start joins the accessibility bus, which a fresh session
        // starts on demand: many seconds on a loaded machine.
        return process_.waitForStarted(testsupport::hangGuardMs) && said("ready", std::chrono::minutes(3));
    }
    // Waits until the stand-in has printed `line`.
    bool said(const char* line, std::chrono::milliseconds limit = testsupport::hangGuard) {
        return testsupport::spinUntil(
            [&] {
                output_ += process_.readAllStandardOutput();
                return output_.contains(line);
            },
            limit);
    }
    bool end() {
        process_.write("end\n");
        return said("ended");
    }
    std::int32_t pid() const { return static_cast<std::int32_t>(process_.processId()); }
    ~MeetingStandIn() {
        process_.kill();
        process_.waitForFinished(testsupport::hangGuardMs);
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
    QByteArray output_;
};

}  // namespace meetingtest
