#pragma once

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "alerts/NotificationSender.h"

class QDBusPendingCall;

namespace quorlan {

// Desktop notifications over D-Bus (org.freedesktop.Notifications). Every call is
// asynchronous: nothing here waits for the notification server. A site's notification
// replaces its previous one by the id the server gave it; one still on its way holds
// back the next about the same site, which then goes with that id. An update (a trace's
// path) whose id never came, within the call's timeout, is dropped rather than shown as a
// second notification. Ids belong to the server that gave them: when the service changes
// hands on the bus (NameOwnerChanged) they are forgotten. The server's "default" action
// on one of this program's notifications is handed to `activated`.
// The first failure (no bus, no server, no answer) goes to `report`, standard error when
// empty, and no other, and so does the first dropped update; notifications are still
// tried, in case a server comes.
class DBusNotificationSender : public QObject, public NotificationSender {
    Q_OBJECT
public:
    // The site a clicked notification is about; none for a storm summary.
    using Activated = std::function<void(const std::optional<SiteKey>& site)>;
    using Report = std::function<void(const std::string& line)>;

    // A hung server answers nothing; a call is given up after `callTimeoutMs`.
    DBusNotificationSender(QDBusConnection bus, Activated activated, Report report = {},
                           int callTimeoutMs = 10000);

    void send(const DesktopNotification& notification) override;

    // Whether the server has said which capabilities it has (actions among them).
    bool capabilitiesKnown() const { return capabilitiesKnown_; }

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onOwnerChanged();

private:
    using Key = std::optional<SiteKey>;
    struct Slot {
        std::uint32_t id = 0;  // the server's id of the shown notification; 0 for none
        bool onItsWay = false;
        std::optional<DesktopNotification> next;  // held back until the id is known
        QString noId = QStringLiteral("no notification of it was shown");  // why id is 0
    };

    void askCapabilities();
    void dispatch(const DesktopNotification& notification);
    void answered(const Key& key, std::uint64_t owner, const QDBusPendingCall& call);
    void fail(const QString& why);
    void dropUpdate(const QString& why);

    QDBusConnection bus_;
    Activated activated_;
    Report report_;
    std::map<Key, Slot> slots_;
    std::map<std::uint32_t, Key> owners_;  // ids this program was given
    int callTimeoutMs_;
    std::uint64_t serverOwner_ = 0;  // counts the service's owners: an id is its owner's
    bool capabilitiesKnown_ = false;
    bool actionsOffered_ = false;
    bool markupBody_ = false;
    bool reported_ = false;
    bool dropReported_ = false;
};

}  // namespace quorlan
