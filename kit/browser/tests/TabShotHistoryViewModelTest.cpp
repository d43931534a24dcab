// test-labels: display
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QWindow>

#include "EventLoop.h"
#include "Screenshots.h"
#include "browser/BrowserChannels.h"
#include "browser/TabShotHistoryViewModel.h"
#include "browser/link/BrowserWindowState.h"
#include "browser/link/BrowserWindowStateTab.h"
#include "recorder/views/TabShotHistoryView.h"

using namespace mnemix;
using testsupport::spinUntil;

namespace {

Data tiff(QColor color) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "TIFF");
    return Data(bytes.begin(), bytes.end());
}

const Date tabShotT = Date::fromTimeIntervalSince1970(1'765'022'400);

class TabShotHistoryTest : public ::testing::Test {
protected:
    void screenshot(std::int64_t session, std::int64_t tab, double at, std::optional<Data> data) {
        browser::tabScreenshotUpdate().post(
            "newScreenshot", browser::TabScreenshot{tabShotT.addingTimeInterval(at), session, tab}, data);
        settle();
    }
    void tabUpdate(const std::string& action, std::int64_t session, std::int64_t tab) {
        CodableTab codable;
        codable.id = tab;
        codable.webSessionId = session;
        BrowserWindowState::tabUpdates().post(action, codable);
        settle();
    }
    // Publisher deliveries come on a later turn of the main loop: one more
    // post on a room the model does not follow marks the end of the queue.
    void settle() {
        bool seen = false;
        auto token = browser::webSessionUpdates().subscribe(
            [&](const std::string&, const std::int64_t&, const std::optional<Data>&) { seen = true; });
        browser::webSessionUpdates().post("connected", 0);
        ASSERT_TRUE(spinUntil([&] { return seen; }));
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> order() const {
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        for (const auto& h : model.tabShotHistories()) out.emplace_back(h->webSessionId, h->tabId);
        return out;
    }

    TabShotHistoryViewModel model{browser::tabScreenshotUpdate(), BrowserWindowState::tabUpdates()};
};

}  // namespace

TEST_F(TabShotHistoryTest, HistoriesFollowScreenshotsAndClosedTabs) {
    screenshot(1, 7, 0, tiff(Qt::red));
    EXPECT_TRUE(model.tabShotHistories().empty()) << "not running: nothing collected";

    model.start();
    model.start();  // a second start subscribes nothing more
    screenshot(1, 7, 1, tiff(Qt::red));
    EXPECT_EQ(order(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 7}}));
    EXPECT_EQ(model.tabShotHistories()[0]->shots().size(), 1u) << "one delivery per screenshot";

    screenshot(2, 7, 2, tiff(Qt::green));  // same tab id, other session
    screenshot(1, 8, 3, tiff(Qt::blue));
    EXPECT_EQ(order(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 8}, {2, 7}, {1, 7}}));
    screenshot(1, 7, 4, tiff(Qt::yellow));  // the last one moves to the front
    EXPECT_EQ(order(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 7}, {1, 8}, {2, 7}}));

    screenshot(1, 8, 5, std::nullopt);   // no picture
    screenshot(1, 8, 6, Data{1, 2, 3});  // no readable picture
    EXPECT_EQ(model.tabShotHistories()[1]->shots().size(), 1u);

    for (int i = 0; i < 22; ++i) screenshot(2, 7, 10 + i, tiff(QColor::fromHsv(i * 15, 200, 200)));
    const auto& many = model.tabShotHistories()[0];
    ASSERT_EQ(many->tabId, 7);
    ASSERT_EQ(many->shots().size(), 20u);
    EXPECT_EQ(many->shots().front().date, tabShotT.addingTimeInterval(31));
    EXPECT_EQ(many->shots().back().date, tabShotT.addingTimeInterval(12));

    tabUpdate("tabUpdated", 1, 8);
    tabUpdate("tabClosed", 9, 9);
    EXPECT_EQ(model.tabShotHistories().size(), 3u);
    tabUpdate("tabClosed", 1, 8);
    EXPECT_EQ(order(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 7}, {1, 7}}));
    screenshot(1, 8, 40, tiff(Qt::cyan));  // after its close: a new history
    EXPECT_EQ(model.tabShotHistories()[0]->shots().size(), 1u);

    model.stop();
    screenshot(1, 7, 50, tiff(Qt::gray));
    EXPECT_EQ(model.tabShotHistories().size(), 3u) << "kept, and no longer following";
    model.start();
    screenshot(1, 7, 60, tiff(Qt::gray));
    EXPECT_EQ(order().front(), (std::pair<std::int64_t, std::int64_t>{1, 7}));
}

// The pane: a click on Start follows the tabs; each tab's row shows
// "w:<session> t:<tab>" above its shots.
TEST_F(TabShotHistoryTest, PaneStartsFromItsButtonAndListsEachTab) {
    TabShotHistoryView view(model);
    view.resize(600, 500);
    view.show();
    ASSERT_TRUE(spinUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
    EXPECT_EQ(view.button()->text(), "Start");
    const QPoint at = view.button()->mapToGlobal(view.button()->rect().center());
    ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())}),
              0);
    ASSERT_TRUE(spinUntil([&] { return QCursor::pos() == at; }));
    ASSERT_EQ(QProcess::execute("xdotool", {"click", "1"}), 0);
    ASSERT_TRUE(spinUntil([&] { return model.running(); }));
    EXPECT_EQ(view.button()->text(), "Stop");

    screenshot(3, 11, 0, tiff(Qt::darkCyan));
    screenshot(3, 11, 1, tiff(Qt::darkMagenta));
    screenshot(4, 12, 2, tiff(Qt::darkYellow));
    QStringList titles;
    for (auto* label : view.findChildren<QLabel*>())
        if (label->text().startsWith("w:")) titles << label->text();
    EXPECT_EQ(titles, (QStringList{"w:4 t:12", "w:3 t:11"}));
    QDir().mkpath(testsupport::screenshotFolder() + "/TabShotHistoryViewModelTest");
    EXPECT_FALSE(testsupport::saveScreenshot(view, "TabShotHistoryViewModelTest/TabShots-two-tabs").empty());
    model.stop();
}
