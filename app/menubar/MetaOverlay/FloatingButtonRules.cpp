#include "FloatingButtonRules.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

namespace tavrinox {

namespace {
constexpr double clampMargin = 5;
}

QPointF initialOverlayOrigin(const QRectF& screen, const QSizeF& window) {
    return {screen.left() + screen.width() - window.width() - 24, screen.bottom() - 32 - window.height()};
}

QPointF clampedOverlayOrigin(const QRectF& window, const QRectF& screen) {
    const double x = std::min(screen.right() - clampMargin - window.width(),
                              std::max(screen.left() + clampMargin, window.x()));
    // Counted from the bottom, the bound nearer the screen's top wins.
    const double y = std::max(screen.top() + clampMargin,
                              std::min(screen.bottom() - clampMargin - window.height(), window.y()));
    return {x, y};
}

QPointF reshownOverlayOrigin(const QRectF& mainScreen, const QSizeF& window) {
    return {mainScreen.left() + mainScreen.width() - 150, mainScreen.bottom() - 100 - window.height()};
}

bool endsDrag(bool dragged, const QPointF& start, const QPointF& end) {
    return dragged && (std::abs(end.x() - start.x()) >= 1 || std::abs(end.y() - start.y()) >= 1);
}

bool isPausedState(OverlayButtonState state) {
    return state == OverlayButtonState::paused || state == OverlayButtonState::pausing;
}

OverlayButtonState afterRecordingPausedChange(OverlayButtonState state, bool paused, bool isAudioRecording) {
    if (paused) return isPausedState(state) ? state : OverlayButtonState::paused;
    if (!isPausedState(state)) return state;
    return isAudioRecording ? OverlayButtonState::capturing : OverlayButtonState::resumed;
}

OverlayButtonState afterAudioRecordingChange(OverlayButtonState state, bool on, bool recordingPaused) {
    if (on) return state == OverlayButtonState::resumed ? OverlayButtonState::capturing : state;
    return recordingPaused ? OverlayButtonState::paused : OverlayButtonState::resumed;
}

OverlayButtonState afterAppearanceChange(OverlayButtonState state) {
    return isPausedState(state) ? OverlayButtonState::paused : OverlayButtonState::resumed;
}

OverlayButtonLook overlayButtonLook(OverlayButtonState state, TNColorTheme theme) {
    OverlayButtonLook look;
    look.idleProgress = isPausedState(state) ? 0.5 : 0;
    switch (state) {
        case OverlayButtonState::capturing:
            look.captureAnimation = true;
            break;
        case OverlayButtonState::resuming:
        case OverlayButtonState::pausing:
            look.idleAnimation = true;
            break;
        case OverlayButtonState::paused:
            look.image = "meta_pause";
            break;
        case OverlayButtonState::resumed:
            look.image = theme == TNColorTheme::livesMatter ? "us_matter"
                         : theme == TNColorTheme::usFlag    ? "us_flag"
                                                            : "q1_logo_button";
            break;
    }
    return look;
}

QString taskSwitcherHintText(const std::optional<std::string>& shortcut) {
    return QStringLiteral("Click here or [") +
           (shortcut ? QString::fromStdString(*shortcut) : QStringLiteral("configure in Settings")) +
           QStringLiteral("]\nto activate Task Switcher");
}

MetaMenuRowInfo metaMenuRowInfo(MetaMenuKind kind) {
    switch (kind) {
        case MetaMenuKind::extFunction:
            return {{}, "f.cursive"};
        case MetaMenuKind::mnemix:
            return {"Viewer", "meta_menu_mnemix"};
        case MetaMenuKind::tags:
            return {"Tag Browser", "meta_menu_tagged"};
        case MetaMenuKind::threads:
            return {"Threads", "meta_menu_threads"};
        case MetaMenuKind::screenshots:
            return {"Screenshots", "meta_menu_screenshots"};
        case MetaMenuKind::help:
            return {"Help", "meta_menu_help"};
        case MetaMenuKind::settings:
            return {"Settings", "meta_menu_settings"};
        case MetaMenuKind::extensions:
            return {"Extensions", "puzzlepiece"};
        case MetaMenuKind::intro:
            return {"Tutorial", "meta_menu_help"};
        case MetaMenuKind::tutorial:
            return {"Tutorial", "meta_menu_help"};
        case MetaMenuKind::update:
            return {"Check for Updates", "meta_menu_update"};
        case MetaMenuKind::reminder:
            return {"Show Reminders", "meta_menu_reminder"};
        case MetaMenuKind::capture:
            return {"Audio Capture", "meta_menu_capture"};
        case MetaMenuKind::chat:
            return {"Ask", "meta_menu_chat"};
        case MetaMenuKind::quit:
            return {"Quit", "meta_menu_quit"};
        case MetaMenuKind::extManager:
            return {"Extension Manager", "puzzlepiece"};
    }
    return {};
}

std::vector<MetaMenuKind> metaMenuMainItems(bool development) {
    std::vector<MetaMenuKind> items{MetaMenuKind::chat, MetaMenuKind::mnemix, MetaMenuKind::capture};
    if (development)
        items.insert(items.end(), {MetaMenuKind::extensions, MetaMenuKind::tags, MetaMenuKind::reminder,
                                   MetaMenuKind::threads, MetaMenuKind::screenshots});
    return items;
}

std::vector<MetaMenuKind> metaMenuSettingsItems() {
    return {MetaMenuKind::settings, MetaMenuKind::tutorial, MetaMenuKind::update, MetaMenuKind::quit};
}

int metaMenuListHeight(int currentHeight, int rows) {
    return std::max(currentHeight, rows * metaMenuRowHeight);
}

std::vector<TNColorTheme> metaMenuColorThemes() {
    return {TNColorTheme::blue,  TNColorTheme::purple, TNColorTheme::green,      TNColorTheme::linear,
            TNColorTheme::black, TNColorTheme::usFlag, TNColorTheme::livesMatter};
}

MetaMenuRowInfo pauseButtonLook(bool paused) {
    return paused ? MetaMenuRowInfo{"Resume", "play_icon"} : MetaMenuRowInfo{"Pause", "pause_icon"};
}

ReminderMoment reminderMoment(const std::string& type,
                              const std::optional<std::map<std::string, std::string>>& data) {
    ReminderMoment moment{type, std::nullopt};
    if (!data) return moment;
    const auto found = data->find("remindAt");
    if (found == data->end()) return moment;
    bool ok = false;
    const double seconds = QString::fromStdString(found->second).trimmed().toDouble(&ok);
    if (ok && std::isfinite(seconds)) moment.remindAt = seconds;
    return moment;
}

int dueReminderCount(const std::vector<ReminderMoment>& moments, double nowSince1970) {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(nowSince1970 * 1000));
    const QDateTime tomorrow = now.addDays(1);
    if (!tomorrow.isValid()) return 0;
    const double limit = static_cast<double>(tomorrow.date().startOfDay().toSecsSinceEpoch());
    return static_cast<int>(std::count_if(moments.begin(), moments.end(), [limit](const ReminderMoment& m) {
        return m.type == "tag:reminder" && m.remindAt && *m.remindAt < limit;
    }));
}

