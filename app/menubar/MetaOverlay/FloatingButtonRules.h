#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/DefaultsValue.h"
#include "ui/ColorTheme.h"

namespace tavrinox {

// --- The floating window's place. Rectangles are Qt's: y grows downwards.

// The first-run place: 24 from the screen's right edge and 32 above its
// bottom.
QPointF initialOverlayOrigin(const QRectF& screen, const QSizeF& window);

// Where a dropped window ends: each side at least 5 inside the screen's
// frame. A window too large for that keeps its right edge and its top edge
// 5 inside (those bounds win).
QPointF clampedOverlayOrigin(const QRectF& window, const QRectF& screen);

// Where an automatic or menu re-show puts the window: 150 left of the main
// screen's right edge and 100 above its bottom.
QPointF reshownOverlayOrigin(const QRectF& mainScreen, const QSizeF& window);

// A mouse-up after a drag of at least one point along x or y is a drag;
// anything else is a click.
bool endsDrag(bool dragged, const QPointF& start, const QPointF& end);

// --- The capture button's state.

enum class OverlayButtonState { resumed, paused, resuming, pausing, capturing };

bool isPausedState(OverlayButtonState state);

// `recordingPaused` changed to `paused`.
OverlayButtonState afterRecordingPausedChange(OverlayButtonState state, bool paused, bool isAudioRecording);
// `isAudioRecording` changed to `on`.
OverlayButtonState afterAudioRecordingChange(OverlayButtonState state, bool on, bool recordingPaused);
// The appearance changed: a capture animation ends until the next change
// of the call-audio state.
OverlayButtonState afterAppearanceChange(OverlayButtonState state);

// What the button shows for a state and theme.
struct OverlayButtonLook {
    // The logo or pause image; none while an animation shows.
    std::optional<std::string> image;
    bool idleAnimation = false;
    bool captureAnimation = false;
    // The idle animation's pose: 0.5 paused, 0 otherwise.
    double idleProgress = 0;
};
OverlayButtonLook overlayButtonLook(OverlayButtonState state, TNColorTheme theme);

// The task-switcher hint, given the switcher's key combination as written
// for the user (none when unset).
QString taskSwitcherHintText(const std::optional<std::string>& shortcut);

// --- The hover menu.

enum class MetaMenuKind {
    extFunction,
    mnemix,
    tags,
    threads,
    screenshots,
    help,
    settings,
    extensions,
    intro,
    tutorial,
    update,
    reminder,
    capture,
    chat,
    quit,
    extManager,
};

struct MetaMenuRowInfo {
    QString title;
    std::string image;
};
MetaMenuRowInfo metaMenuRowInfo(MetaMenuKind kind);

std::vector<MetaMenuKind> metaMenuMainItems(bool development);
std::vector<MetaMenuKind> metaMenuSettingsItems();

inline constexpr int metaMenuRowHeight = 32;
// The list grows to hold a page's rows and never shrinks.
int metaMenuListHeight(int currentHeight, int rows);

// The colour buttons in their fixed order, each with its theme (no button
// for orange; the red one is `linear`).
std::vector<TNColorTheme> metaMenuColorThemes();

// "Pause"/"pause_icon" while capture runs, "Resume"/"play_icon" when paused.
MetaMenuRowInfo pauseButtonLook(bool paused);

// A tagged moment as the reminder count reads it.
struct ReminderMoment {
    std::string type;
    // "remindAt" as seconds since 1970; none when missing or unreadable.
    std::optional<double> remindAt;
};
// A stored moment as the count reads it: "remindAt" is seconds since 1970
// written as text; a value that reads as no number is none.
ReminderMoment reminderMoment(const std::string& type,
                              const std::optional<std::map<std::string, std::string>>& data);
// Reminders due before the start of tomorrow (local calendar).
int dueReminderCount(const std::vector<ReminderMoment>& moments, double nowSince1970);
// "Show Reminders (N)" from 1 on, else the plain title.
QString reminderRowTitle(int dueCount);

// --- Status menu maintenance rows.

struct HistoryOCRStatus {
    bool isRunning = false;
    bool didFinish = false;
    long long startFrameIndex = 0;
    long long currentFrameIndex = 0;
    long long endFrameIndex = 0;
    double eta = 0;
};
QString historyOCRStatusText(const HistoryOCRStatus& status);
QString historyOCRSwitchTitle(bool isRunning);

// "<key>: true", "<key>: Array" ... for one stored value.
QString userDefaultsRowTitle(const std::string& key, const platform::DefaultsValue& value);
// The key a user-defaults row names: its title up to the first ":".
std::string userDefaultsRowKey(const QString& title);

}  // namespace tavrinox
