#include "timeline/launcher/MnemixModeLauncher.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <any>
#include <cstdio>
#include <map>
#include <memory>

#include "common/Log.h"
#include "config/AppConfig.h"
#include "history/ActiveWindow.h"
#include "platform/x11/WindowList.h"
#include "timeline/controller/MnemixModeController.h"

namespace tavrinox {
namespace {

// A date's default text: "2024-05-01 09:30:00 +0000".
std::string defaultDescription(mnemix::Date date) {
    const auto ms = static_cast<qint64>(date.timeIntervalSince1970() * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
               .toStdString() +
           " +0000";
}

std::optional<QRectF> displayWindowFrame(std::uint32_t window) {
    const auto info = platform::windowInfo(window);
    if (!info) return std::nullopt;
    return platform::boundsFromDictionary(info->value(platform::WindowKey::bounds));
}

}  // namespace

MnemixModeLauncher& MnemixModeLauncher::shared() {
    static MnemixModeLauncher launcher;
    return launcher;
}

MnemixModeLauncher::MnemixModeLauncher() : MnemixModeLauncher(Services{}) {}

MnemixModeLauncher::MnemixModeLauncher(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    if (!services_.openInWindow) services_.openInWindow = [] { return AppConfig::shared().openInWindow(); };
    if (!services_.windowFrame) services_.windowFrame = displayWindowFrame;
}

MnemixModeController& MnemixModeLauncher::controller() const {
    return services_.controller ? *services_.controller : MnemixModeController::shared();
}

bool MnemixModeLauncher::timelineVisible() const {
    const QWidget* window = controller().mnemixWindow();
    return window && window->isVisible();
}

void MnemixModeLauncher::toggle() {
    if (timelineVisible())
        controller().quit();
    else
        open(MnemixMode::regular());
}

void MnemixModeLauncher::open(const MnemixMode& mode) {
    controller().launch(services_.openInWindow(), mode, true);
}

void MnemixModeLauncher::open(const MnemixMode& mode, std::function<void()> onLaunch) {
    const bool inWindow = services_.openInWindow();
    // The observer goes before the callback runs, so a launch from inside
    // the callback cannot fire it again.
    auto token = std::make_shared<QMetaObject::Connection>();
    *token = connect(&controller(), &MnemixModeController::mnemixModeDidLaunch, this,
                     [token, onLaunch = std::move(onLaunch)] {
                         QObject::disconnect(*token);
                         mnemix::printLine("DEBUG mnemixModeDidLaunch");
                         if (onLaunch) onLaunch();
                     });
    controller().launch(inWindow, mode, true);
}

void MnemixModeLauncher::open(const MnemixMode& mode,
                              std::function<void(const mnemix::Notification&)> onQuit) {
    const bool inWindow = services_.openInWindow();
    MnemixModeController* sender = &controller();
    auto token = std::make_shared<QMetaObject::Connection>();
    *token = connect(sender, &MnemixModeController::mnemixModeDidQuit, this,
                     [token, sender, onQuit = std::move(onQuit)] {
                         QObject::disconnect(*token);
                         const mnemix::Notification notice{
                             "mnemixModeDidQuit",
                             std::map<std::string, std::any>{{"object", static_cast<QObject*>(sender)}}};
                         if (onQuit) onQuit(notice);
                     });
    controller().launch(inWindow, mode, true);
}

void MnemixModeLauncher::close() {
    controller().quit();
}

void MnemixModeLauncher::openAt(mnemix::Date date, std::function<void()> onQuit) {
    open(MnemixMode::regular(date), std::function<void(const mnemix::Notification&)>(
                                        [onQuit = std::move(onQuit)](const mnemix::Notification&) {
                                            if (onQuit) onQuit();
                                        }));
}

void MnemixModeLauncher::openForActiveWindow(mnemix::sql::Database& db) {
    const auto front = mnemix::ActiveWindow::current(db);
    if (!front) return;
    const std::int64_t number = front->number;
    mnemix::printLine(front->bundleIdentifier + ":" + std::to_string(number));

    // On X11 the recorded window number is the X window id.
    const auto frame = services_.windowFrame(static_cast<std::uint32_t>(number));
    if (!frame) {
        mnemix::printLine("Can't manipulate window " + std::to_string(number) + " from \"" +
                          front->bundleIdentifier + "\"");
        return;
    }

    std::vector<mnemix::HalfOpenDateRange> ranges;
    std::string rangesText;
    for (const auto& entry : front->getWindowOrderHistory()) {
        if (entry.postion != 0) continue;
        ranges.push_back({entry.interval.lowerBound, entry.interval.upperBound});
        if (!rangesText.empty()) rangesText += "\n";
        rangesText += defaultDescription(entry.interval.lowerBound) + "..<" +
                      defaultDescription(entry.interval.upperBound);
    }
    mnemix::printLine(rangesText);

    const MnemixMode mode = MnemixMode::window(number, *frame, std::move(ranges));
    QPointer<MnemixModeLauncher> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, mode] {
            if (!self || self->timelineVisible()) return;
            self->open(mode,
                       std::function<void(const mnemix::Notification&)>([](const mnemix::Notification&) {}));
        },
        Qt::QueuedConnection);
}

}  // namespace tavrinox
