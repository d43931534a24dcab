#include <gtest/gtest.h>

#include <QPainter>
#include <set>

#include "../../ui/tests/UiTestSupport.h"
#include "search/MarkHintIcons.h"

using namespace tavrinox;
using Style = SliderMark::Style;

namespace {

TEST(MarkHintIcons, EveryStyleHasItsOwnBundledIcon) {
    const std::pair<Style, const char*> names[] = {
        {Style::capture, "T52MnemixCapture1"},   {Style::heart, "T52MnemixHeart1"},
        {Style::bulb, "T52MnemixLamp1"},         {Style::crop, "T52MnemixCrop1"},
        {Style::tag, "T52MnemixTag1"},           {Style::want, "T52MnemixWant1"},
        {Style::note, "T52MnemixNote1"},         {Style::follow, "T52MnemixFollowUp1"},
        {Style::todo, "T52MnemixTodo1"},         {Style::bookmark, "T52MnemixBookmark1"},
        {Style::marker, "T52MnemixMarker1"},     {Style::thread, "T52MnemixThread1"},
        {Style::mobile, "T52MnemixMobile1"},     {Style::cart, "T52MnemixShopping1"},
        {Style::install, "T52MnemixInstall1"},   {Style::update, "T52MnemixUpdate1"},
        {Style::reminder, "T52MnemixReminder1"}, {Style::call, "T52MnemixVideo1"},
        {Style::audio, "T52MnemixAudio1"},
    };
    ASSERT_EQ(std::size(names), std::size_t(SliderMark::styleCount));
    QImage sheet(SliderMark::styleCount * 36, 36, QImage::Format_ARGB32);
    sheet.fill(QColor(30, 30, 36));
    QPainter painter(&sheet);
    std::set<QByteArray> pictures;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const auto [style, name] = names[i];
        EXPECT_EQ(static_cast<std::size_t>(style), i) << name;
        EXPECT_EQ(SliderMark::detailImageName(style), name);
        const QImage image = hintImage(style);
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_EQ(image.size(), QSize(32, 32)) << name;
        // Something is drawn, and no two styles share a picture.
        const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
        pictures.insert(QByteArray(reinterpret_cast<const char*>(plain.constBits()), plain.sizeInBytes()));
        bool drawn = false;
        for (int y = 0; y < plain.height() && !drawn; ++y)
            for (int x = 0; x < plain.width() && !drawn; ++x) drawn = qAlpha(plain.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn) << name;
        painter.drawImage(int(i) * 36 + 2, 2, image);
    }
    painter.end();
    EXPECT_EQ(pictures.size(), std::size(names));
    uitest::shot(sheet.scaled(sheet.size() * 2), "MarkHintIconsTest/hint-icons");
}

}  // namespace
