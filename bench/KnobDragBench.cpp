// Dragging the timeline's knob across a day of one-second frames (86,400
// frames on a 1,512-point scale): the time from each pointer movement to
// the repainted slider and activity strip, one point per movement from the
// left end to the right end. Target: under 8 ms per movement, median and
// 95th percentile.
//
//   tests/rig/run --labels display -- bench_KnobDragBench [--runs 3]
//
// The slider carries 240 marked moments; the activity strip under it shows
// the day at day zoom over an app.db written through the recorder's own
// writers. For each movement the bench does what the timeline does on a
// seek: the knob's label takes the frame's time and the strip's selected
// bar follows the frame, without a seek echo. Movements go through Qt's
// window-system input (QTest), so the knob is reached by Qt's own dispatch
// and mouse grab.
//
// Two paths are timed in the same run, alternating:
//   partial  the controls as built: only what moved is repainted;
//   whole    the previous, naive path: every movement repaints the whole
//            slider and rebuilds the scale's marks, as a port that redraws
//            its widget on each change would.
// The ratio between them holds on a noisy machine where absolute times do
// not.
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchVerdict.h"
#include "LibraryHooks.h"
#include "common/CalendarRanges.h"
#include "db/DBStorage.h"
#include "db/HIDEvent.h"
#include "db/UserInputActivityInfo.h"
#include "timeline/slider/MnemixSliderView.h"
#include "timeline/strip/MnemixIntervalsController.h"

using namespace tavrinox;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFrames = 86400;
constexpr int kScaleLength = 1512;

// Counts the paints of the knob and of the strip's bars.
class PaintWatch : public QObject {
public:
    int knob = 0;
    int bars = 0;
    QObject* knobView = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            if (watched == knobView)
                ++knob;
            else if (dynamic_cast<MnemixIntervalGraph*>(watched))
                ++bars;
        }
        return false;
    }
};

// The timeline's part in a seek.
struct Timeline : MnemixSliderDelegate {
    MnemixSliderView* slider = nullptr;
    MnemixIntervalsController* strip = nullptr;
    mnemix::Date dayStart;
    bool whole = false;

    void sliderViewDidChangeProgress(MnemixSliderView*, double progress) override {
        const long frame = std::lround((kFrames - 1) * progress);
        const mnemix::Date date = dayStart.addingTimeInterval(static_cast<double>(frame));
        slider->knobView()->label()->setText(
            QDateTime::fromSecsSinceEpoch(static_cast<qint64>(date.timeIntervalSince1970()), Qt::UTC)
                .toString("HH:mm:ss"));
        strip->selectBar(date, false);
        if (whole) {
            slider->scale()->setMarksTopPadding(slider->scale()->marksTopPadding());
            slider->update();
        }
    }
    void sliderViewShowPreviewOfMarkAt(MnemixSliderView*, int, double) override {}
    void sliderViewHidePreview(MnemixSliderView*) override {}
    void sliderViewOpenMarkAt(MnemixSliderView*, int) override {}
};

struct Stats {
    double median, p95, mean, max;
};

