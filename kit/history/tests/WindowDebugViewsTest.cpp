// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "LogCapture.h"
#include "history/ActiveWindow.h"
#include "history/views/ApplicationWindowListView.h"
#include "history/views/WindowBoundsOverlayView.h"

using namespace mnemix;
using namespace mnemix::history;

namespace {

QImage rendered(QWidget& view) {
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

bool redNear(const QImage& image, int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QColor c = image.pixelColor(x + dx, y + dy);
            if (c.alpha() > 0 && c.red() > 200 && c.green() < 60) return true;
        }
    return false;
}

TEST(WindowBoundsOverlayView, StrokesMappedRectanglesOnly) {
    WindowBoundsOverlayView view;
    view.resize(200, 100);
    view.windowBounds = {{QRectF(10, 10, 20, 10), Qt::red}};
    view.screenFrames = {QRectF(0, 0, 100, 50)};
    EXPECT_EQ(view.focusPolicy(), Qt::NoFocus);

    // Without a presentation size nothing is drawn.
    const QImage empty = rendered(view);
    for (int y = 0; y < empty.height(); ++y)
        for (int x = 0; x < empty.width(); ++x) ASSERT_EQ(empty.pixelColor(x, y).alpha(), 0) << x << "," << y;

    view.presentationSize = QSizeF(100, 50);
    const QImage image = rendered(view);
    // (10, 10, 20, 10) scaled by 2: edges at x 20 and 60, y 20 and 40.
    EXPECT_TRUE(redNear(image, 40, 20));
    EXPECT_TRUE(redNear(image, 40, 40));
    EXPECT_TRUE(redNear(image, 20, 30));
    EXPECT_TRUE(redNear(image, 60, 30));
    EXPECT_EQ(image.pixelColor(40, 30).alpha(), 0) << "not filled";
    EXPECT_EQ(image.pixelColor(10, 10).alpha(), 0);
}

::ApplicationWindowPB viewWindow(std::int64_t id, bool onscreen, std::optional<std::int64_t> state,
                                 std::optional<std::string> document = std::nullopt) {
    ::ApplicationWindowPB w;
    w.set_dbid(id);
    w.set_applicationrunid(1);
    w.set_number(static_cast<std::uint32_t>(id));
    w.set_firstseenatdbl(640000000);
    w.set_lastseenatdbl(640000060);
    w.set_isonscreen(onscreen);
    w.set_orderint64(id);
    w.set_name("Window " + std::to_string(id));
    w.set_focus(id == 1);
    for (double v : {0.0, 0.0, 100.0, 50.0}) w.add_boundsdbl(v);
    if (state) w.set_stateopt(*state);
    if (document) w.set_documentopt(*document);
    return w;
}

void click(QWidget* widget) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

std::vector<std::int64_t> rowIds(const ApplicationWindowListView& view) {
    std::vector<std::int64_t> ids;
    for (auto* row : view.rows()) ids.push_back(row->window().dbid());
    return ids;
}

TEST(ApplicationWindowListView, TogglesSearchAndRows) {
    const std::vector<::ApplicationWindowPB> windows = {
        viewWindow(1, true, std::nullopt, "/home/me/a.txt"), viewWindow(2, false, std::nullopt),
        viewWindow(3, true, 1), viewWindow(4, true, 2), viewWindow(5, false, 2)};
    ApplicationWindowViewModel model([&] { return windows; });
    int lookups = 0;
    ApplicationWindowListView view(
        model, nullptr, [](std::uint32_t) { return std::nullopt; },
        [&](std::uint32_t number) -> std::optional<LiveWindowOwner> {
            ++lookups;
            if (number == 2) return LiveWindowOwner{"org.example.Viewer"};
            return std::nullopt;
        });
    EXPECT_EQ(view.searchField()->placeholderText(), "Search");
    EXPECT_EQ(view.hiddenToggle()->text(), "[show hidden]");
    EXPECT_EQ(view.closedToggle()->text(), "[show closed]");

    view.show();
    EXPECT_TRUE(model.running());
    EXPECT_EQ(rowIds(view), (std::vector<std::int64_t>{1}));

    click(view.hiddenToggle());
    EXPECT_EQ(view.hiddenToggle()->text(), "[hide hidden]");
    EXPECT_EQ(rowIds(view), (std::vector<std::int64_t>{1, 2, 5}));
    click(view.closedToggle());
    EXPECT_EQ(view.closedToggle()->text(), "[hide closed]");
    EXPECT_EQ(rowIds(view), (std::vector<std::int64_t>{1, 2, 4, 5}));
    click(view.hiddenToggle());
    EXPECT_EQ(rowIds(view), (std::vector<std::int64_t>{1, 4, 5}));

    EXPECT_EQ(lookups, 0);
    view.searchField()->setText("VIEWER");
    EXPECT_EQ(rowIds(view), (std::vector<std::int64_t>{}));
    click(view.hiddenToggle());
    EXPECT_EQ(rowIds(view), (std::vector<std::int64_t>{2}));
    view.searchField()->setText("nodoc");
    EXPECT_EQ(rowIds(view), (std::vector<std::int64_t>{2, 4, 5}));
    view.searchField()->clear();

    // The first row: its lines, then the listing on a double click.
    auto* row = view.rows().front();
    const QStringList lines = row->lineTexts();
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], "id:1 (0.0, 0.0, 100.0, 50.0) cg:1 run:1 state:open isOnscreen:true order:1");
    EXPECT_EQ(lines[1], "Window 1");
    EXPECT_EQ(lines[2], "/home/me/a.txt");
    EXPECT_EQ(lines.back(), "?? focus:-1 [dblclick to open]");
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(2, 2),
                    row->historyLine()->mapToGlobal(QPointF(2, 2)), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(row->historyLine(), &dbl);
    EXPECT_TRUE(row->showHistory());
    EXPECT_EQ(row->lineTexts().size(), lines.size()) << "an undecodable blob lists nothing";

    view.hide();
    EXPECT_FALSE(model.running());
}

TEST(ActiveWindowIcon, CacheKeepsMisses) {
    int lookups = 0;
    bool installed = false;
    AppIconSources sources;
    sources.applicationPath = [&](const std::string& id) -> std::optional<std::string> {
        ++lookups;
        if (id == "org.example.mail" || installed) return "/apps/" + id + ".desktop";
        return std::nullopt;
    };
    sources.iconForFile = [](const std::string&) {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::blue);
        return QIcon(pixmap);
    };
    ActiveWindow::setIconSources(sources);
    testsupport::LogCapture log;

    ActiveWindow mail;
    mail.bundleIdentifier = "org.example.mail";
    ActiveWindow other;
    other.bundleIdentifier = "org.example.missing";
    EXPECT_TRUE(mail.icon());
    EXPECT_TRUE(mail.icon());
    EXPECT_TRUE(log.contains("loading image from /apps/org.example.mail.desktop"));
    EXPECT_FALSE(other.icon());
    installed = true;
    EXPECT_FALSE(other.icon()) << "a miss is kept for the process";
    EXPECT_EQ(lookups, 2);
}

}  // namespace
