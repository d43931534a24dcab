// test-labels: display
// The small map of the recorded screens as it paints: a green outline per
// screen, the thick frame around the selected one or the whole map, and
// the numbers with the selected one's colours inverted.

#include <gtest/gtest.h>

#include "../../../ui/tests/UiTestSupport.h"
#include "timeline/window/SmallScreenView.h"

namespace {

using namespace tavrinox;

bool greenish(QRgb c) {
    return qGreen(c) > 150 && qGreen(c) > qRed(c) + 60;
}
bool dark(QRgb c) {
    return qRed(c) < 40 && qGreen(c) < 40 && qBlue(c) < 40;
}

TEST(SmallScreenViewLook, FramesAndNumbersFollowTheSelection) {
    QWidget host;
    host.resize(420, 200);
    SmallScreenView map(&host);
    map.setGeometry(20, 40, 373, 120);
    map.show();
    ASSERT_TRUE(uitest::showAndWait(host));
    const std::vector<QRectF> screens = {{0, 20, 160, 100}, {160, 0, 213.333, 120}};
    struct Case {
        const char* name;
        int selected;
        QRectF frame;
        std::vector<bool> selectedLabels;  // "1", "2", "0"
    };
    const Case cases[] = {
        {"second screen", 1, QRectF(157, -3, 219.333, 126), {false, true, false}},
        {"all screens", -1, QRectF(2, 2, 369, 116), {false, false, true}},
        {"out of range", 5, QRectF(2, 2, 369, 116), {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        map.update(screens, c.selected);
        map.update(screens, c.selected);  // twice: still one set
        EXPECT_EQ(map.selectionFrame(), c.frame);
        const auto labels = map.labels();
        ASSERT_EQ(labels.size(), 3u);
        EXPECT_EQ(labels[0].text, "1");
        EXPECT_EQ(labels[2].text, "0");
        EXPECT_EQ(labels[1].frame, QRectF(screens[1].center().x() - 15, 45, 30, 30));
        const QImage image = map.grab().toImage();
        for (std::size_t i = 0; i < labels.size(); ++i) {
            EXPECT_EQ(labels[i].selected, c.selectedLabels[i]) << labels[i].text.toStdString();
            // A corner of the number's square: green behind a selected number, black otherwise.
            const QPoint corner = (labels[i].frame.topLeft() + QPointF(3, labels[i].text == "0" ? 6 : 3)).toPoint();
            const QRgb pixel = image.pixel(corner);
            EXPECT_EQ(greenish(pixel), c.selectedLabels[i]) << labels[i].text.toStdString() << " " << std::hex << pixel;
            if (!c.selectedLabels[i]) {
                EXPECT_TRUE(dark(pixel)) << labels[i].text.toStdString();
            }
        }
        // The thick frame's left edge, away from the numbers.
        const QPoint onFrame(static_cast<int>(c.frame.left()), 100);
        EXPECT_TRUE(greenish(image.pixel(onFrame))) << std::hex << image.pixel(onFrame);
        uitest::shot(image, std::string("SmallScreenViewTest/") + (c.selected == 1 ? "second" : c.selected == -1 ? "all" : "out-of-range"));
    }
}

}  // namespace
