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
// back the next about the same site, which then goes with that id. The server's
// "default" action on one of this program's notifications is handed to `activated`.
// The first failure (no bus, no server, no answer) goes to `report`, standard error when
// empty, and no other; notifications are still tried, in case a server comes.
class DBusNotificationSender : public QObject, public NotificationSender {
    Q_OBJECT
public:
    // The site a clicked notification is about; none for a storm summary.
    using Activated = std::function<void(const std::optional<SiteKey>& site)>;
    using Report = std::function<void(const std::string& line)>;

    DBusNotificationSender(QDBusConnection bus, Activated activated, Report report = {});

    void send(const DesktopNotification& notification) override;

    // Whether the server has said which capabilities it has (actions among them).
    bool capabilitiesKnown() const { return capabilitiesKnown_; }

private slots:
    void onActionInvoked(uint id, const QString& action);

private:
    using Key = std::optional<SiteKey>;
    struct Slot {
        std::uint32_t id = 0;  // the server's id of the shown notification; 0 for none
        bool onItsWay = false;
        std::optional<DesktopNotification> next;  // held back until the id is known
    };

    void askCapabilities();
    void dispatch(const DesktopNotification& notification);
    void answered(const Key& key, const QDBusPendingCall& call);
    void fail(const QString& why);

    QDBusConnection bus_;
    Activated activated_;
    Report report_;
    std::map<Key, Slot> slots_;
    std::map<std::uint32_t, Key> owners_;  // ids this program was given
    bool capabilitiesKnown_ = false;
    bool actionsOffered_ = false;
    bool markupBody_ = false;
    bool reported_ = false;
};

}  // namespace quorlan
