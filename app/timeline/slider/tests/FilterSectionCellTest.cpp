// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>

#include "NamedChild.h"
#include "timeline/slider/FilterSectionCell.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;

namespace {

// A selected section row is grey with its mark and an opaque medium title;
// an unselected one is clear, without the mark, its title dimmed and
// regular. Selecting back and forth leaves nothing of the other look.
TEST(FilterSectionCell, SelectionLook) {
    auto rig = uitest::window({240, 80});
    QWidget& window = *rig;
    window.setObjectName("rig");
    window.setStyleSheet("#rig { background: rgb(30, 30, 34); }");
    auto* cell = new FilterSectionCell(&window);
    cell->setGeometry(0, 20, 240, 26);
    cell->label()->setText("Applications");
    ASSERT_TRUE(uitest::showAndWait(window));

    struct Case {
        bool selected;
        QColor background;
        double titleAlpha;
        QFont::Weight weight;
    };
    const Case cases[] = {
        {true, QColor::fromRgbF(0.41960785f, 0.41960785f, 0.46666667f), 1.0, QFont::Medium},
        {false, QColor(30, 30, 34), 0.8, QFont::Normal},
        {true, QColor::fromRgbF(0.41960785f, 0.41960785f, 0.46666667f), 1.0, QFont::Medium},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected);
        cell->setSelected(c.selected);
        EXPECT_EQ(testsupport::namedChild<QLabel>(cell, "markView")->isVisible(), c.selected);
        EXPECT_NEAR(cell->label()->palette().color(QPalette::WindowText).alphaF(), c.titleAlpha, 0.01);
        EXPECT_EQ(cell->label()->font().weight(), c.weight);
        EXPECT_EQ(cell->label()->font().pixelSize(), 12);
        const QImage image = window.grab().toImage();
        EXPECT_EQ(QColor(image.pixel(cell->x() + 2, cell->y() + 2)), c.background.toRgb());
        uitest::shot(image, std::string("FilterSectionCellTest/") + (c.selected ? "selected" : "plain"));
    }
}

}  // namespace
