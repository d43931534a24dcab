#include "platform/session/SessionWatchers.h"

#include <fmt/format.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QUuid>
#include <atomic>
#include <cstdlib>

namespace platform {

namespace {

Q_LOGGING_CATEGORY(sessionLog, "PilvarPlatform.Session")

constexpr char login1Service[] = "org.freedesktop.login1";
constexpr char login1Path[] = "/org/freedesktop/login1";
constexpr char managerInterface[] = "org.freedesktop.login1.Manager";
constexpr char sessionInterface[] = "org.freedesktop.login1.Session";
constexpr char propertiesInterface[] = "org.freedesktop.DBus.Properties";
// Blocking calls happen at start and for snapshots only; a hung service must
// not hold the main thread for D-Bus's default 25 s.
constexpr int callTimeoutMs = 2000;

// A connection to the named bus, or to an address of our own that is
// closed again with the owner.
struct BusConnection {
    QDBusConnection connection{QString()};
    QString privateName;

    explicit BusConnection(const std::string& address) {
        if (address == "system") {
            connection = QDBusConnection::systemBus();
        } else if (address == "session") {
            connection = QDBusConnection::sessionBus();
        } else {
            privateName = QStringLiteral("pilvar-session-") + QUuid::createUuid().toString(QUuid::Id128);
            connection = QDBusConnection::connectToBus(QString::fromStdString(address), privateName);
        }
    }
    ~BusConnection() {
        if (!privateName.isEmpty()) QDBusConnection::disconnectFromBus(privateName);
    }
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    std::optional<QVariant> property(const QString& service, const QString& path,
                                     const QString& interfaceName, const QString& name) const {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, propertiesInterface, "Get");
        call << interfaceName << name;
        QDBusReply<QDBusVariant> reply = connection.call(call, QDBus::Block, callTimeoutMs);
        if (!reply.isValid()) return std::nullopt;
        return reply.value().variant();
    }
};

std::optional<bool> boolValue(const std::optional<QVariant>& value) {
    if (!value || value->typeId() != QMetaType::Bool) return std::nullopt;
    return value->toBool();
}

}  // namespace

struct LogindWatcher::Bus : BusConnection {
    using BusConnection::BusConnection;
};

LogindWatcher::LogindWatcher(std::string busAddress, std::optional<std::string> sessionId, QObject* parent)
    : QObject(parent), bus_(std::make_unique<Bus>(busAddress)) {
    QDBusConnection& bus = bus_->connection;
    if (!bus.isConnected()) {
        qCInfo(sessionLog) << "no D-Bus connection for logind on" << QString::fromStdString(busAddress);
        return;
    }
    bus.connect(login1Service, login1Path, managerInterface, "PrepareForSleep", this,
                SLOT(prepareForSleep(bool)));

    if (!sessionId) {
        if (const char* env = std::getenv("XDG_SESSION_ID"); env && *env) sessionId = std::string(env);
    }
    QDBusMessage call;
    if (sessionId) {
        call = QDBusMessage::createMethodCall(login1Service, login1Path, managerInterface, "GetSession");
        call << QString::fromStdString(*sessionId);
    } else {
        call = QDBusMessage::createMethodCall(login1Service, login1Path, managerInterface, "GetSessionByPID");
        call << static_cast<quint32>(::getpid());
    }
    QDBusReply<QDBusObjectPath> reply = bus.call(call, QDBus::Block, callTimeoutMs);
    if (!reply.isValid()) {
        qCInfo(sessionLog) << "no logind session:" << reply.error().message();
        return;
    }
    sessionPath_ = reply.value().path();
    bus.connect(login1Service, sessionPath_, sessionInterface, "Lock", this, SLOT(lockSignal()));
    bus.connect(login1Service, sessionPath_, sessionInterface, "Unlock", this, SLOT(unlockSignal()));
    bus.connect(login1Service, sessionPath_, propertiesInterface, "PropertiesChanged", this,
                SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    const SessionSnapshot now = snapshot();
    locked_ = now.locked;
    active_ = now.sessionActive;
}

LogindWatcher::~LogindWatcher() = default;

bool LogindWatcher::isConnected() const {
    return bus_->connection.isConnected();
}

void LogindWatcher::setHandler(Handler handler) {
    handler_ = std::move(handler);
}

SessionSnapshot LogindWatcher::snapshot() {
    SessionSnapshot snapshot;
    if (!isConnected() || sessionPath_.isEmpty()) return snapshot;
    snapshot.locked = boolValue(bus_->property(login1Service, sessionPath_, sessionInterface, "LockedHint"));
    snapshot.sessionActive =
        boolValue(bus_->property(login1Service, sessionPath_, sessionInterface, "Active"));
    return snapshot;
}

void LogindWatcher::emitEvent(SessionEventKind kind, const std::string& description) {
    if (handler_) handler_({kind, description});
}

void LogindWatcher::prepareForSleep(bool start) {
    const std::string description =
        fmt::format("{}.PrepareForSleep {}", managerInterface, start ? "true" : "false");
    // The displays go dark with the machine and come back with it.
    if (start) {
        emitEvent(SessionEventKind::willSleep, description);
        emitEvent(SessionEventKind::screensDidSleep, description);
    } else {
        emitEvent(SessionEventKind::didWake, description);
        emitEvent(SessionEventKind::screensDidWake, description);
    }
}

void LogindWatcher::setLocked(bool locked, const std::string& description) {
    if (locked_ == locked) return;
    locked_ = locked;
    emitEvent(locked ? SessionEventKind::screenLocked : SessionEventKind::screenUnlocked, description);
}

void LogindWatcher::setActive(bool active, const std::string& description) {
    if (active_ == active) return;
    active_ = active;
    emitEvent(active ? SessionEventKind::sessionBecameActive : SessionEventKind::sessionResignedActive,
              description);
}

void LogindWatcher::lockSignal() {
    setLocked(true, fmt::format("{}.Lock {}", sessionInterface, sessionPath_.toStdString()));
}

void LogindWatcher::unlockSignal() {
    setLocked(false, fmt::format("{}.Unlock {}", sessionInterface, sessionPath_.toStdString()));
}

void LogindWatcher::sessionPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                             const QStringList& invalidated) {
    if (interfaceName != sessionInterface) return;
    auto value = [&](const char* name) -> std::optional<bool> {
        if (auto it = changed.find(name); it != changed.end()) return boolValue(it.value());
        // Properties that only say they changed are read again.
        if (invalidated.contains(name))
            return boolValue(bus_->property(login1Service, sessionPath_, sessionInterface, name));
        return std::nullopt;
    };
    const std::string prefix = fmt::format("{} ", sessionInterface);
    if (auto locked = value("LockedHint"))
        setLocked(*locked, prefix + "LockedHint=" + (*locked ? "true" : "false"));
    if (auto active = value("Active")) setActive(*active, prefix + "Active=" + (*active ? "true" : "false"));
}

