// test-labels: display
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "../../ui/tests/UiTestSupport.h"
#include "platform/x11/WindowDesktops.h"
#include "threads/ThreadSuggestions.h"

using namespace tavrinox;
using testsupport::spinUntil;

namespace {

struct Recorder : ThreadSuggestionDelegate {
    std::vector<std::shared_ptr<mnemix::BrowserThread>> told;
    void didSelectSuggestion(std::shared_ptr<mnemix::BrowserThread> thread) override {
        told.push_back(std::move(thread));
    }
};

std::shared_ptr<mnemix::BrowserThread> thread(const char* title, std::int64_t tabs) {
    return std::make_shared<mnemix::BrowserThread>(mnemix::Date::now(), title, std::nullopt,
                                                   std::vector<std::string>{}, std::vector<std::int64_t>{},
                                                   tabs);
}

TEST(ThreadSuggestions, SelectionsColourTheRowsAndReachTheDelegate) {
    ThreadSuggestionViewController controller;
    auto delegate = std::make_shared<Recorder>();
    controller.setDelegate(delegate);
    auto& view = *controller.view();
    view.move(200, 200);
    ASSERT_TRUE(uitest::showAndWait(view));
    EXPECT_EQ(view.tableView()->size(), QSize(450, 150));
    testsupport::spin(100);
    uitest::shot(view, "ThreadSuggestionsTest/empty");

    const auto trip = thread("Trip to Lisbon", 7), flat = thread("Flat hunting", 12),
               jobs = thread("Job offers", 3);
    controller.suggestions = {trip, flat, jobs};
    controller.reloadData();
    ASSERT_TRUE(spinUntil([&] { return controller.cell(1) && controller.cell(1)->isVisible(); }));
    EXPECT_EQ(controller.cell(1)->titleLabel->text(), "Flat hunting");
    EXPECT_EQ(controller.cell(1)->tabsLabel->text(), "12");
    EXPECT_EQ(controller.cell(1)->height(), 48);
    {
        const ThreadSuggestionCell& row = *controller.cell(1);
        const int w = row.width();
        EXPECT_EQ(row.titleLabel->geometry().left(), 15);
        EXPECT_EQ(row.tabsIcon->geometry().right() + 1, w - 15);
        EXPECT_EQ(row.tabsLabel->geometry().right() + 1, row.tabsIcon->geometry().left() - 15);
        EXPECT_EQ(row.border->geometry(), QRect(0, 47, w, 1));
        EXPECT_EQ(row.border->backgroundColor(), QColor(98, 97, 103));
        EXPECT_EQ(row.titleLabel->palette().color(QPalette::WindowText), QColor(255, 255, 255, 168));
        EXPECT_EQ(row.tabsLabel->palette().color(QPalette::WindowText), QColor(Qt::white));
    }

    uitest::click(*controller.cell(1));
    ASSERT_TRUE(spinUntil([&] { return delegate->told.size() == 1; }));
    EXPECT_EQ(delegate->told[0], flat);
    EXPECT_EQ(controller.selectedRow(), 1);
    EXPECT_TRUE(controller.cell(1)->isHighlighted);
    EXPECT_EQ(controller.cell(1)->backgroundColor(), QColor(89, 87, 92));
    EXPECT_EQ(controller.cell(0)->backgroundColor(), QColor(56, 55, 63));
    testsupport::spin(100);
    uitest::shot(view, "ThreadSuggestionsTest/selected");

    // A thread that is not among them keeps the row; an equal copy is not it.
    controller.select(thread("Flat hunting", 12));
    controller.select(nullptr);
    EXPECT_EQ(controller.selectedRow(), 1);

    // Cleared: no row highlighted, nothing reported as selected.
    view.tableView()->clearSelection();
    ASSERT_TRUE(spinUntil([&] { return delegate->told.size() == 2; }));
    EXPECT_EQ(delegate->told[1], nullptr);
    EXPECT_EQ(controller.selectedRow(), -1);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(controller.cell(i)->isHighlighted);

    // Marked, then drawn again: highlighted, and the delegate hears nothing.
    controller.select(jobs);
    controller.reloadData();
    ASSERT_TRUE(spinUntil([&] { return controller.cell(2) && controller.cell(2)->isVisible(); }));
    EXPECT_TRUE(controller.cell(2)->isHighlighted);
    EXPECT_FALSE(controller.cell(1)->isHighlighted);
    EXPECT_EQ(delegate->told.size(), 2u);
}

// openbox alone runs no compositor: the panel, shown without a frame over a
// white page, is cut to its rounded shape, so the page shows at its corners
// instead of black.
TEST(ThreadSuggestions, WithoutACompositorThePanelShowsItsRoundedShape) {
    ASSERT_FALSE(platform::compositorRunning());
    ThreadSuggestionViewController controller;
    auto& view = *controller.view();
    auto page = uitest::window({600, 300}, {240, 240});
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Qt::white);
    page->setPalette(palette);
    ASSERT_TRUE(uitest::showAndWait(*page));
    view.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    view.move(300, 300);
    ASSERT_TRUE(uitest::showAndWait(view));
    controller.suggestions = {thread("Trip to Lisbon", 7)};
    controller.reloadData();
    ASSERT_TRUE(spinUntil([&] { return controller.cell(0) && controller.cell(0)->isVisible(); }));
    testsupport::spin(200);
    const auto grabAt = [](const QRect& r) {
        return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    };
    QImage seen;
    QRect square;
    const bool cut = spinUntil(
        [&] {
            square = view.geometry();
            seen = grabAt(square);
            const QColor corner = seen.pixel(seen.width() - 1, seen.height() - 1);
            return QColor(seen.pixel(seen.width() / 2, seen.height() - 4)) == QColor(38, 38, 48) &&
                   corner == QColor(Qt::white) && QColor(seen.pixel(0, 0)) == corner;
        },
        testsupport::hangGuard);
    uitest::shot(grabAt(square.adjusted(-30, -30, 30, 30)), "ThreadSuggestionsTest/without-compositor");
    ASSERT_TRUE(cut) << "corner "
                     << QColor(seen.pixel(seen.width() - 1, seen.height() - 1)).name().toStdString()
                     << " below the rows "
                     << QColor(seen.pixel(seen.width() / 2, seen.height() - 4)).name().toStdString();
    EXPECT_FALSE(view.mask().isEmpty());
    EXPECT_FALSE(view.mask().contains(QPoint(0, 0))) << "the rounded corner is cut";
}

}  // namespace
