// test-labels: display
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QListView>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "NamedChild.h"
#include "UiTestSupport.h"
#include "common/MainThread.h"
#include "ui/MnemixSearchField.h"
#include "ui/MnemixSpaceCell.h"
#include "ui/MnemixSpacesView.h"
#include "ui/OverviewLocationCell.h"
#include "ui/Theme.h"

using namespace tavrinox;
using testsupport::spinUntil;

namespace {

// Every event the main thread had queued before this call has run.
bool flushMainThread() {
    bool flushed = false;
    mnemix::runOnMain([&] { flushed = true; });
    return spinUntil([&] { return flushed; });
}

// Whether every pixel of `area` in `image` is `colour`.
bool uniform(const QImage& image, QRect area, QColor colour) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) != colour) return false;
    return true;
}

// Pixels brighter than the dark panel: the tile's white text or icons.
int brightPixels(const QImage& image, QRect area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y).lightness() > 140) ++count;
    return count;
}

// --- The search field

struct CancelListener : QObject, MnemixSearchFieldDelegate {
    std::vector<MnemixSearchField*> cancels;
    void searchFieldDidCancel(MnemixSearchField* field) override { cancels.push_back(field); }
};

// Notes when its own handling of taking the keyboard has returned.
struct ObservedField : MnemixSearchField {
    std::vector<std::string>* order = nullptr;
    void focusInEvent(QFocusEvent* event) override {
        MnemixSearchField::focusInEvent(event);
        if (order) order->push_back("focus handled");
    }
};

class SearchFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = uitest::window({420, 160}, {120, 120});
        applyAppearance(window.get(), Appearance::light);
        other = new QLineEdit(window.get());
        other->setObjectName("other");
        other->setGeometry(20, 20, 180, 30);
        auto* observed = new ObservedField;
        observed->order = &order;
        observed->setParent(window.get());
        field = observed;
        field->setGeometry(20, 80, 260, 30);
        field->setStyleSheet("QLineEdit { background: rgb(28,28,30); color: white; padding: 0 10px; }");
        // What the owner sees of focus changes, beside the field's action.
        field->installEventFilter(&focusWatcher);
        QObject::connect(field, &MnemixSearchField::searchAction, [this](MnemixSearchField* sender) {
            EXPECT_EQ(sender, field);
            order.push_back("action");
        });
        ASSERT_TRUE(uitest::showAndWait(*window));
        ASSERT_TRUE(uitest::activate(*window));
    }
    void TearDown() override { uitest::pointerAway(); }

    struct FocusWatcher : QObject {
        explicit FocusWatcher(std::vector<std::string>* o) : order(o) {}
        std::vector<std::string>* order;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::FocusIn) order->push_back("focus");
            return false;
        }
    };

    bool focusOther() {
        uitest::click(*other);
        return spinUntil([&] { return other->hasFocus(); });
    }
    bool focusField() {
        uitest::click(*field, {60, 15});
        return spinUntil([&] { return field->hasFocus(); });
    }
    int actions() const { return static_cast<int>(std::count(order.begin(), order.end(), "action")); }

    std::unique_ptr<QWidget> window;
    QLineEdit* other = nullptr;
    MnemixSearchField* field = nullptr;
    std::vector<std::string> order;
    FocusWatcher focusWatcher{&order};
};

TEST_F(SearchFieldTest, TakingTheKeyboardSendsTheActionOnceOnlyForMoreThanBlanks) {
    struct Case {
        const char* name;
        QString text;
        int actions;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"blanks", "   ", 0},
        {"tabs and line breaks", " \t\n ", 0},
        {"a letter between blanks", " a ", 1},
        {"a word", "invoice", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(focusOther());
        field->setText(c.text);
        order.clear();
        ASSERT_TRUE(focusField());
        ASSERT_TRUE(flushMainThread());
        ASSERT_TRUE(flushMainThread());
        EXPECT_EQ(actions(), c.actions);
        // Not from inside the focus change: once it has run its course.
        if (c.actions) {
            EXPECT_EQ(order, (std::vector<std::string>{"focus", "focus handled", "action"}));
        }
        EXPECT_EQ(field->text(), c.text) << "the field leaves its text alone";
    }
}

// The window losing and regaining activation, or a popup closing, gives
// the keyboard back to the same field: that is no return to it.
TEST_F(SearchFieldTest, WindowActivationIsNoReturnToTheField) {
    field->setText("invoice");
    ASSERT_TRUE(focusField());
    ASSERT_TRUE(spinUntil([&] { return actions() == 1; }));

    auto elsewhere = uitest::window({200, 100}, {700, 500});
    ASSERT_TRUE(uitest::showAndWait(*elsewhere));
    ASSERT_TRUE(uitest::activate(*elsewhere));
    ASSERT_TRUE(uitest::activate(*window));
    ASSERT_TRUE(spinUntil([&] { return field->hasFocus(); }));
    ASSERT_TRUE(flushMainThread());
    ASSERT_TRUE(flushMainThread());
    EXPECT_EQ(actions(), 1);

    // Return is the field's action too.
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return actions() == 2; }));
}