Stats stats(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    auto at = [&](double q) {
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1)))];
    };
    return {at(0.5), at(0.95), sum / static_cast<double>(ms.size()), ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
    // The hooks the app's main() fills.
    installLibraryHooks();
    int runs = 3;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    QApplication app(argc, argv);

    // A recorded day: input in most 10-minute buckets of working hours.
    const mnemix::Date day = mnemix::utc(2024, 5, 15);
    QTemporaryDir dir;
    const std::string db = dir.filePath("app.db").toStdString();
    {
        auto writer = mnemix::DBStorage::open(db, false);
        if (!writer) {
            std::fprintf(stderr, "cannot make app.db\n");
            return 1;
        }
        writer->write([&](mnemix::sql::Database& d) {
            for (int slot = 48; slot < 120; ++slot)
                for (int k = 0; k < 1 + (slot * 7) % 23; ++k)
                    mnemix::HIDEvent(day.addingTimeInterval(slot * 600.0 + k), "keyDown", std::nullopt)
                        .insert(d);
        });
        mnemix::UserInputActivityInfo::refresh(*writer);
    }

    QWidget window;
    window.resize(kScaleLength + 48 + 40, 200);
    window.move(0, 0);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(38, 38, 44));
    window.setPalette(palette);
    window.setAutoFillBackground(true);

    const mnemix::Date now = day.addingTimeInterval(86399);
    MnemixIntervalsController strip(mnemix::DBStorage::open(db, true), [now] { return now; });
    QWidget* stripView = strip.view();
    stripView->setParent(&window);
    stripView->setGeometry(20, 10, kScaleLength + 48, 110);

    auto* slider = new MnemixSliderView(&window);
    slider->setGeometry(20, 120, kScaleLength + 48, 64);
    std::vector<SliderMark> marks;
    for (int i = 0; i < 240; ++i) {
        const double start = (i * 360.0 + (i % 7) * 40) / (kFrames - 1);
        const double end = i % 5 == 0 ? start + 900.0 / (kFrames - 1) : start;
        marks.push_back({static_cast<SliderMark::Style>(i % SliderMark::styleCount), start, end});
    }
    slider->scale()->setMarks(marks);
    Timeline timeline;
    timeline.slider = slider;
    timeline.strip = &strip;
    timeline.dayStart = day;
    slider->delegate = &timeline;

    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 10000)) {
        std::fprintf(stderr, "the window did not show (is there a display?)\n");
        return 1;
    }
    strip.setRange(day, now);
    QTest::qWait(300);

    PaintWatch watch;
    watch.knobView = slider->knobView();
    app.installEventFilter(&watch);
    QWindow* handle = window.windowHandle();

    int barMoves = 0;
    auto drag = [&](bool whole) {
        timeline.whole = whole;
        slider->setKnobPosition(0);
        strip.selectBar(day, false);
        QTest::qWait(50);
        const QPoint start = slider->knobView()->mapTo(&window, slider->knobView()->rect().center());
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        std::vector<double> ms;
        for (int dx = 1; dx <= kScaleLength; ++dx) {
            const auto selected = strip.selectedBarIndexPath();
            const int knob = watch.knob, bars = watch.bars;
            const auto t0 = Clock::now();
            QTest::mouseMove(handle, start + QPoint(dx, 0));
            const bool barMoved = strip.selectedBarIndexPath() != selected;
            barMoves += barMoved ? 1 : 0;
            while (watch.knob == knob || (barMoved && watch.bars == bars))
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(kScaleLength, 0));
        QTest::qWait(50);
        return ms;
    };

    std::vector<double> partial, whole;
    for (int run = 0; run < runs; ++run) {
        const auto p = drag(false);
        const auto w = drag(true);
        partial.insert(partial.end(), p.begin(), p.end());
        whole.insert(whole.end(), w.begin(), w.end());
    }
    if (slider->knobPosition() != 1.0) {
        std::fprintf(stderr, "the drag did not reach the right end (knob at %.4f)\n", slider->knobPosition());
        return 1;
    }
    const Stats a = stats(partial), b = stats(whole);
    std::printf(
        "knob drag over %d one-second frames, %d movements x %d runs per path (the strip's bar moved on "
        "%d)\n",
        kFrames, kScaleLength, runs, barMoves / 2);
    std::printf("%-8s %9s %9s %9s %9s  (ms from movement to repainted slider and strip)\n", "path", "median",
                "p95", "mean", "max");
    std::printf("%-8s %9.3f %9.3f %9.3f %9.3f\n", "partial", a.median, a.p95, a.mean, a.max);
    std::printf("%-8s %9.3f %9.3f %9.3f %9.3f\n", "whole", b.median, b.p95, b.mean, b.max);
    std::printf("whole / partial: median %.2fx, p95 %.2fx; target under 8 ms: %s\n", b.median / a.median,
                b.p95 / a.p95, benchverdict::judge(a.median < 8 && a.p95 < 8));
    return benchverdict::exitStatus();
}
