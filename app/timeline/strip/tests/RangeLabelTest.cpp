// test-labels: display
#include <gtest/gtest.h>

#include <QPushButton>
#include <string>
#include <vector>

#include "timeline/strip/MnemixRangeLabelController.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;
using testsupport::spinUntil;

namespace {

struct LoggingDelegate : MnemixRangeLabelControllerDelegate {
    std::vector<std::string> log;
    void rangeLabelZoomIn() override { log.push_back("zoomIn"); }
    void rangeLabelZoomOut() override { log.push_back("zoomOut"); }
    void rangeLabelPrevious() override { log.push_back("previous"); }
    void rangeLabelNext() override { log.push_back("next"); }
    void rangeLabelClicked() override { log.push_back("clicked"); }
    void rangeLabelHoverChanged() override { log.push_back("hover"); }
};

TEST(RangeLabelTest, ButtonsReachTheDelegateAndTheCapsuleFollowsTheHeight) {
    auto window = uitest::window({420, 120}, {120, 120});
    window->setStyleSheet("background: rgb(38,38,44);");
    auto* label = new MnemixRangeLabelController(window.get());
    label->labelButton()->setText("Tuesday, 5 March 2024");
    label->move(20, 40);
    ASSERT_TRUE(uitest::showAndWait(*window));

    // Without a delegate nothing happens and nothing fails.
    uitest::click(*label->zoomInButton());
    LoggingDelegate delegate;
    label->delegate = &delegate;
    const std::vector<std::pair<QPushButton*, std::string>> buttons{{label->zoomInButton(), "zoomIn"},
                                                                    {label->zoomOutButton(), "zoomOut"},
                                                                    {label->leftButton(), "previous"},
                                                                    {label->rightButton(), "next"}};
    for (const auto& [button, name] : buttons) {
        delegate.log.clear();
        uitest::click(*button);
        ASSERT_TRUE(spinUntil([&] { return !delegate.log.empty(); })) << name;
        EXPECT_EQ(delegate.log.back(), name);
    }
    delegate.log.clear();
    uitest::click(*label->labelButton());
    ASSERT_TRUE(spinUntil([&] {
        return std::count(delegate.log.begin(), delegate.log.end(), "clicked") == 1 &&
               delegate.log.front() == "hover";
    }));
    uitest::pointerAway();
    ASSERT_TRUE(spinUntil([&] { return std::count(delegate.log.begin(), delegate.log.end(), "hover") == 2; }));

    // Any height stays a capsule: the corner is outside, the middle inside.
    for (int height : {26, 40}) {
        label->resize(label->width(), height);
        const QImage image = label->grab().toImage();
        // Near the top edge: inside at the middle and above the end's centre,
        // outside at the corner.
        EXPECT_LT(image.pixelColor(1, 1).green(), 150) << height;
        EXPECT_GT(image.pixelColor(label->width() / 2, 2).green(), 200) << height;
        EXPECT_GT(image.pixelColor(height / 2, 2).green(), 200) << height;
    }
    uitest::shot(*window, "RangeLabelTest/capsule");
}

}  // namespace
