#pragma once

#include <QImage>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <string>

namespace testsupport {

// Whether Debian's chromium is there to render pages.
inline bool hasChromium() {
    return !QStandardPaths::findExecutable("chromium").isEmpty();
}

// Headless Chromium's picture of the page at `url`; a null image, with what
// Chromium said in `complaint`, when it made none.
inline QImage chromiumScreenshot(const QString& url, QSize size, std::string* complaint = nullptr) {
    QTemporaryDir dir;
    const QString png = dir.filePath("page.png");
    QProcess process;
    process.start(QStandardPaths::findExecutable("chromium"),
                  {"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                   "--user-data-dir=" + dir.filePath("profile"),
                   QStringLiteral("--window-size=%1,%2").arg(size.width()).arg(size.height()),
                   "--screenshot=" + png, url});
    // An empty pipe for its input.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        if (complaint) *complaint = "chromium did not finish";
        process.kill();
        process.waitForFinished();
        return {};
    }
    QImage shot(png);
    if (shot.isNull() && complaint) *complaint = process.readAllStandardError().toStdString();
    return shot;
}

}  // namespace testsupport
