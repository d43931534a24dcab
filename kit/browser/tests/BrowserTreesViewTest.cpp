// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStandardPaths>
#include <QTimeZone>
#include <QWindow>
#include <cmath>
#include <memory>
#include <string>

#include "BrowserStoreFixture.h"
#include "Screenshots.h"
#include "browser/ActivityDatabase.h"
#include "browser/BrowserTreesViewModel.h"
#include "browser/WebURLVisit.h"
#include "browser/views/BrowserTreesView.h"
#include "browser/views/ThreadsView.h"
#include "platform/x11/WindowDesktops.h"

using namespace mnemix;
using browsertest::spinUntil;

namespace {

// An hour ago, in whole seconds, so open visits look as they would today.
const Date viewT = Date::fromTimeIntervalSince1970(std::floor(Date::now().timeIntervalSince1970()) - 3600);

// "2024-05-01 10:00:20 +0000" of T + seconds.
QString dateText(double seconds) {
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(viewT.timeIntervalSince1970() + seconds),
                                         QTimeZone::utc())
               .toString("yyyy-MM-dd HH:mm:ss") +
           " +0000";
}

// The screen as the X server shows it; the last paint reaches the server a
// moment after it is made.
void shot(QWidget& window, const std::string& name) {
    QDir().mkpath(testsupport::screenshotFolder() + "/BrowserTreesViewTest");
    testsupport::spin(150);
    window.repaint();
    testsupport::spin(250);
    EXPECT_FALSE(testsupport::saveScreenshot(window, "BrowserTreesViewTest/" + name).empty()) << name;
}

// Open visits in two windows: 1 (news) led to 2 and 3 (stories), 2 to 4
// (docs, no screen window). 5 ended.
void writeViewHistory(sql::DatabasePool& pool) {
    pool.write([](sql::Database& db) {
        for (auto [id, url] : {std::pair{1, "https://news.example/"},
                               {2, "https://news.example/story"},
                               {3, "https://docs.example/"}})
            db.execute("insert into WebUrl (id, createdAt, url) values (?, ?, ?)", {id, viewT, url});
        const auto visit = [&](std::int64_t id, std::int64_t url, std::optional<std::int64_t> referrer,
                               double at, const char* title, std::int64_t window, std::int64_t index,
                               bool focus, std::optional<std::int64_t> screenWindow) {
            auto v =
                WebURLVisit::make(id, viewT.addingTimeInterval(at), 1, 100 + id, url, referrer, "link",
                                  std::vector<std::string>{"from_address_bar"}, std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, title, window, screenWindow, index, focus);
            if (focus) {
                v->hasFocus = false;
                v->updateHistory(viewT.addingTimeInterval(at + 30));
                v->hasFocus = true;
                v->updateHistory(viewT.addingTimeInterval(at + 45));
            }
            return v;
        };
        visit(1, 1, std::nullopt, 0, "News front page", 1, 0, false, 7)->insert(db);
        visit(2, 2, 1, 10, "A story", 1, 1, true, 7)->insert(db);
        visit(3, 2, 1, 20, "Another story", 2, 0, false, 8)->insert(db);
        visit(4, 3, 2, 30, "Docs without a screen window", 1, 2, false, std::nullopt)->insert(db);
        auto ended = visit(5, 3, std::nullopt, 40, "Closed docs", 2, 1, false, 8);
        ended->endedAt = viewT.addingTimeInterval(100);
        ended->insert(db);
    });
}

// Real input through the X server.
bool xdotool(const QStringList& args) {
    return QProcess::execute("xdotool", args) == 0;
}

void pointAt(QWidget& widget, QPoint at) {
    const QPoint global = widget.mapToGlobal(at);
    ASSERT_TRUE(xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())}));
}

// The shown widget of that name below `root` (a block being built anew
// still holds its old, hidden content for a moment).
template <class W>
W* visible(QWidget* root, const QString& name) {
    if (!root) return nullptr;
    for (W* w : root->findChildren<W*>(name))
        if (w->isVisible()) return w;
    return nullptr;
}

template <class W>
W* child(QWidget& root, const QString& name) {
    return root.findChild<W*>(name);
}

QLabel* labelWithText(QWidget& root, const QString& text) {
    for (auto* l : root.findChildren<QLabel*>())
        if (l->text() == text) return l;
    return nullptr;
}

bool reallyVisible(QWidget* w) {
    return w && w->isVisibleTo(w->window()) && w->isVisible();
}

class BrowserTreesViewTest : public browsertest::BrowserStoreTest {
protected:
    void SetUp() override {
        BrowserStoreTest::SetUp();
        if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool is not installed";
    }

