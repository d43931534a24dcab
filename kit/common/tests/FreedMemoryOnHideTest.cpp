// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "EventLoop.h"
#include "ManualTimers.h"
#include "common/ResourceUsage.h"

using namespace mnemix;

namespace {

// Each case hides some widgets, a second apart or in a burst; the memory is
// given back once per burst of hidden windows, half a second after its last.
TEST(FreedMemoryOnHide, GivesBackOnceAfterTheLastOfABurstOfHiddenWindows) {
    struct Case {
        const char* name;
        std::vector<int> hidden;  // 0, 1: the windows; 2: a child of window 0; 3: a popup
        double between;           // seconds between the hides
        int givenBack;
    };
    const std::vector<Case> cases = {
        {"one window", {0}, 0, 1},
        {"two windows in a burst", {0, 1}, 0.2, 1},
        {"two windows a second apart", {0, 1}, 1, 2},
        {"a child alone", {2}, 0, 0},
        {"a popup", {3}, 0, 0},
    };
    for (const auto& c : cases) {
        testsupport::ManualTimers timers;
        int givenBack = 0;
        FreedMemoryOnHide watch([&] { ++givenBack; }, timers.factory());
        QWidget first, second, popup(nullptr, Qt::Popup);
        auto* child = new QWidget(&first);
        std::vector<QWidget*> widgets = {&first, &second, child, &popup};
        for (QWidget* w : {&first, &second, &popup}) {
            w->resize(120, 80);
            w->show();
        }
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return first.isVisible() && second.isVisible() && popup.isVisible(); }));
        timers.advance(5);
        ASSERT_EQ(givenBack, 0) << c.name << ": shown windows give nothing back";
        for (int index : c.hidden) {
            widgets[static_cast<std::size_t>(index)]->hide();
            timers.advance(c.between);
        }
        timers.advance(FreedMemoryOnHide::delay);
        EXPECT_EQ(givenBack, c.givenBack) << c.name;
        timers.advance(5);
        EXPECT_EQ(givenBack, c.givenBack) << c.name << ": nothing more later";
    }
}

}  // namespace
