// test-labels: display
//
// The desktop-space strip: what each tile shows, the selection made with
// real clicks and the ranges it hands on, a new list, and the line naming
// the space at the frame on screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <limits>

#include "EventLoop.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "edgedb/MnemixSpacesController.h"
#include "ui/MnemixSpaceCell.h"
#include "ui/MnemixSpacesView.h"

using namespace tavrinox;
using mnemix::Date;
using mnemix::DateRange;

namespace {

const Date base = Date::fromTimeIntervalSince1970(1'700'000'000);

SpaceActivation stretch(const std::string& space, double from, std::optional<double> to,
                        std::optional<std::string> name = std::nullopt) {
    SpaceActivation a;
    a.persistentID = space;
    a.startDate = base.addingTimeInterval(from);
    if (to) a.endDate = base.addingTimeInterval(*to);
    a.name = std::move(name);
    return a;
}

}  // namespace

TEST(SpaceStripModel, NamesTimesAndRanges) {
    for (const auto& [seconds, text] :
         std::vector<std::pair<double, QString>>{{3665, "1:01:05"},
                                                 {65, "0:01:05"},
                                                 {0, "0:00:00"},
                                                 {36000.9, "10:00:00"},
                                                 {std::numeric_limits<double>::quiet_NaN(), "0:00:00"}}) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(spaceTimeLabel(seconds), text);
    }
    const Date now = base.addingTimeInterval(1000);
    // A zero-length stretch adds nothing and gives no range; one that ends
    // before it starts counts against the total; an open one runs to now.
    const SpaceActivationTimes space{{stretch("A", 0, 3600, "Work"), stretch("A", 3700, 3700, std::nullopt),
                                      stretch("A", 4000, 3990), stretch("A", 900, std::nullopt)}};
    EXPECT_EQ(spaceName(space), "Work");
    EXPECT_DOUBLE_EQ(spaceTotalDuration(space, now), 3600 + 0 - 10 + 100);
    EXPECT_EQ(spaceActiveRanges(space, now), (std::vector<DateRange>{{base, base.addingTimeInterval(3600)},
                                                                     {base.addingTimeInterval(900), now}}));
    EXPECT_EQ(spaceName(SpaceActivationTimes{{stretch("B", 0, 1)}}), "Untitled Space");
}

TEST(SpaceStrip, ClicksToggleSpacesAndANewListKeepsTheSelection) {
    QWidget window;
    window.setObjectName("spacesWindow");
    window.setStyleSheet("background: #202024;");
    window.resize(760, 160);
    MnemixSpacesController controller;
    std::vector<std::vector<DateRange>> sent;
    controller.applySpacesFilter = [&](std::vector<DateRange> ranges) { sent.push_back(std::move(ranges)); };
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(controller.spacesView());
    controller.setSpaces(
        {SpaceActivationTimes{{stretch("A", 0, 3665, "Work")}},
         SpaceActivationTimes{{stretch("B", 5000, 5065, "Music"), stretch("B", 6000, 6010)}}});
    controller.setCurrentSpace(stretch("B", 6000, 6010));
    window.show();
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    auto cells = testsupport::namedChildren<MnemixSpaceCellView>(window, "MnemixSpaceCell");
    ASSERT_EQ(cells.size(), 2);
    EXPECT_EQ(cells[0]->nameLabel()->text(), "Work");
    EXPECT_EQ(cells[0]->timeLabel()->text(), "1:01:05");
    EXPECT_EQ(cells[1]->nameLabel()->text(), "Music");  // the latest name there is
    EXPECT_EQ(cells[1]->timeLabel()->text(), "0:01:15");
    EXPECT_DOUBLE_EQ(cells[0]->alphaValue(), 0.5);
    auto* label = testsupport::namedChild<QLabel>(&window, "currentSpaceLabel");
    EXPECT_EQ(label->text(), "Active: Untitled Space");
    EXPECT_TRUE(testsupport::namedChild<QWidget>(&window, "currentSpaceContainer")->isVisible());

    const std::vector<DateRange> a{{base, base.addingTimeInterval(3665)}};
    const std::vector<DateRange> b{{base.addingTimeInterval(5000), base.addingTimeInterval(5065)},
                                   {base.addingTimeInterval(6000), base.addingTimeInterval(6010)}};
    const auto click = [&](int tile) {
        const std::size_t before = sent.size();
        testsupport::clickAt(*cells[tile], cells[tile]->rect().center());
        return testsupport::spinUntil([&] { return sent.size() > before; });
    };
    ASSERT_TRUE(click(0));
    EXPECT_EQ(sent.back(), a);
    EXPECT_DOUBLE_EQ(cells[0]->alphaValue(), 1.0);
    ASSERT_TRUE(click(1));
    std::vector<DateRange> both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(sent.back(), both);
    testsupport::saveScreenshot(window, "MnemixSpacesControllerTest/two-selected");
    ASSERT_TRUE(click(0));
    EXPECT_EQ(sent.back(), b);
    EXPECT_DOUBLE_EQ(cells[0]->alphaValue(), 0.5);
    EXPECT_TRUE(testsupport::namedChild<SpacesCollectionView>(&window, "collectionView")
                    ->selectionModel()
                    ->selectedIndexes()
                    .isEmpty());

    // A new list, in another order: B stays selected, nothing is sent.
    const std::size_t calls = sent.size();
    controller.setSpaces({SpaceActivationTimes{{stretch("B", 5000, 5065, "Music")}},
                          SpaceActivationTimes{{stretch("A", 0, 3665, "Work")}}});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    cells = testsupport::namedChildren<MnemixSpaceCellView>(window, "MnemixSpaceCell");
    ASSERT_EQ(cells.size(), 2);
    EXPECT_EQ(cells[0]->nameLabel()->text(), "Music");
    EXPECT_DOUBLE_EQ(cells[0]->alphaValue(), 1.0);
    EXPECT_TRUE(MnemixSpaceCell::of(cells[0])->isHighlighted());
    EXPECT_DOUBLE_EQ(cells[1]->alphaValue(), 0.5);
    EXPECT_EQ(sent.size(), calls);
    ASSERT_TRUE(click(0));
    EXPECT_TRUE(sent.back().empty());

    controller.setCurrentSpace(std::nullopt);
    EXPECT_EQ(label->text(), "");
    EXPECT_FALSE(testsupport::namedChild<QWidget>(&window, "currentSpaceContainer")->isVisible());
    testsupport::saveScreenshot(window, "MnemixSpacesControllerTest/none-selected");
}
