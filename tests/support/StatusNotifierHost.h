#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QThread>
#include <mutex>

#include "EventLoop.h"

namespace testsupport {

// The desktop's StatusNotifierWatcher with a host, as a panel serves it:
// Qt puts a tray icon on that protocol when the watcher is on the session
// bus as the icon is made. On a connection and a thread of its own, so an
// app's blocking questions to it are answered.
class StatusNotifierWatcher : public QDBusVirtualObject {
public:
    QStringList items() {
        std::lock_guard lock(mutex_);
        return items_;
    }
    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" "
            "direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" "
            "direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
            "</interface>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        if (member == "Introspect") {
            connection.send(message.createReply("<node>" + introspect(message.path()) + "</node>"));
            return true;
        }
        if (message.interface() == "org.freedesktop.DBus.Properties" && member == "Get") {
            const QString name = message.arguments().value(1).toString();
            QVariant value;
            if (name == "IsStatusNotifierHostRegistered") value = true;
            if (name == "ProtocolVersion") value = 0;
            if (name == "RegisteredStatusNotifierItems") value = items();
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            return true;
        }
        if (member == "RegisterStatusNotifierItem") {
            QString service = message.arguments().value(0).toString();
            if (!service.startsWith(':') && !service.startsWith("org.")) service = message.service();
            {
                std::lock_guard lock(mutex_);
                items_ << service;
            }
            connection.send(message.createReply());
            return true;
        }
        if (member == "RegisterStatusNotifierHost") {
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    std::mutex mutex_;
    QStringList items_;
};

struct StatusNotifierWatcherService {
    QThread thread;
    StatusNotifierWatcher watcher;
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "test-watcher");

    bool start() {
        thread.start();
        watcher.moveToThread(&thread);
        return connection.registerVirtualObject("/StatusNotifierWatcher", &watcher) &&
               connection.registerService("org.kde.StatusNotifierWatcher");
    }
    ~StatusNotifierWatcherService() {
        connection.unregisterService("org.kde.StatusNotifierWatcher");
        connection.unregisterObject("/StatusNotifierWatcher");
        thread.quit();
        thread.wait();
        QDBusConnection::disconnectFromBus("test-watcher");
    }
};

// Calls a registered item as a host does, without blocking the thread its
// object answers on.
inline QDBusMessage callStatusNotifierItem(const QString& service, const QString& interface,
                                           const QString& member, const QList<QVariant>& arguments) {
    auto call = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", interface, member);
    call.setArguments(arguments);
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
    spinUntil([&] { return pending.isFinished(); }, hangGuard);
    return pending.reply();
}

}  // namespace testsupport
