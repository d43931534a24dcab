#include "ui/DurationText.h"

#include <algorithm>

namespace tavrinox {

QString toDurationString(double seconds) {
    // Lengths of recorded calls are never negative; a negative one reads 0.
    const auto whole = static_cast<long long>(std::max(0.0, seconds));
    QString text;
    if (whole >= 3600) {
        const long long hours = whole / 3600;
        text = hours == 1 ? QStringLiteral("1 hr") : QStringLiteral("%1 hrs").arg(hours);
    }
    const long long rest = whole % 3600;
    text += rest >= 60 ? QStringLiteral(" %1 min").arg(rest / 60) : QStringLiteral(" %1 sec").arg(rest);
    return text.trimmed();
}

}  // namespace tavrinox
