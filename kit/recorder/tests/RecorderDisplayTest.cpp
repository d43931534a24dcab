// test-labels: display slow
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QTemporaryDir>
#include <filesystem>

#include "EventLoop.h"
#include "monitor/SystemMonitor.h"
#include "recorder/Recorder.h"

using namespace mnemix;
namespace fs = std::filesystem;

namespace {

// The whole path on a real display: the process's system monitor, the real
// grabber, the three writers and OCR of the focused window.
TEST(RecorderDisplayTest, RecordsRealFramesIntoOneFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path folder = fs::path(dir.path().toStdString()) / "Recordings";

    QLabel label("Pilvar keeps the quarterly invoice numbers in sight");
    QFont font = label.font();
    font.setPointSize(28);
    label.setFont(font);
    label.resize(900, 200);
    label.show();
    label.raise();
    label.activateWindow();
    testsupport::spin(500);

    RecorderServices services;
    services.startWebURLCache = [] {};
    services.parentPid = [] { return std::optional<std::int32_t>(); };
    auto recorder = Recorder::create(folder, nullptr, 300, 30, 0.2, services);
    recorder->start();
    // Explicit grabs: the preferences set the timer's interval to seconds.
    for (int i = 0; i < 5; ++i) {
        label.setText(QStringLiteral("Pilvar keeps invoice %1 in sight").arg(1000 + i));
        testsupport::spin(100);
        recorder->frameGrabber()->screenshot();
    }
    EXPECT_GE(recorder->grabbedFramesCount(), 5);

    std::vector<std::int64_t> pts;
    recorder->framesSince(true, false, 0, [&](auto&, auto& p, auto&, auto&) { pts = p; });
    EXPECT_EQ(static_cast<std::int64_t>(pts.size()), recorder->grabbedFramesCount());

    bool closed = false;
    recorder->close([&] { closed = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return closed; }));

    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_directory() && entry.path().filename() != "Extras") folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    int movies = 0;
    for (const auto& entry : fs::directory_iterator(folders[0]))
        if (entry.path().extension() == ".mov") ++movies;
    EXPECT_EQ(movies, 3);
    for (const char* side : {"frames.pts", "mouseLocations.dat", "frames.log"})
        EXPECT_TRUE(fs::exists(folders[0] / side)) << side;
    EXPECT_EQ(fs::file_size(folders[0] / "frames.pts"), pts.size() * 8);
    EXPECT_FALSE(fs::exists(folders[0] / "recorder.pid"));
}

}  // namespace
