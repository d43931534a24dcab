#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>

#include "platform/session/SessionEvents.h"

namespace platform {

// Sleep and wake (PrepareForSleep of the login manager), lock and unlock
// (the session's Lock/Unlock signals and LockedHint) and whether the session
// is the active one (its Active property), from systemd-logind.
//
// `busAddress` is "system" (where logind lives), "session", or a D-Bus
// address; tests point it at a private bus with a mock logind. The session is
// `sessionId`, else $XDG_SESSION_ID, else the one logind gives for this
// process. Without a bus there are no events and the snapshot is empty;
// without a session only sleep and wake are reported. Signals are taken only
// from the owner of the name org.freedesktop.login1. Create and use it on
// the main thread.
class LogindWatcher : public QObject, public SessionEventSource {
    Q_OBJECT
public:
    explicit LogindWatcher(std::string busAddress = "system",
                           std::optional<std::string> sessionId = std::nullopt, QObject* parent = nullptr);
    ~LogindWatcher() override;

    bool isConnected() const;

    void setHandler(Handler handler) override;
    SessionSnapshot snapshot() override;

private slots:
    void prepareForSleep(bool start);
    void lockSignal();
    void unlockSignal();
    void sessionPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                  const QStringList& invalidated);

private:
    void setLocked(bool locked, const std::string& description);
    void setActive(bool active, const std::string& description);
    void emitEvent(SessionEventKind kind, const std::string& description);

    struct Bus;
    std::unique_ptr<Bus> bus_;
    QString sessionPath_;
    Handler handler_;
    std::optional<bool> locked_;
    std::optional<bool> active_;
};

// The screensaver's ActiveChanged signal and GetActive, on the session bus,
// from org.freedesktop.ScreenSaver (KDE, xfce4-screensaver, ...) and from
// org.gnome.ScreenSaver. `busAddress` as for LogindWatcher, "session" by
// default. Create and use it on the main thread.
class ScreenSaverWatcher : public QObject, public SessionEventSource {
    Q_OBJECT
public:
    explicit ScreenSaverWatcher(std::string busAddress = "session", QObject* parent = nullptr);
    ~ScreenSaverWatcher() override;

    bool isConnected() const;
    void setHandler(Handler handler) override;
    SessionSnapshot snapshot() override;

private slots:
    void freedesktopActiveChanged(bool active);
    void gnomeActiveChanged(bool active);

private:
    void setActive(bool active, const std::string& description);

    struct Bus;
    std::unique_ptr<Bus> bus_;
    Handler handler_;
    std::optional<bool> active_;
};

}  // namespace platform