QString reminderRowTitle(int dueCount) {
    const QString title = metaMenuRowInfo(MetaMenuKind::reminder).title;
    return dueCount < 1 ? title : title + " (" + QString::number(dueCount) + ")";
}

QString historyOCRStatusText(const HistoryOCRStatus& s) {
    QString text = QStringLiteral("History OCR Status: ") + (s.isRunning   ? "Running"
                                                             : s.didFinish ? "Finished"
                                                                           : "Paused");
    if (s.endFrameIndex > 0) {
        const double percent =
            static_cast<double>(s.currentFrameIndex) * 100.0 / static_cast<double>(s.endFrameIndex);
        text += " " + QString::number(s.currentFrameIndex) + "/" + QString::number(s.endFrameIndex) + " (" +
                QString::asprintf("%.1f", percent) + "%)";
    }
    if (std::isfinite(s.eta)) {
        const long long minutes = static_cast<long long>(s.eta) / 60;
        text += QString::asprintf(" ETA: %lldh %02lldm", minutes / 60, minutes % 60);
    }
    return text;
}

QString historyOCRSwitchTitle(bool isRunning) {
    return isRunning ? QStringLiteral("Pause History OCR") : QStringLiteral("Start History OCR");
}

QString userDefaultsRowTitle(const std::string& key, const platform::DefaultsValue& value) {
    using Kind = platform::DefaultsValue::Kind;
    QString printed;
    switch (value.kind()) {
        case Kind::array:
            printed = "Array";
            break;
        case Kind::dictionary:
            printed = "Dictionary";
            break;
        case Kind::boolean:
            printed = *value.toBool() ? "true" : "false";
            break;
        case Kind::string:
            printed = QString::fromStdString(*value.toString());
            break;
        default:
            printed = QString::fromStdString(value.json().dump());
            break;
    }
    return QString::fromStdString(key) + ": " + printed;
}

std::string userDefaultsRowKey(const QString& title) {
    for (const QString& piece : title.split(':'))
        if (!piece.isEmpty()) return piece.toStdString();
    return {};
}

}  // namespace tavrinox
