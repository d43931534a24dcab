#include "overview/DailyOverviewTexts.h"

#include <QDateTime>
#include <cmath>

namespace tavrinox::dailyoverview {

QString durationText(std::size_t frameCount) {
    // frames / 43.2 in whole numbers (43.2 = 216 / 5): 43,200 / 43.2 in
    // doubles is 999.99…, which would cut to 16:39.
    const auto seconds = static_cast<std::int64_t>(frameCount * 5 / 216);
    return QString::asprintf("It takes only %d:%02d minutes", int(seconds / 60), int(seconds % 60));
}

QSize windowSize(QSize screen) {
    const double w = screen.width(), h = screen.height();
    const double aspect = h > 0 ? w / h : 1;
    const double margin = w < 1600 ? 200 : 400;
    return {int(w - margin), int(h - std::round(margin / aspect))};
}

QString hoursText(std::int64_t totalMinutes) {
    return QString::asprintf("%.1f hour(s)", double(totalMinutes) / 60.0);
}

std::string photoQuery(const DailyOverviewData& data) {
    return data.locations.empty() ? "city" : data.locations.front().city;
}

bool showsNext(mnemix::Date day, mnemix::Date now) {
    return tavrinox::startOfDay(day) < tavrinox::startOfDay(now);
}

std::string creditName(const UnsplashUser& user) {
    if (user.name) return *user.name;
    if (user.firstName && user.lastName) return *user.firstName + " " + *user.lastName;
    if (user.firstName) return *user.firstName;
    return user.username;
}

QString creditHtml(const UnsplashUser& user, const QUrl& webHost) {
    const QString referral = "?utm_source=tavrinox&utm_medium=referral";
    const QString base = webHost.toString(QUrl::StripTrailingSlash);
    const QUrl profile(
        base + "/@" + QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(user.username))),
        QUrl::StrictMode);
    if (!profile.isValid() || profile.scheme() != "https") return {};
    const auto link = [&](const QString& address, const QString& text) {
        return "<a href=\"" + (address + referral).toHtmlEscaped() + "\">" + text.toHtmlEscaped() + "</a>";
    };
    return "Photo by " +
           link(profile.toString(QUrl::FullyEncoded), QString::fromStdString(creditName(user))) + " on " +
           link(base + "/", "Unsplash");
}

}  // namespace tavrinox::dailyoverview
