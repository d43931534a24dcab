// test-labels: display
#include <gtest/gtest.h>

#include <QLabel>
#include <QTextDocument>

#include "overview/DailyOverviewTexts.h"

namespace {

namespace overview = tavrinox::dailyoverview;

TEST(DailyOverviewTexts, DurationSizeAndHours) {
    EXPECT_EQ(overview::durationText(43200), "It takes only 16:40 minutes");
    EXPECT_EQ(overview::durationText(43), "It takes only 0:00 minutes");
    EXPECT_EQ(overview::windowSize({1440, 900}), QSize(1240, 775));
    EXPECT_EQ(overview::windowSize({2560, 1440}), QSize(2160, 1215));
    EXPECT_EQ(overview::hoursText(125), "2.1 hour(s)");
}

TEST(DailyOverviewTexts, QueryAndNext) {
    tavrinox::DailyOverviewData data;
    EXPECT_EQ(overview::photoQuery(data), "city");
    mnemix::ActivityQueries::VisitedLocation place;
    place.city = "Porto";
    data.locations = {place, {}};
    EXPECT_EQ(overview::photoQuery(data), "Porto");

    const auto now = mnemix::Date::fromTimeIntervalSince1970(1'767'000'000);
    EXPECT_FALSE(overview::showsNext(now, now));
    EXPECT_TRUE(overview::showsNext(now.addingTimeInterval(-86400), now));
}

TEST(DailyOverviewTexts, Credit) {
    struct Case {
        std::optional<std::string> name, first, last;
        std::string expected;
    };
    const Case cases[] = {
        {"Joe Example", "Joe", "Example", "Joe Example"},
        {std::nullopt, "Joe", "Example", "Joe Example"},
        {std::nullopt, "Joe", std::nullopt, "Joe"},
        {std::nullopt, std::nullopt, "Example", "joe_ex"},
    };
    for (const auto& c : cases) {
        tavrinox::UnsplashUser user;
        user.username = "joe_ex";
        user.name = c.name;
        user.firstName = c.first;
        user.lastName = c.last;
        EXPECT_EQ(overview::creditName(user), c.expected);
    }

    // Markup in the author's texts shows as text, and loads nothing.
    tavrinox::UnsplashUser user;
    user.username = "x\"><img src=\"file:///etc/passwd\">";
    user.name = "<b>x</b>";
    const QString html = overview::creditHtml(user);
    ASSERT_FALSE(html.isEmpty());
    QLabel label;
    label.setTextFormat(Qt::RichText);
    label.setText(html);
    QTextDocument document;
    document.setHtml(html);
    EXPECT_EQ(document.toPlainText(), "Photo by <b>x</b> on Unsplash");
    EXPECT_FALSE(html.contains("<img")) << html.toStdString();
    EXPECT_FALSE(html.contains("<b>")) << html.toStdString();
    EXPECT_TRUE(html.contains("https://unsplash.com/@x%22%3E%3Cimg")) << html.toStdString();
    EXPECT_TRUE(html.contains("?utm_source=tavrinox&amp;utm_medium=referral"));
}

}  // namespace
