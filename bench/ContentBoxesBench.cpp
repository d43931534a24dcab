// The tagging selection's detectors on a 1920 x 1080 screen of shapes,
// each beside a same-run baseline:
//   content     the content search (grey, contrast, quarter size, labels)
//               beside labelling the same screen at full size
//   rectangles  the rectangle finder beside the same full-size labelling
//   text        Tesseract's layout of text lines on a screen of text (the
//               editor, terminal and browser panes chromium drew,
//               bench/fixtures/panes.png), beside nothing (its time is the
//               overlay's longest wait for boxes)
// Run: build/<flavour>/bench/bench_ContentBoxesBench [rounds]
//
// Figures only: no target is given for these waits, and the only same-run
// baseline there is (full-size labelling) does the content search's work
// in another way, not the rectangles' or the text's. The exit status is
// non-zero when the screen of text cannot be read or no text line is
// found on it.
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "BenchVerdict.h"
#include "tags/selection/ContentDetection.h"
#include "tags/selection/SelectionBoxes.h"

using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds per round.
double timed(int rounds, const std::function<std::size_t()>& work, std::size_t& found) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) found = work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QImage screen(1920, 1080, QImage::Format_RGB32);
    screen.fill(Qt::white);
    QPainter painter(&screen);
    for (int row = 0; row < 6; ++row)
        for (int column = 0; column < 10; ++column)
            painter.fillRect(40 + column * 185, 40 + row * 170, 40 + 12 * column, 30 + 15 * row, Qt::black);
    painter.end();
    const QSizeF size(screen.size());
    const QImage grey = screen.convertToFormat(QImage::Format_Grayscale8);

    std::size_t found = 0, baseline = 0;
    const double fullLabels = timed(
        rounds, [&] { return tavrinox::componentBounds(grey).size(); }, baseline);
    const double content = timed(
        rounds, [&] { return tavrinox::findContentBoxes(screen, size.width()).size(); }, found);
    std::printf("content     %8.2f ms (%zu boxes)   baseline full-size labels %8.2f ms (%zu)\n", content,
                found, fullLabels, baseline);
    const double rectangles = timed(
        rounds, [&] { return tavrinox::detectRectangles(screen, size).size(); }, found);
    std::printf("rectangles  %8.2f ms (%zu boxes)   baseline full-size labels %8.2f ms (%zu)\n", rectangles,
                found, fullLabels, baseline);
    const QImage panes(PILVAR_BENCH_FIXTURES "/panes.png");
    if (panes.isNull()) {
        std::printf("set-up: the picture %s cannot be read: %s\n", PILVAR_BENCH_FIXTURES "/panes.png",
                    benchverdict::judge(false));
        return benchverdict::exitStatus();
    }
    const QImage textScreen = panes.convertToFormat(QImage::Format_RGB32);
    const double text = timed(
        1, [&] { return tavrinox::detectTextBoxes(textScreen, QSizeF(textScreen.size())).size(); }, found);
    std::printf("text        %8.2f ms (%zu lines of panes.png, %dx%d)\n", text, found, textScreen.width(),
                textScreen.height());
    if (found == 0)
        std::printf("set-up: no text line found on the screen of text: %s\n", benchverdict::judge(false));
    return benchverdict::exitStatus();
}
