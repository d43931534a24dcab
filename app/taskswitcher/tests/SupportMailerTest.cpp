// test-labels: display
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QUrlQuery>

#include "taskswitcher/SupportMailer.h"
#include "tests/support/EventLoop.h"

namespace {

using tavrinox::SupportMailer;

TEST(SupportMailer, SignedOutBody) {
    SupportMailer mailer;
    mailer.info = {{"CFBundleShortVersionString", "1.4"}};
    const QString body = mailer.body();
    EXPECT_TRUE(body.startsWith(
        "Hello Pilvar AI Team,\n\nProblem description:\n1) ...\n2) ...\n\nExpected result:\n"));
    EXPECT_TRUE(body.contains("\nApp version: 1.4 (unknown)\nmacOS: "));
    EXPECT_TRUE(body.endsWith("\n\nBuild string: unknown\nUser id: unknown\n")) << body.toStdString();
    mailer.userId = [] { return std::optional<std::string>("uid-7"); };
    EXPECT_TRUE(mailer.body().endsWith("\nUser id: uid-7\n"));
}

// Without xdg-email, the mailto address goes to the desktop's handler:
// one registered with xdg-mime in this test's home records it.
TEST(SupportMailer, MailtoFallbackReachesTheHandler) {
    const QString home = QDir::homePath();
    const QString apps = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    QDir().mkpath(apps);
    const QString record = home + "/mailto-received.txt";
    QFile::remove(record);
    const QString script = home + "/record-mailto.sh";
    QFile scriptFile(script);
    ASSERT_TRUE(scriptFile.open(QIODevice::WriteOnly));
    scriptFile.write(("#!/bin/sh\nprintf %s \"$1\" > '" + record + "'\n").toUtf8());
    scriptFile.close();
    scriptFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile desktop(apps + "/record-mailto.desktop");
    ASSERT_TRUE(desktop.open(QIODevice::WriteOnly));
    desktop.write(
        ("[Desktop Entry]\nType=Application\nName=Record mailto\nMimeType=x-scheme-handler/mailto;\n"
         "Exec=" +
         script + " %u\n")
            .toUtf8());
    desktop.close();
    ASSERT_EQ(QProcess::execute("xdg-mime", {"default", "record-mailto.desktop", "x-scheme-handler/mailto"}),
              0);

    SupportMailer mailer;
    mailer.xdgEmail = "no-such-xdg-email";
    mailer.settingsFile = home + "/prefs.json";
    // No address (as shipped), or only blanks: no mail without a recipient,
    // but how to set one.
    for (const std::string& none : {std::string(), std::string("  ")}) {
        QStringList told;
        mailer.supportEmail = none;
        mailer.tellNoAddress = [&told](const QString& how) { told << how; };
        mailer.composeSupportRequest();
        testsupport::spin(500);
        EXPECT_FALSE(QFile::exists(record));
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].contains("\"supportEmail\"") && told[0].contains(mailer.settingsFile))
            << told[0].toStdString();
    }
    mailer.supportEmail = "help@pilvar.example";
    mailer.composeSupportRequest();
    ASSERT_TRUE(testsupport::spinUntil([&] { return QFile(record).size() > 0; }));
    QFile got(record);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    const QUrl url(QString::fromUtf8(got.readAll()));
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_EQ(url.path(), "help@pilvar.example");
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItems().at(0).first, "subject");
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Support request");
    EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded), mailer.body());
}

}  // namespace