    void open(std::function<std::shared_ptr<sql::DatabasePool>()> source = {}) {
        BrowserTreesViewModel::Services s;
        s.pool = source ? std::move(source) : [this] { return pool; };
        model = std::make_unique<BrowserTreesViewModel>(std::move(s));
        view = std::make_unique<BrowserTreesView>(*model, QString());
        view->setWindowTitle("Visits");
        view->resize(900, 760);
        view->show();
        ASSERT_TRUE(spinUntil([&] { return view->windowHandle() && view->windowHandle()->isExposed(); }));
        // Clicks are aimed through Qt's idea of the window's place.
        platform::syncPositionWithServer(view.get());
        xdotool({"windowactivate", "--sync", QString::number(view->winId())});
    }
    QString header() { return child<QLabel>(*view, "mode")->text(); }
    bool showsHeader(const QString& text) {
        return spinUntil([&] { return reallyVisible(child<QLabel>(*view, "mode")) && header() == text; });
    }
    VisitView* block(std::int64_t id) {
        return view->findChild<VisitView*>(QStringLiteral("visit-%1").arg(id));
    }
    // The blocks of the ids are laid out one below the other in this order.
    bool inOrder(const std::vector<std::int64_t>& ids) {
        int y = -1;
        for (std::int64_t id : ids) {
            VisitView* b = block(id);
            if (!b || !b->isVisible() || b->y() <= y) return false;
            y = b->y();
        }
        return true;
    }
    void click(QWidget* w) {
        ASSERT_TRUE(w);
        pointAt(*w, w->rect().center());
        ASSERT_TRUE(xdotool({"click", "1"}));
    }
    // Clicks what `find` gives once it has stayed in one place on screen for
    // a moment: the blocks are laid out again whenever the model changes.
    void clickSettled(const std::function<QWidget*()>& find) {
        std::optional<QPoint> last;
        QWidget* target = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            QWidget* w = find();
            if (!w || !w->isVisible()) return false;
            const QPoint center = w->mapToGlobal(w->rect().center());
            const bool still = last && *last == center;
            last = center;
            target = w;
            if (!still) testsupport::spin(80);
            return still;
        }));
        click(target);
    }
    // Under load a click now and then does not reach the block (one is built
    // anew whenever what it shows changes, and a click on a widget being
    // replaced is lost): clicks again until the header shows `expected`.
    void clickUntilHeader(const std::function<QWidget*()>& find, const QString& expected) {
        const auto deadline = std::chrono::steady_clock::now() + testsupport::hangGuard;
        while (header() != expected && std::chrono::steady_clock::now() < deadline) {
            ASSERT_NO_FATAL_FAILURE(clickSettled(find));
            if (spinUntil([&] { return header() == expected; }, std::chrono::seconds(6))) break;
        }
        ASSERT_TRUE(showsHeader(expected));
    }
    void type(const QString& text) { ASSERT_TRUE(xdotool({"type", "--delay", "20", text})); }
    void key(const QString& name) { ASSERT_TRUE(xdotool({"key", name})); }

    std::unique_ptr<BrowserTreesViewModel> model;
    std::unique_ptr<BrowserTreesView> view;
};

}  // namespace

TEST_F(BrowserTreesViewTest, AFailedLoadStillShowsTheLoadingTexts) {
    open([] { return std::shared_ptr<sql::DatabasePool>(); });
    ASSERT_TRUE(spinUntil([&] { return model->loadState().kind == LoadState::Kind::failed; }));
    testsupport::spin(100);
    QLabel* loading = labelWithText(*view, "Loading visits…");
    QLabel* patience = labelWithText(*view, "This may take a bit on large datasets.");
    ASSERT_TRUE(loading && patience);
    EXPECT_TRUE(reallyVisible(loading));
    EXPECT_TRUE(reallyVisible(patience));
    EXPECT_TRUE(loading->font().bold());
    EXPECT_LT(patience->font().pointSizeF(), loading->font().pointSizeF());
    EXPECT_FALSE(reallyVisible(child<QLabel>(*view, "mode")));
    shot(*view, "loading-after-a-failed-load");
}