// ---------------------------------------------------------------------------

namespace {
constexpr char freedesktopService[] = "org.freedesktop.ScreenSaver";
constexpr char freedesktopPath[] = "/org/freedesktop/ScreenSaver";
constexpr char gnomeService[] = "org.gnome.ScreenSaver";
constexpr char gnomePath[] = "/org/gnome/ScreenSaver";
}  // namespace

struct ScreenSaverWatcher::Bus : BusConnection {
    using BusConnection::BusConnection;
};

ScreenSaverWatcher::ScreenSaverWatcher(std::string busAddress, QObject* parent)
    : QObject(parent), bus_(std::make_unique<Bus>(busAddress)) {
    QDBusConnection& bus = bus_->connection;
    if (!bus.isConnected()) {
        qCInfo(sessionLog) << "no D-Bus connection for the screensaver on"
                           << QString::fromStdString(busAddress);
        return;
    }
    bus.connect(freedesktopService, freedesktopPath, freedesktopService, "ActiveChanged", this,
                SLOT(freedesktopActiveChanged(bool)));
    bus.connect(freedesktopService, "/ScreenSaver", freedesktopService, "ActiveChanged", this,
                SLOT(freedesktopActiveChanged(bool)));
    bus.connect(gnomeService, gnomePath, gnomeService, "ActiveChanged", this, SLOT(gnomeActiveChanged(bool)));
    active_ = snapshot().screenSaverActive;
}

ScreenSaverWatcher::~ScreenSaverWatcher() = default;

bool ScreenSaverWatcher::isConnected() const {
    return bus_->connection.isConnected();
}

void ScreenSaverWatcher::setHandler(Handler handler) {
    handler_ = std::move(handler);
}

SessionSnapshot ScreenSaverWatcher::snapshot() {
    SessionSnapshot snapshot;
    if (!isConnected()) return snapshot;
    const std::pair<const char*, const char*> services[] = {{gnomeService, gnomePath},
                                                            {freedesktopService, freedesktopPath}};
    for (const auto& [service, path] : services) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, "GetActive");
        QDBusReply<bool> reply = bus_->connection.call(call, QDBus::Block, callTimeoutMs);
        if (!reply.isValid()) continue;
        // Any screensaver that runs counts.
        snapshot.screenSaverActive = snapshot.screenSaverActive.value_or(false) || reply.value();
    }
    return snapshot;
}

void ScreenSaverWatcher::setActive(bool active, const std::string& description) {
    if (active_ == active) return;
    active_ = active;
    if (handler_)
        handler_({active ? SessionEventKind::screenSaverStarted : SessionEventKind::screenSaverStopped,
                  description});
}

void ScreenSaverWatcher::freedesktopActiveChanged(bool active) {
    setActive(active, fmt::format("{}.ActiveChanged {}", freedesktopService, active ? "true" : "false"));
}

void ScreenSaverWatcher::gnomeActiveChanged(bool active) {
    setActive(active, fmt::format("{}.ActiveChanged {}", gnomeService, active ? "true" : "false"));
}

}  // namespace platform
