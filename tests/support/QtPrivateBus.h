#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace quorlan::test {

// A session bus of the test's own: a dbus-daemon started for it and ended with it.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        // --nofork keeps the daemon a direct child, so that kill() reaches it; --print-address=1
        // sends the address to standard output, where readLine() picks it up.
        daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        daemon_.start();
        // Giving up here leaves the address empty, which is how running() reports the failure.
        if (!daemon_.waitForStarted(10000) || !daemon_.waitForReadyRead(10000)) return;
        address_ = QString::fromLocal8Bit(daemon_.readLine()).trimmed();
    }
    ~PrivateSessionBus() {
        // Qt keeps connections by name for the whole process, so they would outlast this object if
        // not dropped by name.
        for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool running() const { return !address_.isEmpty(); }
    const QString& address() const { return address_; }

    // A connection of its own to this bus, closed with the bus.
    QDBusConnection connect() {
        // Shared by all buses: asking Qt for a name already in use returns the existing
        // connection, which could belong to another bus.
        static std::atomic<int> count{0};
        const QString name = QStringLiteral("test-bus-%1").arg(++count);
        connections_.push_back(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    QStringList connections_;
};

// One Notify call as the server received it.
struct ReceivedNotify {
    // Notify fills this struct by position, so the fields must keep the order of its parameters.
    QString appName;
    uint replacesId;
    QString icon, summary, body;
    QStringList actions;
    QVariantMap hints;
    int timeout;
};

// A notification server that writes down every Notify and gives ids from `firstId` up; it
// offers actions, and can invoke one as a user's click would. A hung one writes down its
// Notify calls and never answers them.
class RecordingNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit RecordingNotificationServer(QDBusConnection bus, uint firstId = 100, bool hung = false)
        : bus_(std::move(bus)), nextId_(firstId), hung_(hung) {
        registered = bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                         QDBusConnection::ExportAllSlots) &&
                     bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    // Gives up the service's name, as a server that stops does.
    void leave() {
        bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }

    void invoke(uint id, const QString& action) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << action;
        bus_.send(signal);
    }

    bool registered = false;
    std::vector<ReceivedNotify> received;
    int capabilityQuestions = 0;

public slots:
    QStringList GetCapabilities() {
        ++capabilityQuestions;
        return {QStringLiteral("actions"), QStringLiteral("body")};
    }
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout,
                const QDBusMessage& message) {
        received.push_back({appName, replacesId, icon, summary, body, actions, hints, timeout});
        if (hung_) {
            message.setDelayedReply(true);
            return 0;
        }
        return replacesId != 0 ? replacesId : nextId_++;
    }

private:
    QDBusConnection bus_;
    uint nextId_;
    bool hung_;
};

}  // namespace quorlan::test
