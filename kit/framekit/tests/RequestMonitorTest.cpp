// test-labels: threads
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <thread>

#include "EventLoop.h"
#include "framekit/FrameReader.h"
#include "framekit/RequestMonitor.h"
#include "framekit/SingleMovie.h"

using namespace mnemix;
using Status = FrameReader::CloudStatus;

namespace {

Status started() {
    return {Status::Kind::started, 0, {}};
}
Status done(std::int64_t size) {
    return {Status::Kind::done, size, {}};
}

RequestRecord timed(const std::string& path, double seconds, std::int64_t size) {
    RequestRecord record;
    record.path = path;
    record.complete = true;
    record.startTime = 100;
    record.endTime = 100 + seconds;
    record.dataSize = size;
    return record;
}

struct Reader {
    QTemporaryDir dir;
    FrameReader reader{dir.path().toStdString(), nullptr, false};
    ~Reader() { SingleMovie::setHlsPathMapper({}); }
    // As the reader's fetch reports, from a thread of its own.
    void report(const std::string& path, const Status& status) {
        std::thread([&] {
            if (auto callback = reader.loadFromCloudCallback()) callback(path, status);
        }).join();
    }
};

}  // namespace

TEST(RequestMonitor, LabelsResolutionsAndSpeedTexts) {
    struct Label {
        const char* path;
        std::optional<std::string> label;
        const char* display;
        const char* resolution;
    } labels[] = {
        {"rec-1512x982/_segs_/movie-half-7/seg12.m4s", "rec/half/seg12", "rec/half/seg12", "half"},
        {"./rec-1512x982/_segs_/movie-half-7/init.mp4", "rec/half/init", "rec/half/init", "half"},
        {"/rec-1x1/_segs_/movie-high-3/seg7.m4s", "rec/high/seg7", "rec/high/seg7", "high"},
        {"rec-1x1/_segs_/movie-small-2/init.mp4", "rec/small/init", "rec/small/init", "small"},
        {"rec-1x1/_segs_/movie-low-1/seg1.m4s", std::nullopt, "movie-low-1/seg1.m4s", "other"},
        {"/x/movie-high.m3u8", std::nullopt, "x/movie-high.m3u8", "high"},
        {"/x/enc.key", std::nullopt, "x/enc.key", "other"},
        {"alone", std::nullopt, "alone", "other"},
        {"2023-a/_segs_/movie-high-1/seg3.m4s", "2023-a/high/seg3", "2023-a/high/seg3", "high"},
    };
    for (const Label& c : labels) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RequestMonitor::shortLabel(c.path), c.label);
        EXPECT_EQ(RequestMonitor::displayPath(c.path), c.display);
        EXPECT_EQ(RequestMonitor::defaultGetResolution(c.path), c.resolution);
    }
    const std::pair<std::optional<double>, const char*> speeds[] = {
        {std::nullopt, "-"},     {1023.6, "1024 B/s"},   {1024, "1 KiB/s"},
        {1048575, "1024 KiB/s"}, {1048576, "1.0 MiB/s"}, {0, "0 B/s"},
    };
    for (const auto& [speed, text] : speeds) EXPECT_EQ(RequestMonitor::speedText(speed), text);
}

