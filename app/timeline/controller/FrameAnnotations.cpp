#include "timeline/controller/FrameAnnotations.h"

#include <algorithm>
#include <cmath>

#include "tags/CropData.h"

namespace tavrinox {

using mnemix::ActiveWindow;
using mnemix::Date;
using Style = SliderMark::Style;

std::optional<QString> frameHintText(Style style) {
    switch (style) {
        case Style::heart:
            return QStringLiteral("This frame was liked.");
        case Style::bulb:
            return QStringLiteral("This frame was marked as interesting.");
        case Style::tag:
            return QStringLiteral("This frame was tagged.");
        case Style::want:
            return QStringLiteral("This frame was marked as wanted.");
        case Style::follow:
            return QStringLiteral("This frame was marked as to follow up.");
        case Style::todo:
            return QStringLiteral("This frame was marked as TODO.");
        case Style::bookmark:
            return QStringLiteral("This frame was marked as to read later.");
        case Style::marker:
            return QStringLiteral("This frame was marked as to set marker.");
        case Style::cart:
            return QStringLiteral("This frame was marked as shopping.");
        case Style::install:
            return QStringLiteral("This frame was marked as Pilvar software install.");
        case Style::update:
            return QStringLiteral("This frame was marked as Pilvar software update.");
        case Style::capture:
        case Style::crop:
        case Style::note:
        case Style::thread:
        case Style::mobile:
        case Style::reminder:
        case Style::call:
        case Style::audio:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> momentHintText(Style style, const CropData* crop) {
    std::optional<QString> text = frameHintText(style);
    if (!crop) return text;
    if (!crop->tags().empty()) {
        QStringList tags;
        for (const auto& tag : crop->tags()) tags << QString::fromStdString(tag);
        text = QStringLiteral("This frame has tags: ") + tags.join(QStringLiteral(", "));
    }
    if (!crop->notes().empty())
        text = text.value_or(QString()) + QStringLiteral("\nNote: ") + QString::fromStdString(crop->notes());
    return text;
}

std::optional<int> matchingMoment(const std::vector<TimelineMoment>& moments, Date date,
                                  const std::function<std::optional<std::int64_t>(int)>& frameTime) {
    constexpr double slack = 0.01;
    const double d = date.timeIntervalSince1970();
    for (int i = static_cast<int>(moments.size()) - 1; i >= 0; --i) {
        const TimelineMoment& moment = moments[static_cast<std::size_t>(i)];
        if (moment.frameIndex < moment.endFrameIndex) {
            const auto start = frameTime(moment.frameIndex);
            const auto end = frameTime(moment.endFrameIndex);
            if (start && end && static_cast<double>(*start) / 600.0 - slack <= d &&
                d <= static_cast<double>(*end) / 600.0 + slack)
                return i;
        }
        if (std::abs(date.timeIntervalSince(moment.date)) < slack) return i;
    }
    return std::nullopt;
}

std::vector<ActiveWindow> overlayWindows(const std::vector<ActiveWindow>& windows) {
    std::vector<ActiveWindow> shown;
    for (const auto& window : windows)
        if (window.isOnscreen.value_or(false) && window.bounds) shown.push_back(window);
    if (shown.empty()) return windows;
    std::stable_sort(shown.begin(), shown.end(), [](const ActiveWindow& a, const ActiveWindow& b) {
        return a.order.value_or(-1) < b.order.value_or(-1);
    });
    return shown;
}

const ActiveWindow* frontWindow(const std::vector<ActiveWindow>& windows) {
    const auto found = std::find_if(windows.begin(), windows.end(), [](const ActiveWindow& w) { return w.focus; });
    return found == windows.end() ? nullptr : &*found;
}

}  // namespace tavrinox
