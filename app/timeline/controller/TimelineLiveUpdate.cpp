#include "timeline/controller/TimelineLiveUpdate.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "common/Debouncer.h"
#include "framekit/FramePlayer.h"
#include "tags/TimelineDates.h"
#include "timeline/controller/MnemixModeServices.h"
#include "timeline/controller/TimelineViews.h"
#include "timeline/slider/MnemixScreenshotController.h"
#include "timeline/slider/MnemixSliderView.h"
#include "timeline/strip/MnemixIntervalsController.h"
#include "timeline/window/DatePickerController.h"

namespace tavrinox {

using mnemix::Date;
using mnemix::FramePlayer;

namespace {

// The time with seconds and without its zone: the locale's long format
// without the zone name.
QString mediumTimeFormat(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.replace(QRegularExpression(QStringLiteral("\\bt+\\b")), QStringLiteral(" "));
    return format.simplified();
}

}  // namespace

TimelineLiveUpdate::TimelineLiveUpdate(TimelineViews& views, Host host) : v_(views), host_(std::move(host)) {}

TimelineLiveUpdate::~TimelineLiveUpdate() = default;

void TimelineLiveUpdate::start(QObject* owner) {
    if (timer_) timer_->stop();
    auto* timer = new QTimer(owner);
    timer->setInterval(mnemix::timerIntervalMs(updateInterval));
    QObject::connect(timer, &QTimer::timeout, owner, [tick = host_.tick] { tick(); });
    timer->start();
    timer_ = timer;
}

void TimelineLiveUpdate::stop() {
    if (timer_) {
        timer_->stop();
        timer_->deleteLater();
    }
}

void TimelineLiveUpdate::tick() {
    // The controls follow the shown frame; a burst of changes between two
    // ticks is one update.
    if (!host_.takeNeedsUpdate()) return;
    FramePlayer* player = v_.framePlayer;
    MnemixSliderView* slider = v_.slider;
    if (!player || !slider) return;
    const MnemixModeServices& services = host_.services();
    const int count = player->frameCount();
    if (count < 2) {
        slider->setKnobPosition(0);
    } else {
        // A knob that already points at the shown frame stays where it is,
        // so rounding does not fight a drag.
        const double pointedAt = std::round(slider->knobView()->position * (count - 1));
        if (pointedAt != player->frameIndex())
            slider->setKnobPosition(static_cast<double>(player->frameIndex()) / (count - 1));
    }
    slider->setKnobText(dateLabel(player->frameIndex()));
    const auto frame = player->currentFrame();
    if (!frame) {
        host_.setScreens({});
        if (services.callDetailsMoment) services.callDetailsMoment(std::nullopt);
        return;
    }
    const Date date = frameDate(*frame);
    // An open date picker stays on the shown frame's day.
    if (DatePickerController* picker = v_.datePicker; picker && picker->parentWidget()) {
        picker->needRefresh = true;
        picker->setDate(dateOfLocal(localDateTime(date).date().startOfDay()));
        picker->needRefresh = false;
    }
    host_.setScreens(services.screenFramesAt(date));
    services.showLocationAt(date);
    if (v_.intervals) v_.intervals->selectBar(date, false);
    host_.frameDidChange(date);
    if (services.callDetailsMoment) services.callDetailsMoment(date);
    if (!extNotifier_) {
        std::weak_ptr<bool> alive = host_.alive();
        extNotifier_ = std::make_unique<mnemix::Debouncer>(
            positionNotificationDelay,
            [this, alive] {
                if (alive.lock()) notifyPositionChange();
            },
            services.timers);
    }
    extNotifier_->call();
    // The phone screenshots come with the mobile link; until then the
    // preview stays hidden.
    if (v_.screenshotPreview) v_.screenshotPreview->setScreenshot(std::nullopt);
}

void TimelineLiveUpdate::notifyPositionChange() {
    const auto frame = v_.framePlayer ? v_.framePlayer->currentFrame() : std::nullopt;
    if (!frame || *frame == lastNotificationPos_) return;
    const PositionUpdateMessage message{*frame, static_cast<double>(*frame) / 600.0};
    const MnemixModeServices& services = host_.services();
    if (services.publishToExtensions)
        services.publishToExtensions("ui", "positionDidChange", message.toJson());
    // Also when nothing could be sent: the same frame is not offered again.
    lastNotificationPos_ = *frame;
}

void TimelineLiveUpdate::seekToProgress(double fraction) {
    FramePlayer* player = v_.framePlayer;
    if (!player || player->frameCount() == 0) return;
    // The next tick confirms the knob.
    const int index =
        static_cast<int>(std::round((player->frameCount() - 1) * std::clamp(fraction, 0.0, 1.0)));
    player->pauseAndSeek(index);
    if (v_.slider) v_.slider->setKnobText(dateLabel(index));
}

QString TimelineLiveUpdate::dateLabel(int index) const {
    if (!v_.framePlayer || index < 0 || index >= v_.framePlayer->frameCount())
        return QStringLiteral("no frame");
    const auto frame = v_.framePlayer->frame(index);
    if (!frame) return QStringLiteral("no frame");
    const QDateTime time = localDateTime(frameDate(*frame));
    const QDate today = localDateTime(host_.services().now()).date();
    const QLocale locale;
    const QString clock = locale.toString(time.time(), mediumTimeFormat(locale));
    if (time.date() == today) return QStringLiteral("Today ") + clock;
    if (time.date() == today.addDays(-1)) return QStringLiteral("Yesterday ") + clock;
    return locale.toString(time.date(), QLocale::ShortFormat) + QLatin1Char(' ') + clock;
}

}  // namespace tavrinox
