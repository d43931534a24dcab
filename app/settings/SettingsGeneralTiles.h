#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "SettingsModel.h"
#include "SettingsPermissionsMonitor.h"
#include "framekit/FrameReaderResult.h"

class QAbstractButton;
class QLabel;

namespace tavrinox {

// Where the general tiles take their figures. A member left empty is a
// source this process does not have: its figure stays "Calculating…".
struct SettingsGeneralSources {
    // The recording ranges of the frame reader's current result, handed
    // back on the main thread.
    std::function<void(std::function<void(std::vector<mnemix::FrameReaderResult::MnemixRange>)>)> getRanges;
    // The data folder's size (0: unknown), whether it was ever measured,
    // and the measurement.
    std::function<std::uint64_t()> dataFolderSize;
    std::function<bool()> dataFolderMeasured;
    std::function<void()> updateDataFolderSize;
    // Calls back on each new measurement while `context` lives.
    std::function<QMetaObject::Connection(QObject* context, std::function<void()>)> onDataFolderChanged;
    // How many browsers have a connected extension, and its changes.
    std::function<int()> connectedBrowsers;
    std::function<QMetaObject::Connection(QObject* context, std::function<void()>)> onBrowsersChanged;
    // The counted browser checks, while the tiles show.
    std::function<void(bool run)> browserChecks;
    // The build's description for the info bar and the account's e-mail.
    std::function<QString()> buildDescription;
    std::function<std::optional<QString>()> userEmail;
    std::function<void()> checkForUpdates;
    // Whether the account service can sign out at all (the desktop's own
    // account cannot), and the sign-out, which tells why it failed.
    std::function<bool()> canLogout;
    std::function<void(std::function<void(QString why)> failed)> logout;
};

// "Calculating…": a figure not worked out yet.
QString calculatingText();
// A recorded time in whole minutes under an hour, else whole hours:
// "1 minute", "9 minutes", "2 hours".
QString recordedTimeText(std::int64_t seconds);

// "Calculating…" while negative, else the byte count in the file style.
QString settingsBytesText(std::int64_t bytes);

// How often tiles on screen work their figures out again: the recording
// and the data folder grow while the window stays open.
inline constexpr int liveFiguresInterval = 10'000;
// Runs `again` every `intervalMs` while `owner` lives.
void repeatWhileAlive(QObject* owner, int intervalMs, std::function<void()> again);

// Sets `seconds` to those of all recorded ranges (frame times at 1/600 s,
// truncated) and `days` to the local calendar days on which a range starts
// or ends. Whether either changed.
bool takeRecordingTotals(const std::vector<mnemix::FrameReaderResult::MnemixRange>& ranges,
                         std::int64_t& seconds, int& days);

// The figures of the general page's tiles; negative: not worked out yet.
class SettingsGeneralTilesContent : public SettingsContent {
    Q_OBJECT
public:
    // `permissions` is the window's monitor, which the tiles count from
    // and keep polling while they show; none: nothing is granted.
    SettingsGeneralTilesContent(SettingsGroup* group, SettingsGeneralSources sources,
                                SettingsPermissionsMonitor* permissions = nullptr);

    std::int64_t totalSecs() const { return totalSecs_; }
    std::int64_t totalStorage() const { return totalStorage_; }
    int totalDays() const { return totalDays_; }
    int connectedBrowsers() const { return connectedBrowsers_; }
    const SettingsGeneralSources& sources() const { return sources_; }
    SettingsPermissionsMonitor* permissions() const { return permissions_; }

    void refreshTotalStorage();
    // The recorded time again, from the reader brought up to date.
    void recomputeRecordingTotals();
    // Takes the ranges: the seconds, and the days only when they changed.
    void takeRanges(const std::vector<mnemix::FrameReaderResult::MnemixRange>& ranges);

    QString totalStorageText() const;
    QString totalDaysText() const;
    // What "Time Recorded" shows: the recorded time and its days, "9 minutes
    // (1 Day)".
    QString timeRecordedText() const;
    static QString daysText(int days);

signals:
    void figuresChanged();

private:
    QPointer<QObject> generalGroup_;
    SettingsGeneralSources sources_;
    std::int64_t totalSecs_ = -1;
    std::int64_t totalStorage_ = -1;
    int totalDays_ = -1;
    int connectedBrowsers_ = 0;
    QPointer<SettingsPermissionsMonitor> permissions_;
};

class SettingsGeneralInfoContent : public SettingsContent {
    Q_OBJECT
public:
    SettingsGeneralInfoContent(SettingsGroup* group, SettingsGeneralSources sources)
        : SettingsContent(ContentType::generalInfo), generalGroup_(group), sources_(std::move(sources)) {}
    const SettingsGeneralSources& sources() const { return sources_; }

private:
    QPointer<QObject> generalGroup_;
    SettingsGeneralSources sources_;
};

// Chooses the open window's group; nothing without a window.
using SettingsGroupSelector = std::function<void(SettingsGroup::ID)>;

// "Recordings" and "Perminssions\n& Extensions" side by side; a click
// switches the window to the capture or the permissions group.
class SettingsGeneralTilesView : public QWidget {
    Q_OBJECT
public:
    SettingsGeneralTilesView(SettingsGeneralTilesContent& content, QWidget* parent = nullptr);
    ~SettingsGeneralTilesView() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void stopChecks();
    QPointer<SettingsGeneralTilesContent> content_;
    QWidget* recordings_;
    QWidget* extensions_;
    QLabel* daysValue_;
    QLabel* storageValue_;
    QLabel* browsersValue_;
    QLabel* permissionsValue_;
    QWidget* permissionsDot_;
    bool browsersStarted_ = false;
    bool permissionsStarted_ = false;
};

// The build, its copy button, the update check and the signed-in user.
class SettingsGeneralInfoView : public QWidget {
    Q_OBJECT
public:
    SettingsGeneralInfoView(SettingsGeneralInfoContent& content, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractButton* copy_;
    QLabel* logoutError_ = nullptr;
};

}  // namespace tavrinox
