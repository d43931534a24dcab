#include "taskswitcher/SupportMailer.h"

#include <QDesktopServices>
#include <QOperatingSystemVersion>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrlQuery>

namespace tavrinox {

QString SupportMailer::body() const {
    const auto value = [this](const char* key) {
        const auto it = info.find(key);
        return it == info.end() ? QString("unknown") : QString::fromStdString(it->second);
    };
    const auto uid = userId ? userId() : std::nullopt;
    return "Hello Pilvar AI Team,\n\nProblem description:\n1) ...\n2) ...\n\nExpected result:\n...\n\nActual "
           "result:\n...\n\nThanks!\n\n--\nApp version: " +
           value("CFBundleShortVersionString") + " (" + value("CFBundleVersion") +
           ")\nmacOS: " + QSysInfo::prettyProductName() +
           "\n\nBuild string: " + (buildDescription ? buildDescription() : QString("unknown")) +
           "\nUser id: " + QString::fromStdString(uid.value_or("unknown")) + "\n";
}

QString SupportMailer::noAddressText() const {
    return QStringLiteral(
               "No support address is set. Add the team's address as \"supportEmail\" to the "
               "settings file %1, then press the support button again.")
        .arg(settingsFile.isEmpty() ? QStringLiteral("of Pilvar") : settingsFile);
}

void SupportMailer::composeSupportRequest() const {
    if (QString::fromStdString(supportEmail).trimmed().isEmpty()) {
        if (tellNoAddress) tellNoAddress(noAddressText());
        return;
    }
    const QString text = body();
    const QString program = QStandardPaths::findExecutable(xdgEmail);
    if (!program.isEmpty() && QProcess::startDetached(program, {"--subject", subject, "--body", text,
                                                                QString::fromStdString(supportEmail)}))
        return;
    openMailtoURL(supportEmail, subject, text);
}

void SupportMailer::openMailtoURL(const std::string& to, const QString& subject, const QString& body) {
    QUrl url;
    url.setScheme("mailto");
    url.setPath(QString::fromStdString(to));
    QUrlQuery query;
    query.addQueryItem("subject", QString::fromUtf8(QUrl::toPercentEncoding(subject)));
    query.addQueryItem("body", QString::fromUtf8(QUrl::toPercentEncoding(body)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!url.isValid()) return;
    QDesktopServices::openUrl(url);
}

}  // namespace tavrinox
