/*
 * Runs a small state machine per site over asynchronous Notify calls. send() either dispatches or
 * parks a notification; answered() stores the id the server gave and dispatches what was parked,
 * so a site has at most one call under way. slots_ leads from site to id and owners_ back from id
 * to site for clicks, and the two must change together. Each call carries the value serverOwner_
 * had when it was made, which tells a late answer from one that still counts.
 */
#include "ui/DBusNotificationSender.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

#include <iostream>

#include "ui/DisplayText.h"

namespace quorlan {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = kService;
constexpr uchar kUrgencyNormal = 1;
constexpr uchar kUrgencyCritical = 2;

QDBusMessage notifyMessage(const DesktopNotification& n, std::uint32_t replacesId, bool withActions,
                           bool markupBody) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Actions go as a flat list of key and label pairs: "default" is the key that comes back in
    // ActionInvoked, "Open" its label.
    const QStringList actions =
        withActions ? QStringList{QStringLiteral("default"), QStringLiteral("Open")} : QStringList{};
    // The urgency hint is specified as a byte, hence the uchar; a plain int would go out as an
    // int32.
    const QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue<uchar>(n.critical ? kUrgencyCritical : kUrgencyNormal)},
        {QStringLiteral("desktop-entry"), QStringLiteral("quorlan")},
    };
    // A location with "<" or "&" in it is text, not markup.
    const QString body = toDisplayText(n.body);
    // replaces_id goes on the wire as uint32: an int would be an int32 the server may refuse.
    m.setArguments({QStringLiteral("Quorlan"), QVariant::fromValue<uint>(replacesId), QStringLiteral("quorlan"),
                    toDisplayText(n.summary), markupBody ? body.toHtmlEscaped() : body, actions, hints,
                    int(-1)});
    return m;
}

}  // namespace

DBusNotificationSender::DBusNotificationSender(QDBusConnection bus, Activated activated, Report report,
                                               int callTimeoutMs)
    : bus_(std::move(bus)), activated_(std::move(activated)), report_(std::move(report)), callTimeoutMs_(callTimeoutMs) {
    if (!report_) report_ = [](const std::string& line) { std::cerr << line << std::endl; };
    // With no bus there is nothing to subscribe to. It is not reported here but by the first
    // send().
    if (!bus_.isConnected()) return;
    // The signal goes to every client of the server: the ids tell which are this program's.
    bus_.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    auto* watcher = new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &DBusNotificationSender::onOwnerChanged);
    askCapabilities();
}

// A restarted server never gave the ids we hold: replacing by them would replace nothing,
// or another program's notification.
void DBusNotificationSender::onOwnerChanged() {
    // Answers to calls made before this no longer match in answered(). A call stamped 0 whose
    // answer, say id 7, arrives when the count is 1 leaves no id behind.
    ++serverOwner_;
    // onItsWay and next stay untouched: a call under way still ends, by answer, error or timeout,
    // and answered() then sends what is parked.
    for (auto& [key, slot] : slots_) {
        slot.id = 0;
        slot.noId = QStringLiteral("the notification server was restarted");
    }
    owners_.clear();
    capabilitiesKnown_ = false;
    askCapabilities();
}

void DBusNotificationSender::askCapabilities() {
    const QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                          QStringLiteral("GetCapabilities"));
    const QDBusPendingCall call = bus_.asyncCall(m, callTimeoutMs_);
    // Without a bus the call has already finished, and a watcher would never hear of it.
    if (call.isFinished()) return;
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        // Deleted later, not at once, since this runs inside the watcher's own signal.
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        // A server that is not there yet is asked again once a notification gets through.
        if (reply.isError()) return;
        // Until the first such reply both flags are false, so notifications go out without actions
        // and with an unescaped plain body.
        capabilitiesKnown_ = true;
        actionsOffered_ = reply.value().contains(QStringLiteral("actions"));
        markupBody_ = reply.value().contains(QStringLiteral("body-markup"));
    });
}

void DBusNotificationSender::send(const DesktopNotification& notification) {
    if (!bus_.isConnected()) {
        fail(QStringLiteral("no session bus (") + bus_.lastError().message() + QStringLiteral(")"));
        return;
    }
    // Notifications without a site share one slot, under the empty key, and so replace each other.
    Slot& slot = slots_[notification.site];
    if (slot.onItsWay) {
        // Held behind a change, an update carries that change too: it is then no mere update.
        const bool update = notification.update && (!slot.next || slot.next->update);
        // Only the newest is kept: of three sent during one call, the second is never shown and
        // the third goes out after the answer.
        slot.next = notification;
        slot.next->update = update;
        return;
    }
    dispatch(notification);
}

void DBusNotificationSender::dispatch(const DesktopNotification& notification) {
    const Key key = notification.site;
    Slot& slot = slots_[key];
    // An id of 0 would make the server show a new notification, so an update with nothing to
    // replace stops here.
    if (notification.update && slot.id == 0) {
        dropUpdate(slot.noId);
        return;
    }
    slot.onItsWay = true;
    const std::uint64_t owner = serverOwner_;
    const QDBusPendingCall call =
        bus_.asyncCall(notifyMessage(notification, slot.id, actionsOffered_, markupBody_), callTimeoutMs_);
    // A call that is finished already would never trigger a watcher, and the slot would stay
    // marked as under way for good.
    if (call.isFinished()) {
        answered(key, owner, call);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key, owner](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        answered(key, owner, *w);
    });
}

void DBusNotificationSender::answered(const Key& key, std::uint64_t owner, const QDBusPendingCall& call) {
    Slot& slot = slots_[key];
    slot.onItsWay = false;
    const QDBusPendingReply<uint> reply = call;
    if (reply.isError()) {
        const QString why = reply.error().name() + QStringLiteral(": ") + reply.error().message();
        // With an id already held, a failed replacement changes nothing: the earlier notification
        // may still be on screen, and the next one can replace it.
        if (slot.id == 0) slot.noId = why;
        fail(why);
    } else if (owner == serverOwner_) {
        // The server may answer with another id than the one to be replaced. If 7 was sent and 9
        // comes back, 7 is forgotten, so a click on it is no longer taken for this site.
        if (slot.id != 0 && slot.id != reply.value()) owners_.erase(slot.id);
        slot.id = reply.value();
        owners_[slot.id] = key;
        if (!capabilitiesKnown_) askCapabilities();
    }
    if (slot.next) {
        const DesktopNotification next = std::move(*slot.next);
        // Emptied before dispatch(), which can come straight back into answered() for this slot
        // and would otherwise find the same notification again.
        slot.next.reset();
        dispatch(next);
    }
}

void DBusNotificationSender::onActionInvoked(uint id, const QString& action) {
    if (action != QStringLiteral("default")) return;
    const auto it = owners_.find(id);
    // Ids not given to this program, or forgotten since, are ignored.
    if (it == owners_.end()) return;
    if (activated_) activated_(it->second);
}

void DBusNotificationSender::dropUpdate(const QString& why) {
    // Has a flag of its own, so a failure reported by fail() does not hide the first dropped
    // update, nor the other way round.
    if (dropReported_) return;
    dropReported_ = true;
    report_("Quorlan: a notification's update was not shown: the server gave no id for the notification it "
            "updates (" +
            why.toStdString() + ")");
}

void DBusNotificationSender::fail(const QString& why) {
    // Never reset, so a server that stays away yields one line, not one per notification.
    if (reported_) return;
    reported_ = true;
    report_("Quorlan: desktop notifications cannot be shown: " + why.toStdString());
}

}  // namespace quorlan
