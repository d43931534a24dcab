#include "platform/atspi/AtspiBus.h"

#include <atspi/atspi.h>

#include <QAbstractEventDispatcher>
#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include "platform/x11/XConnection.h"

namespace platform::ax {

Q_LOGGING_CATEGORY(lcAtspi, "PilvarPlatform.Accessibility")

namespace {

// A private D-Bus connection that is closed when it goes out of scope.
class ScopedConnection {
public:
    explicit ScopedConnection(const QString& address)
        : name_(QStringLiteral("pilvar-a11y-probe-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
          connection_(QDBusConnection::connectToBus(address, name_)) {}
    ~ScopedConnection() { QDBusConnection::disconnectFromBus(name_); }
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;
    QDBusConnection& get() { return connection_; }

private:
    QString name_;
    QDBusConnection connection_;
};

int atspiTimeoutMs = 1000;

}  // namespace

std::optional<QString> accessibilityBusAddress(const QString& sessionBusAddress, int timeoutMs) {
    const QString fromEnv = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (!fromEnv.isEmpty()) return fromEnv;
    // Set by the bus launcher of the desktop the display belongs to, which
    // a process with a session bus of its own (started through sudo) still
    // reaches.
    if (const auto fromRoot = rootWindowText("AT_SPI_BUS"); fromRoot && !fromRoot->empty())
        return QString::fromStdString(*fromRoot);
    const QString session =
        sessionBusAddress.isEmpty() ? qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS") : sessionBusAddress;
    if (session.isEmpty()) return std::nullopt;
    ScopedConnection bus(session);
    if (!bus.get().isConnected()) return std::nullopt;
    auto call =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = bus.get().call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const QString address = reply.arguments().first().toString();
    if (address.isEmpty()) return std::nullopt;
    return address;
}

bool isAccessibilityBusReachable(const QString& sessionBusAddress, int timeoutMs) {
    const auto address = accessibilityBusAddress(sessionBusAddress, timeoutMs);
    if (!address) return false;
    ScopedConnection a11y(*address);
    return a11y.get().isConnected();
}

void setAtspiTimeout(int milliseconds) {
    atspiTimeoutMs = milliseconds;
    atspi_set_timeout(milliseconds, milliseconds);
}

int atspiTimeout() {
    return atspiTimeoutMs;
}

bool ensureAtspi() {
    static bool initialised = false;
    if (initialised) return true;
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return false;
    // A missing bus is looked for again at most every 5 s.
    static qint64 lastMiss = 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (lastMiss != 0 && now - lastMiss < 5000) return false;
    if (!isAccessibilityBusReachable()) {
        lastMiss = now;
        return false;
    }
    const int rc = atspi_init();
    if (rc < 0) {
        qCWarning(lcAtspi) << "atspi_init failed" << rc;
        return false;
    }
    atspi_set_timeout(atspiTimeoutMs, atspiTimeoutMs);
    // libatspi's connection lives on GLib's default context. Qt's GLib
    // dispatcher runs that context on the main thread; any other
    // dispatcher needs a pump.
    auto* dispatcher = QAbstractEventDispatcher::instance(app->thread());
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) {
        auto* pump = new QTimer(app);  // owned by the application
        pump->setInterval(10);
        QObject::connect(pump, &QTimer::timeout, [] {
            for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
            }
        });
        pump->start();
    }
    initialised = true;
    return true;
}

}  // namespace platform::ax
