// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QWindow>

#include "EventLoop.h"
#include "Screenshots.h"
#include "recorder/FocusData.h"
#include "recorder/views/FocusDataView.h"

using namespace mnemix;

// The pane shows the last answer and the focused window's number, "-" until
// there is one, and follows the model while on screen.
TEST(FocusDataViewTest, ShowsAnswerAndWindowNumber) {
    FocusDataViewModel model;
    FocusDataView view(model);
    view.setWindowTitle("Focus");
    view.resize(640, 200);
    view.show();
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));

    EXPECT_EQ(view.dataText(), "[:]");
    EXPECT_EQ(view.windowText(), "cgWindowID: -");
    view.repaint();
    testsupport::saveScreenshot(view, "FocusDataView-empty");

    model.setData(
        {{"event", "focus"}, {"app", "Editor"}, {"title", "notes \"today\".txt"}, {"metaSpaceName", ""}});
    EXPECT_EQ(view.dataText(),
              R"(["app": "Editor", "event": "focus", "metaSpaceName": "", "title": "notes \"today\".txt"])");
    EXPECT_EQ(view.windowText(), "cgWindowID: -");
    view.repaint();
    testsupport::saveScreenshot(view, "FocusDataView-no-window");

    model.setFocusWindowID(4194311);
    EXPECT_EQ(view.windowText(), "cgWindowID: 4194311");

    // The text as drawn sits in the middle of the pane, both ways, the
    // answer above the window number.
    const QImage drawn = view.grab().toImage();
    QRect ink;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (qGray(drawn.pixel(x, y)) < 100) ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(ink.center().x(), view.rect().center().x(), 6);
    EXPECT_NEAR(ink.center().y(), view.rect().center().y(), 6);
    const auto labels = view.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), view.dataText());
    EXPECT_LT(labels[0]->geometry().bottom(), labels[1]->geometry().top());
    view.repaint();
    testsupport::saveScreenshot(view, "FocusDataView-window");

    model.setFocusWindowID(std::nullopt);
    EXPECT_EQ(view.windowText(), "cgWindowID: -");
}