TEST(RequestMonitor, StatsThresholdsAndIndicators) {
    Reader r;
    RequestMonitor monitor(r.reader);
    const auto resolution = RequestMonitor::defaultGetResolution;
    // Three timed downloads of one resolution at a < b < c, one failed.
    const std::string a = "rec/_segs_/movie-high-1/seg1.m4s", b = "rec/_segs_/movie-high-1/seg2.m4s",
                      c = "rec/_segs_/movie-high-1/seg3.m4s";
    RequestRecord failed = timed("rec/_segs_/movie-high-1/seg4.m4s", 1, 0);
    failed.lastError = "down";
    monitor.setRequests({timed(a, 1, 1000), timed(b, 1, 2001), timed(c, 1, 4000), failed,
                         timed("rec/_segs_/movie-half-1/seg1.m4s", 2, 512)});
    const auto stats = monitor.calculateStats(resolution);
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats[0].resolution, "half");
    EXPECT_EQ(stats[0].avgSpeed, 256);
    EXPECT_EQ(stats[1].resolution, "high");
    EXPECT_EQ(stats[1].count, 3);
    EXPECT_EQ(stats[1].totalSize, 7001);
    EXPECT_EQ(stats[1].avgSize, 2333);

    const auto thresholds = monitor.calculateSpeedThresholds(std::string("high"), resolution);
    ASSERT_TRUE(thresholds);
    EXPECT_EQ(thresholds->veryFast, 6000);
    EXPECT_EQ(thresholds->fast, 4000);
    EXPECT_EQ(thresholds->slow, 1000);
    EXPECT_EQ(thresholds->verySlow, 500);
    EXPECT_EQ(monitor.getSpeedIndicator(timed(a, 1, 1000), resolution).symbol, "⚠\xEF\xB8\x8F");
    EXPECT_EQ(monitor.getSpeedIndicator(timed(b, 1, 2001), resolution).symbol, "➖");
    EXPECT_EQ(monitor.getSpeedIndicator(timed(c, 1, 4000), resolution).symbol, "➖");
    EXPECT_EQ(monitor.getSpeedIndicator(timed(c, 1, 9000), resolution).symbol, "⚡");
    EXPECT_EQ(monitor.getSpeedIndicator(timed(c, 1, 100), resolution).symbol, "🐢");
    EXPECT_EQ(monitor.getSpeedIndicator(failed, resolution).symbol, "•");
    // Two timed downloads give no thresholds.
    EXPECT_FALSE(monitor.calculateSpeedThresholds(std::string("half"), resolution));
    EXPECT_EQ(monitor.getSpeedIndicator(timed("rec/_segs_/movie-half-1/seg1.m4s", 2, 512), resolution).symbol,
              "•");

    // Equal lists (path and state) tell nobody.
    int changes = 0;
    QObject::connect(&monitor, &RequestMonitor::requestsChanged, [&] { ++changes; });
    auto same = monitor.requests();
    same[0].dataSize = 1;
    monitor.setRequests(same);
    EXPECT_EQ(changes, 0);
    same[0].complete = false;
    monitor.setRequests(same);
    EXPECT_EQ(changes, 1);
}

// Events from the fetch threads arrive in order on the main thread; only
// the monitor started last hears them, and each stop puts back the hook it
// replaced.
TEST(RequestMonitor, EventsFromWorkerThreadsAndNestedMonitors) {
    Reader r;
    RequestMonitor outer(r.reader), inner(r.reader);
    const std::string seg = "/rec-1512x982/_segs_/movie-high-3/seg7.m4s";
    outer.start();
    r.report(seg, started());
    r.report("/gone", started());
    ASSERT_TRUE(testsupport::spinUntil([&] { return outer.requests().size() == 2; }));
    EXPECT_EQ(outer.requests()[0].path, "/gone") << "newest first";
    EXPECT_FALSE(outer.requests()[1].complete);

    inner.start();
    r.report(seg, started());
    r.report(seg, done(524288));
    ASSERT_TRUE(testsupport::spinUntil([&] { return inner.requests().size() == 1; }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return inner.requests()[0].complete; }));
    EXPECT_EQ(inner.requests()[0].dataSize, 524288);
    EXPECT_EQ(outer.requests().size(), 2u) << "the outer one hears nothing meanwhile";

    inner.stop();
    EXPECT_TRUE(inner.requests().empty());
    r.report("/gone", done(0));
    r.report(seg, {Status::Kind::error, 0, "404"});
    r.report("/never", done(10));
    ASSERT_TRUE(testsupport::spinUntil([&] { return outer.requests().size() == 1; }))
        << "a fetch of no bytes leaves no record";
    ASSERT_TRUE(testsupport::spinUntil([&] { return outer.requests()[0].complete; }));
    EXPECT_EQ(outer.requests()[0].lastError, "404");

    outer.stop();
    EXPECT_TRUE(outer.requests().empty());
    r.report(seg, started());
    testsupport::spin(100);
    EXPECT_TRUE(outer.requests().empty());
    EXPECT_FALSE(r.reader.loadFromCloudCallback()) << "nothing was installed before the first start";
}