TEST_F(BrowserTreesViewTest, ModesFilterDateSliderAndVisitBlocksFollowRealInput) {
    writeViewHistory(*pool);
    open();
    EXPECT_TRUE(model->doRecalc()) << "on screen";
    ASSERT_TRUE(showsHeader("mode:now count:4"));
    auto* button = child<QPushButton>(*view, "modeButton");
    auto* filter = child<QLineEdit>(*view, "filter");
    auto* slider = child<QSlider>(*view, "dateSlider");
    EXPECT_EQ(button->text(), "Show date-slider");
    EXPECT_TRUE(reallyVisible(filter));
    EXPECT_FALSE(reallyVisible(slider));
    EXPECT_EQ(filter->placeholderText(), "Filter");
    // Window 1 by index, then window 2, once laid out.
    ASSERT_TRUE(spinUntil([&] { return inOrder({1, 2, 4, 3}); }));
    EXPECT_FALSE(block(5)) << "ended";
    shot(*view, "now");

    // A visit without screen window has a red title; a focused one is bold.
    auto* red = visible<QLabel>(block(4), "title");
    auto* focused = visible<QLabel>(block(2), "title");
    ASSERT_TRUE(red && focused);
    EXPECT_EQ(red->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_NE(focused->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(focused->font().bold());
    EXPECT_FALSE(red->font().bold());
    EXPECT_EQ(visible<QLabel>(block(2), "allChildren")->text(), "allChildren:[2, 4]");

    // Typing alone leaves the model alone; Return commits.
    click(filter);
    ASSERT_TRUE(spinUntil([&] { return filter->hasFocus(); }));
    type("story");
    ASSERT_TRUE(spinUntil([&] { return filter->text() == "story"; }));
    EXPECT_EQ(model->filterTerm(), "");
    EXPECT_EQ(model->showMode(), ShowMode::now());
    key("Return");
    ASSERT_TRUE(spinUntil([&] { return model->filterTerm() == "story"; }));
    ASSERT_TRUE(showsHeader("mode:filter(\"story\") count:2"));
    EXPECT_EQ(button->text(), "x");
    ASSERT_TRUE(spinUntil([&] { return inOrder({3, 2}) && !block(1); }));
    shot(*view, "filter");

    // A chip shows that visit's tree; "x" returns to now.
    ASSERT_NO_FATAL_FAILURE(clickUntilHeader(
        [&]() -> QWidget* {
            for (auto* c : block(2)->findChildren<HoverTextView*>("related"))
                if (c->text() == ">4" && c->isVisible()) return c;
            return nullptr;
        },
        "mode:visitId(4) count:1"));
    click(button);
    ASSERT_TRUE(showsHeader("mode:now count:4"));

    // The date slider replaces the filter only in the date mode.
    click(button);
    ASSERT_TRUE(spinUntil([&] { return model->showMode().kind == ShowMode::Case::date; }));
    ASSERT_TRUE(spinUntil([&] { return reallyVisible(slider) && !reallyVisible(filter); }));
    EXPECT_EQ(button->text(), "x");
    EXPECT_TRUE(header().startsWith("mode:date(")) << header().toStdString();
    shot(*view, "date-slider");
    const Date before = model->showMode().date;
    click(slider);
    ASSERT_TRUE(spinUntil([&] { return slider->hasFocus(); }));
    key("Page_Down");
    ASSERT_TRUE(spinUntil([&] { return model->showMode().date < before; }));
    EXPECT_EQ(model->showMode().kind, ShowMode::Case::date);

    // A visit's times take the mode to its creation.
    click(button);
    ASSERT_TRUE(showsHeader("mode:now count:4"));
    ASSERT_TRUE(spinUntil([&] { return inOrder({1, 2, 4, 3}); }));
    view->findChild<QScrollArea*>()->ensureWidgetVisible(block(3));
    ASSERT_NO_FATAL_FAILURE(
        clickUntilHeader([&]() -> QWidget* { return visible<HoverTextView>(block(3), "times"); },
                         "mode:date(" + dateText(20) + ") count:3"));
    // The address shows the address's visits.
    click(button);
    ASSERT_TRUE(showsHeader("mode:now count:4"));
    ASSERT_TRUE(spinUntil([&] { return inOrder({1, 2, 4, 3}); }));
    view->findChild<QScrollArea*>()->ensureWidgetVisible(block(3));
    ASSERT_NO_FATAL_FAILURE(clickUntilHeader(
        [&]() -> QWidget* { return visible<HoverTextView>(block(3), "url"); }, "mode:urlId(2) count:2"));

    // Leaving the screen closes the gate and returns to now.
    view->hide();
    EXPECT_FALSE(model->doRecalc());
    EXPECT_EQ(model->showMode(), ShowMode::now());
}

TEST_F(BrowserTreesViewTest, RecordDumpHistoryAndHover) {
    writeViewHistory(*pool);
    open();
    ASSERT_TRUE(showsHeader("mode:now count:4"));
    ASSERT_TRUE(spinUntil([&] { return inOrder({1, 2, 4, 3}); }));
    VisitView* visit = block(2);
    auto dump = [&] { return visible<HoverTextView>(visit, "dump"); };
    ASSERT_TRUE(dump());
    EXPECT_EQ(dump()->text(), "[show]");
    EXPECT_FALSE(visible<QLabel>(visit, "fields"));
    clickSettled(dump);
    ASSERT_TRUE(spinUntil([&] { return dump() && dump()->text() == "[hide]"; }));
    auto* fields = visible<QLabel>(visit, "fields");
    ASSERT_TRUE(fields);
    const auto record = model->visit(2)->record();
    EXPECT_EQ(fields->text().toStdString(), record.fieldListDescription());
    EXPECT_TRUE(fields->font().fixedPitch() || QFontInfo(fields->font()).fixedPitch());

    auto focus = [&] { return visible<HoverTextView>(visit, "focus"); };
    EXPECT_TRUE(focus()->text().startsWith("Focus count:2 duration:")) << focus()->text().toStdString();
    clickSettled(focus);
    ASSERT_TRUE(spinUntil([&] { return visible<QLabel>(visit, "history") != nullptr; }));
    QStringList lines;
    for (auto* l : visit->findChildren<QLabel*>("history"))
        if (l->isVisible()) lines << l->text();
    EXPECT_EQ(lines.first(), "*title*");
    EXPECT_TRUE(lines.contains("*focus*"));
    // The scroll area shows the opened block.
    view->findChild<QScrollArea*>()->ensureWidgetVisible(visit);
    shot(*view, "record-and-history");
    clickSettled(focus);
    ASSERT_TRUE(spinUntil([&] { return visible<QLabel>(visit, "history") == nullptr; }));
    clickSettled(dump);
    ASSERT_TRUE(
        spinUntil([&] { return dump() && dump()->text() == "[show]" && !visible<QLabel>(visit, "fields"); }));

    // The pointer over a chip makes it yellow; away, it goes back.
    view->findChild<QScrollArea*>()->ensureWidgetVisible(block(1));
    HoverTextView* chip = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        chip = visible<HoverTextView>(block(1), "related");
        if (!chip) return false;
        const QPoint before = chip->mapToGlobal(QPoint());
        testsupport::spin(80);
        return chip == visible<HoverTextView>(block(1), "related") && chip->mapToGlobal(QPoint()) == before;
    }));
    pointAt(*chip, chip->rect().center());
    ASSERT_TRUE(spinUntil([&] { return chip->property("hovering").toBool(); }));
    EXPECT_EQ(chip->palette().color(QPalette::Window), QColor(Qt::yellow));
    shot(*view, "hover");
    pointAt(*view, QPoint(5, view->height() - 5));
    ASSERT_TRUE(spinUntil([&] { return !chip->property("hovering").toBool(); }));
    EXPECT_NE(chip->palette().color(QPalette::Window), QColor(Qt::yellow));
}

