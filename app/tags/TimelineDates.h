#pragma once

#include <QDateTime>
#include <cmath>
#include <cstdint>

#include "common/Date.h"

namespace tavrinox {

// The timeline's frames are counted in 1/600 s since 1970.
inline mnemix::Date frameDate(std::int64_t frame) {
    return mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(frame) / 600.0);
}

inline QDateTime localDateTime(mnemix::Date date) {
    return QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(std::llround(date.timeIntervalSince1970() * 1000.0)));
}

inline mnemix::Date dateOfLocal(const QDateTime& time) {
    return mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0);
}

}  // namespace tavrinox
