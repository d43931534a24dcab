#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "HangGuard.h"
#include "TestRoles.h"
#include "ocr/TesseractEngine.h"

// The process ends while a worker loads Tesseract again and again, as a
// quit does while the timeline reads its first text boxes: the library's
// dictionary cache goes with the process's static objects, and a load
// after it read freed memory (AddressSanitizer stopped the app's quit).

namespace {

// What it shows does not matter: each load is what the test is about.
QImage barsPicture() {
    QImage image(200, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int x = 20; x < 180; x += 12) painter.fillRect(x, 20, 6, 20, Qt::black);
    return image;
}

// The app's own static objects take a while to go at its end; made before
// the library's cache, this one goes after it.
struct SlowEnd {
    ~SlowEnd() { std::this_thread::sleep_for(std::chrono::seconds(2)); }
};

void endWhileAWorkerLoads() {
    static SlowEnd slowEnd;
    const QImage picture = barsPicture();
    mnemix::TesseractEngine first("eng");
    first.setImage(picture);
    std::atomic<int> loads{0};
    std::thread([&picture, &loads] {
        for (;;) {
            mnemix::TesseractEngine engine("eng");
            engine.setImage(picture);
            ++loads;
        }
    }).detach();
    while (loads == 0) std::this_thread::yield();
    std::exit(0);
}

}  // namespace

inline const bool tesseractAtExitRoleRegistered = testsupport::registerRole(
    "TesseractAtExitRole", "DISABLED_EndWhileAWorkerLoads", endWhileAWorkerLoads, __FILE__, __LINE__);

namespace {

TEST(TesseractAtExit, TheProcessEndsCleanlyWhileAWorkerLoadsTheLibrary) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=TesseractAtExitRole.DISABLED_EndWhileAWorkerLoads")});
        ASSERT_TRUE(child.waitForFinished(2 * testsupport::hangGuardMs));
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    }
}

}  // namespace