TEST_F(SearchFieldTest, EscapeReachesOnlyADelegateThatListensAndKeepsTheText) {
    struct Case {
        const char* name;
        std::function<QObject*()> delegate;
        bool heard;
    };
    CancelListener listener;
    QObject bystander;
    const Case cases[] = {
        {"a listening delegate", [&]() -> QObject* { return &listener; }, true},
        {"a delegate that does not listen", [&]() -> QObject* { return &bystander; }, false},
        {"no delegate", []() -> QObject* { return nullptr; }, false},
        {"a delegate that is gone", [] { return new CancelListener; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QObject* delegate = c.delegate();
        field->setDelegate(delegate);
        if (delegate && delegate != &listener && delegate != &bystander) delete delegate;
        EXPECT_EQ(field->delegate() != nullptr, delegate == &listener || delegate == &bystander);
        listener.cancels.clear();
        // From elsewhere, so that the click has landed once the field has
        // the keyboard.
        ASSERT_TRUE(focusOther());
        ASSERT_TRUE(focusField());
        field->setText("budget review");
        uitest::key("Escape");
        // Keys arrive in order: once this one is in, Escape was handled.
        uitest::key("x");
        ASSERT_TRUE(spinUntil([&] { return field->text() == "budget reviewx"; }));
        EXPECT_EQ(listener.cancels,
                  c.heard ? std::vector<MnemixSearchField*>{field} : std::vector<MnemixSearchField*>{});
    }
}

TEST_F(SearchFieldTest, TheDarkLookHoldsInEveryParent) {
    // The clear control shows nothing, though it still clears.
    auto clearArea = [&] {
        const QImage image = field->grab().toImage();
        return std::pair(image, QRect(field->width() - 26, 4, 22, field->height() - 8));
    };
    field->setText("roadmap");
    ASSERT_TRUE(spinUntil([&] { return field->isVisible(); }));
    // A plain field shows Qt's clear icon there: the check can see one.
    auto* plain = new QLineEdit(window.get());
    plain->setGeometry(20, 120, 260, 30);
    plain->setStyleSheet(field->styleSheet());
    plain->setClearButtonEnabled(true);
    plain->setText("roadmap");
    plain->show();
    // Qt fades the clear control in.
    EXPECT_TRUE(spinUntil([&] {
        const QImage image = plain->grab().toImage();
        return !uniform(image, QRect(plain->width() - 26, 4, 22, plain->height() - 8),
                        image.pixelColor(plain->width() - 2, 2));
    }));

    QWidget secondParent;
    applyAppearance(&secondParent, Appearance::light);
    for (QWidget* parent : {static_cast<QWidget*>(window.get()), &secondParent, window.get()}) {
        SCOPED_TRACE(parent == &secondParent ? "moved" : "in the window");
        field->setParent(parent);
        field->setGeometry(20, 80, 260, 30);
        field->show();
        EXPECT_EQ(appearanceOf(field), Appearance::dark);
        EXPECT_TRUE(field->isClearButtonEnabled());
        const auto [image, area] = clearArea();
        EXPECT_TRUE(uniform(image, area, image.pixelColor(field->width() - 2, 2)));
    }
    ASSERT_TRUE(uitest::showAndWait(*window));
    uitest::shot(*window, "SmallCellsTest/search_field");
    uitest::click(*field, {field->width() - 14, field->height() / 2});
    EXPECT_TRUE(spinUntil([&] { return field->text().isEmpty(); }));
}

// --- The desktop-space tiles

// A window in a plain colour, which its children do not take over.
std::unique_ptr<QWidget> colouredWindow(QSize size, QPoint at, QColor colour) {
    auto window = uitest::window(size, at);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, colour);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    return window;
}

TEST(SpaceCellTest, StyleAndLayout) {
    auto window = uitest::window({300, 120});
    MnemixSpaceCell cell(window.get());
    EXPECT_STREQ(MnemixSpaceCell::reuseIdentifier, "MnemixSpaceCell");
    EXPECT_FALSE(cell.isHighlighted());
    MnemixSpaceCellView* view = cell.cellView();
    EXPECT_EQ(view->geometry(), QRect(0, 0, 0, 0));
    EXPECT_EQ(MnemixSpaceCell::of(view), &cell);
    view->resize(240, 75);
    ASSERT_TRUE(uitest::showAndWait(*window));
    cell.nameLabel()->setText("Work");
    cell.timeLabel()->setText("1:01:05");
    // The labels follow their texts.
    ASSERT_TRUE(spinUntil([&] { return cell.timeLabel()->width() == cell.timeLabel()->sizeHint().width(); }));

    EXPECT_EQ(testsupport::namedChild<mnemix::VisualEffectView>(view, "blurView")->geometry(), view->rect());
    EXPECT_EQ(testsupport::namedChild<mnemix::VisualEffectView>(view, "blurView")->material(),
              mnemix::VisualEffectView::Material::dark);
    EXPECT_EQ(testsupport::namedChild<mnemix::VisualEffectView>(view, "blurView")->blendingMode(),
              mnemix::VisualEffectView::BlendingMode::withinWindow);
    EXPECT_EQ(testsupport::namedChild<mnemix::VisualEffectView>(view, "blurView")->state(),
              mnemix::VisualEffectView::State::active);
    EXPECT_EQ(testsupport::namedChild<mnemix::VisualEffectView>(view, "blurView")->cornerRadius(), 5);
    const QRect icon = testsupport::namedChild<QLabel>(view, "meta_spaces_icon")->geometry();
    const QRect name = cell.nameLabel()->geometry();
    const QRect timeIcon = testsupport::namedChild<QLabel>(view, "meta_spaces_time")->geometry();
    const QRect time = cell.timeLabel()->geometry();
    EXPECT_EQ(icon.topLeft(), QPoint(12, 12));
    EXPECT_EQ(name.left(), icon.right() + 1 + 12);
    EXPECT_LE(name.right(), 240 - 12 - 1);
    // Centred on the icon's middle, to the pixel.
    const auto middles = [](QRect a, QRect b) {
        return std::abs(2 * a.top() + a.height() - 2 * b.top() - b.height());
    };
    EXPECT_LE(middles(name, icon), 1);
    EXPECT_EQ(timeIcon.left() * 2 + timeIcon.width(), icon.left() * 2 + icon.width());
    EXPECT_EQ(timeIcon.top(), icon.bottom() + 1 + 12);
    EXPECT_EQ(time.left(), name.left());
    EXPECT_LE(middles(time, timeIcon), 1);
    EXPECT_EQ(cell.nameLabel()->font().pixelSize(), 14);
    EXPECT_EQ(cell.nameLabel()->font().weight(), QFont::DemiBold);
    EXPECT_EQ(cell.timeLabel()->font().pixelSize(), 12);
    EXPECT_EQ(cell.timeLabel()->font().weight(), QFont::Medium);
    EXPECT_EQ(cell.nameLabel()->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(cell.timeLabel()->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_TRUE(view->testAttribute(Qt::WA_TransparentForMouseEvents)) << "the strip takes the clicks";
}

TEST(SpaceCellTest, ALongNameIsCutAtTheTailBeforeTheRightInset) {
    struct Case {
        const char* name;
        QString text;
        bool cut;
    };
    const Case cases[] = {
        {"short", "Work", false},
        {"long", "A desktop space with a name far too long for any tile of the strip", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = colouredWindow({300, 120}, {100, 100}, QColor(90, 40, 40));
        MnemixSpaceCell cell(window.get());
        cell.cellView()->setGeometry(20, 20, 240, 75);
        cell.nameLabel()->setText(c.text);
        cell.timeLabel()->setText("0:01:05");
        ASSERT_TRUE(uitest::showAndWait(*window));
        const QRect label = cell.nameLabel()->geometry();
        if (c.cut) {
            EXPECT_EQ(label.right(), 240 - 12 - 1);
        } else {
            EXPECT_EQ(label.width(), cell.nameLabel()->sizeHint().width());
        }
        const QImage tile = cell.cellView()->grab().toImage();
        // Nothing white right of the label, up to the tile's edge; a cut
        // text runs to the label's end (its ellipsis).
        EXPECT_EQ(brightPixels(
                      tile, QRect(label.right() + 1, label.top(), 240 - label.right() - 1, label.height())),
                  0);
        EXPECT_GT(brightPixels(tile, QRect(label.right() - 6, label.top(), 6, label.height())), 0);
        uitest::shot(*window, std::string("SmallCellsTest/space_cell_") + c.name);
    }
}

TEST(SpaceCellTest, TheStripsTilesAreSpaceCells) {
    auto window = colouredWindow({820, 160}, {80, 300}, QColor(60, 70, 90));
    auto* strip = new MnemixSpacesView;
    strip->setParent(window.get());
    strip->setGeometry(10, 10, 800, 140);
    auto* model = static_cast<QStandardItemModel*>(
        testsupport::namedChild<SpacesCollectionView>(strip, "collectionView")->model());
    const std::pair<QString, QString> spaces[] = {{"Work", "1:01:05"},
                                                  {"Untitled Space", "0:01:05"},
                                                  {"Research and a name longer than a tile", "12:00:00"}};
    for (const auto& [name, time] : spaces) {
        auto* row = new QStandardItem(name);
        row->setData(time, SpacesCollectionView::timeRole);
        model->appendRow(row);
    }
    testsupport::namedChild<QLabel>(strip, "currentSpaceLabel")->setText("Active: Work");
    testsupport::namedChild<mnemix::VisualEffectView>(strip, "currentSpaceContainer")->show();
    ASSERT_TRUE(uitest::showAndWait(*window));

    SpacesCollectionView* tiles = testsupport::namedChild<SpacesCollectionView>(strip, "collectionView");
    for (int i = 0; i < 3; ++i) {
        MnemixSpaceCell* cell = tiles->item(model->index(i, 0));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->nameLabel()->text(), spaces[i].first);
        EXPECT_EQ(cell->timeLabel()->text(), spaces[i].second);
        EXPECT_EQ(cell->cellView()->size(), QSize(240, 75));
    }
    // The owner marks the selected space: opaque, the others see-through.
    for (int i = 0; i < 3; ++i) {
        MnemixSpaceCell* cell = tiles->item(model->index(i, 0));
        cell->setHighlighted(i == 0);
        cell->cellView()->setAlphaValue(i == 0 ? 1.0 : 0.5);
    }
    ASSERT_TRUE(spinUntil([&] { return tiles->item(model->index(1, 0))->cellView()->alphaValue() == 0.5; }));
    window->repaint();
    const QImage shown = window->grab().toImage();
    const auto panelPixel = [&](int row) {
        const QRect tile = tiles->visualRect(model->index(row, 0));
        const QPoint at = tiles->viewport()->mapTo(window.get(), tile.topLeft() + QPoint(200, 60));
        return shown.pixelColor(at);
    };
    EXPECT_EQ(panelPixel(0), QColor(30, 30, 30));
    // Both texts are white inside the strip's styled scroll view too.
    MnemixSpaceCell* first = tiles->item(model->index(0, 0));
    for (QLabel* label : {first->nameLabel(), first->timeLabel()}) {
        const QRect area(label->mapTo(window.get(), QPoint(0, 0)), label->size());
        EXPECT_GT(brightPixels(shown, area), 10) << label->objectName().toStdString();
    }
    EXPECT_NE(panelPixel(1), QColor(30, 30, 30)) << "the window shows through a dimmed tile";
    uitest::shot(*window, "SmallCellsTest/space_strip");

    // A click on a tile reaches the strip's selection.
    uitest::click(*tiles->viewport(), tiles->visualRect(model->index(1, 0)).center());
    ASSERT_TRUE(spinUntil([&] { return tiles->currentIndex().row() == 1; }));

    // The model's changes reach the tiles.
    model->item(1)->setText("Renamed");
    EXPECT_EQ(tiles->item(model->index(1, 0))->nameLabel()->text(), "Renamed");
    model->removeRow(0);
    auto* added = new QStandardItem("Added");
    added->setData("0:00:10", SpacesCollectionView::timeRole);
    model->appendRow(added);
    ASSERT_TRUE(tiles->item(model->index(2, 0)));
    EXPECT_EQ(tiles->item(model->index(0, 0))->nameLabel()->text(), "Renamed");
    EXPECT_EQ(tiles->item(model->index(2, 0))->timeLabel()->text(), "0:00:10");
    EXPECT_FALSE(tiles->item(model->index(2, 0))->isHighlighted());
}

// --- The place line of the daily overview

TEST(OverviewLocationCellTest, ShowsTheAliasElseTheName) {
    struct Case {
        std::string name, alias, shown;
    };
    const Case cases[] = {
        {"Karl-Marx-Allee 1", "Home", "Home"},
        {"Karl-Marx-Allee 1", "", "Karl-Marx-Allee 1"},
        {"", "", ""},
    };
    auto window = colouredWindow({260, 120}, {100, 100}, QColor(40, 40, 46));
    auto* stack = new QVBoxLayout(window.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.alias);
        auto* cell = new OverviewLocationCell;
        mnemix::ActivityQueries::VisitedLocation place;
        place.name = c.name;
        place.alias = c.alias;
        cell->showPlace(place);
        EXPECT_EQ(cell->label()->text().toStdString(), c.shown);
        EXPECT_FALSE(cell->label()->wordWrap());
        stack->addWidget(cell);
    }
    ASSERT_TRUE(uitest::showAndWait(*window));
    uitest::shot(*window, "SmallCellsTest/location_cells");
}

}  // namespace
