// test-labels: display slow
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QTemporaryDir>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "EventLoop.h"
#include "monitor/SystemMonitor.h"
#include "ocr/FrameOCR.h"
#include "ocr/SearchScreenText.h"
#include "recorder/Recorder.h"
#include "sql/DatabasePool.h"

using namespace mnemix;
namespace fs = std::filesystem;

namespace {

struct DisplayNoticeLink : RecorderAppLink {
    std::vector<std::optional<std::string>> notices;
    int statisticsUpdates = 0;
    void permissionsDidChange() override {}
    void didCloseWritersWithBrackets(const std::vector<std::string>&) override {}
    void publishExtensionMessage(const std::string& channel, const std::string& event,
                                 const std::optional<std::string>& data) override {
        if (channel == "recorder" && event == "didCaptureFrame") notices.push_back(data);
    }
    void updateStatistics(const RecorderStatistics&) override { ++statisticsUpdates; }
    void callMonitorNotification(std::int64_t, std::int64_t) override {}
    void updateHardwareAcceleratedEncoding(bool) override {}
};

std::vector<std::int64_t> ptsSince(Recorder& recorder, std::int64_t since) {
    std::vector<std::int64_t> pts;
    recorder.framesSince(true, false, since, [&](auto&, auto& p, auto&, auto&) { pts = p; });
    return pts;
}

// The whole path on a real display: the process's system monitor, the real
// grabber, the three writers and OCR of the focused window.
TEST(RecorderDisplayTest, RecordsRealFramesIntoOneFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path folder = fs::path(dir.path().toStdString()) / "Recordings";

    const QString title = QStringLiteral("Quarterly ledger notes");
    QLabel label("Pilvar keeps the quarterly invoice numbers in sight");
    label.setWindowTitle(title);
    label.setStyleSheet("QLabel { background: white; color: black; padding: 12px; }");
    QFont font = label.font();
    font.setPixelSize(40);
    font.setBold(true);
    label.setFont(font);
    label.setGeometry(80, 80, 1100, 200);
    label.show();
    label.raise();
    label.activateWindow();
    testsupport::spin(500);

    RecorderServices services;
    services.startWebURLCache = [] {};
    services.parentPid = [] { return std::optional<std::int32_t>(); };
    auto link = std::make_shared<DisplayNoticeLink>();
    auto recorder = Recorder::create(folder, link, 300, 30, 0.2, services);
    recorder->start();
    // Explicit grabs: the preferences set the timer's interval to seconds.
    for (int i = 0; i < 5; ++i) {
        label.setText(QStringLiteral("Pilvar keeps invoice %1 in sight").arg(1000 + i));
        testsupport::spin(100);
        recorder->frameGrabber()->screenshot();
    }
    EXPECT_GE(recorder->grabbedFramesCount(), 5);

    // Every frame is announced, and the focused window names the notice.
    EXPECT_EQ(static_cast<std::int64_t>(link->notices.size()), recorder->grabbedFramesCount());
    EXPECT_EQ(link->statisticsUpdates, recorder->grabbedFramesCount());
    ASSERT_FALSE(link->notices.empty());
    ASSERT_TRUE(link->notices.back());
    const auto notice = nlohmann::json::parse(*link->notices.back());
    EXPECT_EQ(notice.value("title", ""), title.toStdString());
    EXPECT_NEAR(notice.at("timestamp").get<double>(), Date::now().timeIntervalSince1970(), 60.0);

    // The reading of the focused window lands in app.db (OCR runs on its
    // own queue; Tesseract is slow under the sanitizers).
    auto db = SystemMonitor::shared().db();
    ASSERT_TRUE(db);
    auto readings = [&] {
        return db->read([&](sql::Database& d) {
            return FrameOCR::fetchAll(d, "SELECT * FROM FrameOCR WHERE title = ?", {title.toStdString()});
        });
    };
    ASSERT_TRUE(testsupport::spinUntil([&] { return !readings().empty(); }, std::chrono::seconds(90)))
        << "no FrameOCR row for the focused window";
    const FrameOCR reading = readings().front();
    EXPECT_NE(reading.text.find("invoice"), std::string::npos) << reading.text;
    const auto found = db->read([](sql::Database& d) {
        return SearchScreenText::find(d, std::nullopt, std::nullopt, std::vector<std::string>{"invoice"},
                                      std::nullopt, std::nullopt, SearchScreenText::FetchSort::rank, -1);
    });
    ASSERT_FALSE(found.empty()) << "the text search finds a word of the window";
    EXPECT_EQ(found.front().title, title.toStdString());

    // Frames since a time: everything at first, then only what came after.
    const std::vector<std::int64_t> pts = ptsSince(*recorder, 0);
    EXPECT_EQ(static_cast<std::int64_t>(pts.size()), recorder->grabbedFramesCount());
    ASSERT_FALSE(pts.empty());
    testsupport::spin(100);
    recorder->frameGrabber()->screenshot();
    const std::vector<std::int64_t> newer = ptsSince(*recorder, pts.back());
    ASSERT_FALSE(newer.empty());
    EXPECT_EQ(static_cast<std::int64_t>(pts.size() + newer.size()), recorder->grabbedFramesCount());
    EXPECT_GT(newer.front(), pts.back());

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
    EXPECT_EQ(fs::file_size(folders[0] / "frames.pts"), std::uintmax_t(recorder->grabbedFramesCount()) * 8);
    EXPECT_FALSE(fs::exists(folders[0] / "recorder.pid"));
}

}  // namespace
