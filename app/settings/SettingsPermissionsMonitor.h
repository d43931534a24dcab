#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "SettingsModel.h"
#include "monitor/Permissions.h"

namespace tavrinox {

using SettingsAllowance = mnemix::Permissions::Allowance;

struct SettingsPermissionFlags {
    bool accessibilityAllowed = false;
    bool locationAllowed = false;
    bool notificationAllowed = false;
    bool screenRecordingAllowed = false;
    SettingsAllowance automationAllowed = SettingsAllowance::none;
    // Shown elsewhere; not part of the count.
    bool microphoneAllowed = false;
    // Of five: automation counts when it is not none.
    int count() const;
    // The five by name, granted first: what the count is made of.
    QString summary() const;
};

// The six permission states one settings window shows, mirrored from a
// checker of its own: absent values are ignored and repeats dropped. The
// checker polls while at least one view that shows the states is on
// screen: each view holds one start, so the first of two to leave does not
// stop it for the other. Main thread only.
class SettingsPermissionsMonitor : public QObject {
    Q_OBJECT
public:
    using Allowance = mnemix::Permissions::Allowance;
    using Permission = SettingsPermissionItem::Permission;

    // `setRecorderWarning` raises or clears the status item's recorder
    // warning (which redraws only when it changed); empty: no status item.
    explicit SettingsPermissionsMonitor(std::function<void(bool show)> setRecorderWarning = {},
                                        std::shared_ptr<mnemix::PermissionBackend> backend = {},
                                        QObject* parent = nullptr);
    ~SettingsPermissionsMonitor() override;

    bool screenRecordingAllowed() const { return screenRecordingAllowed_; }
    SettingsPermissionFlags flags() const;

    void start();
    void stop();
    bool isPolling() const;

    // What a row shows: a status (with the granted image or not) or the
    // "Request" button.
    struct Status {
        QString title;
        bool showImage = false;
        bool isRequest = false;
        bool operator==(const Status&) const = default;
    };
    Status status(Permission type) const;
    // Asks the checker, opening the settings where the desktop has them.
    void request(Permission type);
    // What the user does on this desktop when a request could not grant it
    // (nothing here opens a permissions page).
    static QString remedy(Permission type);

signals:
    // A shown value changed.
    void changed();

private:
    template <class T>
    void mirror(std::optional<T>& last, const std::optional<T>& value, T& field);

    std::function<void(bool)> setRecorderWarning_;
    std::unique_ptr<mnemix::PermissionStateMonitor> checker_;
    bool accessibilityAllowed_ = false;
    bool locationAllowed_ = false;
    bool screenRecordingAllowed_ = false;
    Allowance automationAllowed_ = Allowance::none;
    bool notificationAllowed_ = false;
    bool microphoneAllowed_ = false;
    std::optional<bool> lastAccessibility_, lastLocation_, lastScreenRecording_, lastNotification_,
        lastMicrophone_;
    std::optional<Allowance> lastAutomation_;
    int starts_ = 0;
};

}  // namespace tavrinox
