#pragma once

#include <QSize>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <string>

#include "overview/DailyOverviewData.h"
#include "ui/UnsplashPhoto.h"

namespace tavrinox {

// The daily overview's texts and sizes, apart from its windows.
namespace dailyoverview {

// "It takes only m:ss minutes": the day's frames played at 32x speed
// (frames / 43.2, cut to whole seconds).
QString durationText(std::size_t frameCount);
// The window on a screen of `screen` points: W − m by H − round(m / A),
// A = W / H (1 when H is not positive), m = 200 below 1600 points wide,
// else 400.
QSize windowSize(QSize screen);
// "%.1f hour(s)" of the minutes.
QString hoursText(std::int64_t totalMinutes);
// The photo search's query: the first place's city, else "city".
std::string photoQuery(const DailyOverviewData& data);
// Whether the day starting at `day` lies before today's start.
bool showsNext(mnemix::Date day, mnemix::Date now);
// The name a photo's author is credited by.
std::string creditName(const UnsplashUser& user);
// The credit line as rich text: "Photo by <name> on Unsplash", both
// linked, with the referral query. The author's texts come from outside,
// so they are escaped and the user name is percent-encoded in the path;
// empty when the profile address is not usable.
QString creditHtml(const UnsplashUser& user, const QUrl& webHost = QUrl("https://unsplash.com"));

}  // namespace dailyoverview
}  // namespace tavrinox
