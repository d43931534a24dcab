// test-labels: display
#include <gtest/gtest.h>

#include <QLinearGradient>
#include <QPainter>
#include <functional>

#include "../../ui/tests/UiTestSupport.h"
#include "threads/ThreadCell.h"
#include "threads/ThreadSuggestionCell.h"
#include "threads/ThreadTagView.h"
#include "threads/ThreadsView.h"
#include "ui/Theme.h"

using namespace tavrinox;
using testsupport::spin;
using testsupport::spinUntil;

namespace {

struct Closes : ThreadCellDelegate {
    std::vector<int> closed;
    void closeThread(int itemIndex) override { closed.push_back(itemIndex); }
};

QImage page(QColor top, QColor bottom) {
    QImage image(400, 300, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, 300);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(image.rect(), gradient);
    painter.fillRect(QRect(30, 40, 340, 24), QColor(255, 255, 255, 200));
    painter.fillRect(QRect(30, 80, 220, 12), QColor(255, 255, 255, 120));
    return image;
}

// The fade the card runs now, if any.
const QVariantAnimation* runningFade(const ThreadCellView& card) {
    for (auto* animation : card.findChildren<QVariantAnimation*>())
        if (animation->state() == QAbstractAnimation::Running) return animation;
    return nullptr;
}

double closeOpacity(const ThreadCellView& card) {
    return card.closeButton->look().opacity;
}

struct Grid {
    ThreadsView view;
    std::shared_ptr<Closes> closes = std::make_shared<Closes>();
    std::vector<QPointer<ThreadCell>> cells;

