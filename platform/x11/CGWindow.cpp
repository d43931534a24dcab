#include "platform/x11/CGWindow.h"

#include <charconv>
#include <limits>
#include <mutex>

namespace platform {

namespace {

template <class T>
T integer(const WindowInfoDict& d, const QString& key) {
    const QVariant v = d.value(key);
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (!ok || n < qlonglong(std::numeric_limits<T>::min()) || n > qlonglong(std::numeric_limits<T>::max()))
        return 0;
    return static_cast<T>(n);
}

bool boolean(const WindowInfoDict& d, const QString& key) {
    const QVariant v = d.value(key);
    return v.typeId() == QMetaType::Bool && v.toBool();
}

std::optional<QString> text(const WindowInfoDict& d, const QString& key) {
    const QVariant v = d.value(key);
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

template <class T>
QString shortest(T value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return QString::number(double(value));
    QString s = QString::fromLatin1(buffer, int(end - buffer));
    // Swift writes whole numbers with ".0" and keeps exponents as "e+NN".
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')) && !s.contains(QLatin1String("inf")) &&
        !s.contains(QLatin1String("nan")))
        s += QLatin1String(".0");
    return s;
}

QString rectText(const QRectF& r) {
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(decimalText(r.x()), decimalText(r.y()), decimalText(r.width()), decimalText(r.height()));
}

}  // namespace

QString decimalText(double value) {
    return shortest(value);
}
QString decimalText(float value) {
    return shortest(value);
}

std::uint32_t CGWindow::number() const {
    return integer<std::uint32_t>(dict_, WindowKey::number);
}
std::int32_t CGWindow::pid() const {
    return integer<std::int32_t>(dict_, WindowKey::ownerPID);
}
std::optional<QString> CGWindow::title() const {
    return text(dict_, WindowKey::name);
}
std::optional<QString> CGWindow::ownerName() const {
    return text(dict_, WindowKey::ownerName);
}

float CGWindow::alpha() const {
    bool ok = false;
    const double a = dict_.value(WindowKey::alpha).toDouble(&ok);
    return ok ? float(a) : 0.0f;
}

QRectF CGWindow::bounds() const {
    return boundsFromDictionary(dict_.value(WindowKey::bounds)).value_or(QRectF());
}
bool CGWindow::isOnscreen() const {
    return boolean(dict_, WindowKey::isOnscreen);
}
std::int64_t CGWindow::layer() const {
    return integer<std::int64_t>(dict_, WindowKey::layer);
}
std::int64_t CGWindow::storeType() const {
    return integer<std::int64_t>(dict_, WindowKey::storeType);
}
std::int64_t CGWindow::sharingState() const {
    return integer<std::int64_t>(dict_, WindowKey::sharingState);
}
std::int64_t CGWindow::memoryUsage() const {
    return integer<std::int64_t>(dict_, WindowKey::memoryUsage);
}
bool CGWindow::backingLocationVideoMemory() const {
    return boolean(dict_, WindowKey::backingLocationVideoMemory);
}

QString CGWindow::description() const {
    return QStringLiteral("%1 %2 '%3' %4, %5, %6, %7")
        .arg(QString::number(number()), QString::number(pid()), title().value_or(QStringLiteral("<nil>")),
             decimalText(alpha()), rectText(bounds()),
             isOnscreen() ? QStringLiteral("true") : QStringLiteral("false"), QString::number(layer()));
}

QString CGWindow::displayTitle() const {
    const auto t = title();
    return t ? QStringLiteral("'%1'").arg(*t) : QStringLiteral("<No Title>");
}

QString CGWindow::info() const {
    return QStringLiteral("%1 %2 %3").arg(QString::number(number()), displayTitle(), rectText(bounds()));
}

namespace {
std::vector<CGWindow> wrap(std::vector<WindowInfoDict> list) {
    std::vector<CGWindow> windows;
    windows.reserve(list.size());
    for (auto& d : list) windows.emplace_back(std::move(d));
    return windows;
}
}  // namespace

std::vector<CGWindow> CGWindow::all() {
    return wrap(windowInfoList(windowListOptionAll));
}

std::vector<CGWindow> CGWindow::onScreen() {
    return wrap(windowInfoList(windowListOptionOnScreenOnly));
}

std::int32_t CGWindow::windowServerPid(const std::vector<CGWindow>& onScreen,
                                       std::optional<std::int32_t> windowManagerPid) {
    std::int32_t smallest = 0;
    for (const CGWindow& w : onScreen) {
        const std::int64_t layer = w.layer();
        const bool shellLayer = layer < 0 || layer >= WindowLayer::dock;
        if (shellLayer && w.pid() > 0 && (smallest == 0 || w.pid() < smallest)) smallest = w.pid();
    }
    if (smallest > 0) return smallest;
    if (windowManagerPid && *windowManagerPid > 0) return *windowManagerPid;
    // Not 0: windows whose owner is unknown carry pid 0 and must not pass as
    // the shell's.
    return -1;
}

std::int32_t CGWindow::pidOfWindowServer() {
    static const std::int32_t pid = windowServerPid(onScreen(), windowManagerPid());
    return pid;
}

QString runningApplicationInfo(std::int32_t pid, const std::optional<QString>& bundleIdentifier,
                               const std::optional<QString>& bundlePath) {
    const QString what = bundleIdentifier ? *bundleIdentifier
                         : bundlePath     ? *bundlePath
                                          : QStringLiteral("no bundle");
    return QStringLiteral("%1 '%2'").arg(pid).arg(what);
}

}  // namespace platform