TEST_F(BrowserTreesViewTest, ModeHeaderForms) {
    writeViewHistory(*pool);
    open();
    ASSERT_TRUE(showsHeader("mode:now count:4"));
    struct Case {
        ShowMode mode;
        QString header;
    };
    const Case cases[] = {
        {ShowMode::ofVisit(1), "mode:visitId(1) count:4"},
        {ShowMode::ofURL(3), "mode:urlId(3) count:2"},
        {ShowMode::filtered("docs"), "mode:filter(\"docs\") count:2"},
        {ShowMode::atDate(viewT.addingTimeInterval(25)), "mode:date(" + dateText(25) + ") count:3"},
        {ShowMode::now(), "mode:now count:4"},
    };
    for (const auto& c : cases) {
        model->setShowMode(c.mode);
        EXPECT_TRUE(showsHeader(c.header)) << c.header.toStdString() << " / " << header().toStdString();
    }
}

TEST_F(BrowserTreesViewTest, ThreadsViewHostsTheSharedListInsetAndSaysGoodbye) {
    writeViewHistory(*pool);
    auto threads = std::make_unique<ThreadsView>();
    threads->setWindowTitle("Threads");
    threads->resize(700, 500);
    threads->show();
    ASSERT_TRUE(spinUntil([&] { return threads->windowHandle() && threads->windowHandle()->isExposed(); }));
    auto* list = threads->findChild<BrowserTreesView*>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->geometry(), QRect(8, -8, 684, 500));
    ASSERT_TRUE(spinUntil(
        [&] { return BrowserTreesViewModel::shared().loadState().kind == LoadState::Kind::loaded; }));
    auto* mode = list->findChild<QLabel*>("mode");
    ASSERT_TRUE(spinUntil([&] { return reallyVisible(mode) && mode->text() == "mode:now count:4"; }));
    shot(*threads, "threads-view");
    const std::string out = browsertest::capturedStdout([&] { threads.reset(); });
    EXPECT_EQ(out, "ThreadsView:deinit\n");
}