    // Cards 0 to 4; those in `deletable` may be closed; card 2 has no owner.
    explicit Grid(const std::vector<int>& deletable) {
        const char* titles[] = {"Trip to Lisbon", "Flat hunting in the old town, near the river",
                                "Job offers", "Recipes", "Reading list"};
        const QColor colours[] = {QColor(40, 90, 160), QColor(150, 60, 60), QColor(50, 130, 80),
                                  QColor(170, 120, 40), QColor(90, 60, 140)};
        for (int i = 0; i < 5; ++i) {
            auto* cell = new ThreadCell(*view.collectionView, i);
            const bool allowed = std::find(deletable.begin(), deletable.end(), i) != deletable.end();
            cell->allowDeletion = allowed;
            cell->cellView->allowDeletion = allowed;
            if (i != 2) cell->delegate = closes;
            cell->cellView->thumbnail->setImage(page(colours[i], colours[i].darker(250)));
            cell->cellView->tabsLabel->setText(QString::number(3 + 2 * i));
            cell->cellView->titleLabel->setText(QLatin1String(titles[i]));
            cells.emplace_back(cell);
        }
        view.move(120, 120);
    }
    ThreadCellView& card(int i) { return *cells[std::size_t(i)]->cellView; }
};

TEST(ThreadCells, CardsPlaceTheirPartsAndSitInTheGrid) {
    Grid grid({3});
    ASSERT_TRUE(uitest::showAndWait(grid.view));
    ASSERT_TRUE(spinUntil([&] { return grid.card(4).isVisible(); }));
    ThreadCellView& card = grid.card(0);
    EXPECT_EQ(card.size(), QSize(200, 150));
    EXPECT_EQ(card.thumbnail->geometry(), card.rect());
    EXPECT_EQ(card.tabsContainer->geometry(), QRect(200 - 12 - 91, 12, 91, 28));
    EXPECT_EQ(card.tabsContainer->cornerRadius(), 14);
    EXPECT_EQ(card.tabsContainer->material(), mnemix::VisualEffectView::Material::dark);
    EXPECT_EQ(card.tabsIcon->geometry().right() + 1, 91 - 12);
    EXPECT_EQ(card.tabsLabel->geometry().left(), 0);
    EXPECT_EQ(card.tabsLabel->geometry().right() + 1, card.tabsIcon->geometry().left());
    EXPECT_EQ(card.titleBar->geometry(), QRect(0, 110, 200, 40));
    EXPECT_EQ(card.titleLabel->geometry().left(), 12);
    EXPECT_EQ(card.titleLabel->geometry().right() + 1, 200 - 12);
    EXPECT_EQ(card.closeButton->geometry(), QRect(2, 2, 30, 30));
    EXPECT_EQ(card.closeButton->look().fill, QColor(110, 10, 10));
    EXPECT_EQ(card.backgroundColor(), QColor::fromRgbF(0.2f, 0.2f, 0.2f));
    EXPECT_EQ(card.titleBar->backgroundColor(), QColor::fromRgbF(0.16f, 0.16f, 0.16f));
    EXPECT_EQ(card.titleLabel->font(), systemFont(12, QFont::Medium));
    EXPECT_EQ(card.tabsLabel->font(), systemFont(11, QFont::DemiBold));
    EXPECT_EQ(closeOpacity(card), 0);
    EXPECT_EQ(grid.cells[0]->objectName(), ThreadCell::identifier);

    // Four cards a row, 14 apart; the fifth starts the next row.
    const auto at = [&](int i) { return grid.card(i).mapTo(grid.view.scrollView, QPoint(0, 0)); };
    EXPECT_EQ(at(0), QPoint(0, 0));
    EXPECT_EQ(at(3).x() + 200, grid.view.scrollView->width());
    EXPECT_EQ(at(1).x() - at(0).x(), 214);
    EXPECT_EQ(at(3).x() - at(0).x(), 3 * 214);
    EXPECT_EQ(at(3).y(), at(0).y());
    EXPECT_EQ(at(4).x(), at(0).x());
    EXPECT_EQ(at(4).y() - at(0).y(), 164);
    uitest::paintedShot(grid.view, "ThreadCellsTest/cards");
}

// Pointer over a card, then away: the close button fades in (0.35 s) only
// on a card that may be closed, in the active window, and out (0.4 s) when
// the pointer leaves.
TEST(ThreadCells, TheCloseButtonShowsOnHoverOnlyWhereDeletionIsAllowed) {
    Grid grid({3});
    ASSERT_TRUE(uitest::showAndWait(grid.view));
    ASSERT_TRUE(spinUntil([&] { return grid.card(4).isVisible(); }));
    uitest::pointerAway();

    // Another window, active over none of the cards.
    auto other = uitest::window({200, 100}, {1300, 700});
    ASSERT_TRUE(uitest::showAndWait(*other));

    struct Case {
        int card;
        bool windowActive;
        double shown;
    };
    for (const Case& c : {Case{1, true, 0}, Case{3, false, 0}, Case{3, true, 1}}) {
        SCOPED_TRACE(testing::Message()
                     << "card " << c.card << (c.windowActive ? "" : " in an inactive window"));
        ASSERT_TRUE(uitest::activate(c.windowActive ? static_cast<QWidget&>(grid.view) : *other));
        ThreadCellView& card = grid.card(c.card);
        ASSERT_TRUE(uitest::hoverUntil(card, [&] { return card.underMouse(); }));
        if (c.shown > 0) {
            ASSERT_TRUE(spinUntil([&] { return runningFade(card) != nullptr; }));
            EXPECT_EQ(runningFade(card)->duration(), 350);
            EXPECT_LT(closeOpacity(card), 1);
            ASSERT_TRUE(spinUntil([&] { return closeOpacity(card) == 1; }));
            uitest::paintedShot(grid.view, "ThreadCellsTest/hovered-deletable");
        } else {
            spin(600);
            EXPECT_EQ(runningFade(card), nullptr);
        }
        EXPECT_EQ(closeOpacity(card), c.shown);

        uitest::pointerAway();
        ASSERT_TRUE(spinUntil([&] { return !card.underMouse(); }));
        ASSERT_TRUE(spinUntil([&] { return runningFade(card) != nullptr || closeOpacity(card) == 0; }));
        if (const auto* fade = runningFade(card)) {
            EXPECT_EQ(fade->duration(), 400);
        }
        ASSERT_TRUE(spinUntil([&] { return closeOpacity(card) == 0; }));
    }
}

TEST(ThreadCells, PressingCloseReportsTheCardsIndex) {
    Grid grid({2, 3});
    ASSERT_TRUE(uitest::showAndWait(grid.view));
    ASSERT_TRUE(spinUntil([&] { return grid.card(4).isVisible(); }));
    ASSERT_TRUE(uitest::activate(grid.view));

    ThreadCellView& deletable = grid.card(3);
    ASSERT_TRUE(uitest::hoverUntil(deletable, [&] { return closeOpacity(deletable) == 1; }, {17, 17}));
    uitest::click(deletable, {17, 17});
    ASSERT_TRUE(spinUntil([&] { return grid.closes->closed.size() == 1; }));
    EXPECT_EQ(grid.closes->closed, std::vector<int>{3});

    // Card 2 has no owner: its close button does nothing.
    ThreadCellView& orphan = grid.card(2);
    ASSERT_TRUE(uitest::hoverUntil(orphan, [&] { return closeOpacity(orphan) == 1; }, {17, 17}));
    uitest::click(orphan, {17, 17});
    spin(300);
    EXPECT_EQ(grid.closes->closed, std::vector<int>{3});

    // Card 1 may not be closed: its unseen button takes no press, which
    // selects the card instead.
    ThreadCellView& kept = grid.card(1);
    EXPECT_EQ(kept.borderColor(), QColor(Qt::transparent));
    uitest::click(kept, {17, 17});
    ASSERT_TRUE(spinUntil([&] { return kept.borderColor() == QColor(64, 209, 255); }));
    EXPECT_EQ(grid.closes->closed, std::vector<int>{3});
    EXPECT_EQ(closeOpacity(kept), 0);
    uitest::pointerAway();
    spin(500);
    uitest::paintedShot(grid.view, "ThreadCellsTest/selected");

    // Selecting another card clears the first one's border.
    uitest::click(grid.card(0));
    ASSERT_TRUE(spinUntil([&] { return grid.card(0).borderColor() == QColor(64, 209, 255); }));
    EXPECT_EQ(kept.borderColor(), QColor(Qt::transparent));
}

TEST(ThreadCells, ViewsRefuseToBeMadeFromAnArchive) {
    const ViewArchive archive;
    struct Case {
        const char* view;
        std::function<void()> make;
        const char* message;
    };
    const Case cases[] = {
        {"ThreadCellView", [&] { ThreadCellView view(archive); }, "init(coder:) has not been implemented"},
        {"ThreadAnnotationTypeCell", [&] { ThreadAnnotationTypeCell view(archive); },
         "init(coder:) has not been implemented"},
        {"ThreadTagView", [&] { ThreadTagView view(archive); },
         "Must use empty initializer for ThreadTagView."},
        {"ThreadsView", [&] { ThreadsView view(archive); }, "Must use empty initializer for ThreadsView."},
        {"ThreadSuggestionCell", [&] { ThreadSuggestionCell view(archive); },
         "init(coder:) has not been implemented"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        try {
            c.make();
            ADD_FAILURE() << "made from an archive";
        } catch (const mnemix::TextError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(ThreadCells, TypeRowsFollowTheirHighlight) {
    auto host = uitest::window({212, 40}, {160, 160});
    auto* row = new ThreadAnnotationTypeCell;
    row->setParent(host.get());
    row->setGeometry(0, 4, 212, 32);
    row->titleLabel->setText("Todo");
    ASSERT_TRUE(uitest::showAndWait(*host));
    EXPECT_EQ(row->objectName(), ThreadAnnotationTypeCell::identifier);
    EXPECT_EQ(row->titleLabel->geometry().left(), 15);
    EXPECT_EQ(row->titleLabel->geometry().right() + 1, 212 - 15);
    EXPECT_EQ(row->border->geometry(), QRect(0, 31, 212, 1));
    EXPECT_EQ(row->border->backgroundColor(), QColor(98, 97, 103));

    const QColor dim(168, 168, 168);  // white level 0.66
    struct Case {
        bool highlighted;
        QColor title, background;
    };
    for (const Case& c : {Case{true, Qt::white, {89, 87, 92}}, Case{false, dim, {56, 55, 63}}}) {
        SCOPED_TRACE(c.highlighted);
        row->isHighlighted = c.highlighted;
        row->updateHighlight();
        EXPECT_EQ(row->titleLabel->palette().color(QPalette::WindowText), c.title);
        EXPECT_EQ(row->backgroundColor(), c.background);
        spin(50);
        const QImage seen = row->grab().toImage();
        EXPECT_EQ(QColor(seen.pixel(200, 10)), c.background);
    }
}

}  // namespace
