#pragma once

#include <functional>
#include <map>
#include <string>

#include "alerts/BehindText.h"
#include "alerts/ChangeStorms.h"
#include "alerts/NotificationSender.h"

namespace quorlan {

// A change as a notification: "<place> is DOWN" or "<place> is Up"; the body holds the
// address, the clock text and, for a DOWN, why the site's last echo failed.
DesktopNotification notificationOf(const StateChange& change, const std::string& evidence);
// A storm as one notification: "N sites DOWN, M Up" and the places, one a line.
DesktopNotification notificationOf(const StormSummary& summary);
// A link degraded ("<place> is degraded", the reason in the body) or recovered
// ("<place> recovered").
DesktopNotification notificationOf(const DegradedChange& change);
// A change's notification once its trace is in: the same, and the path's verdict.
DesktopNotification withTrace(DesktopNotification told, const TraceTaken& trace);
// A root cause as one notification: its text, and the first ten places beyond it.
DesktopNotification notificationOf(const RootCause& cause);
// The parent's notification with its count: `told` as the change made it, made again.
DesktopNotification withBehind(DesktopNotification told, const BehindCount& count);

// Tells changes and storms as desktop notifications while switched on.
class DesktopNotifier : public AlertSink {
public:
    using Evidence = std::function<std::string(const SiteKey&)>;

    DesktopNotifier(NotificationSender& sender, Evidence evidence);

    void setEnabled(bool on) { enabled_ = on; }
    bool alertsWanted() const override { return enabled_; }
    void alertChange(const StateChange& change) override;
    void alertStorm(const StormSummary& summary) override;
    // Updates the site's notification when it is still the one of the change the trace
    // follows: after a later change it would say what is no longer so. Sites a storm
    // summed up have no notification of their own to update.
    void alertTrace(const TraceTaken& trace) override;
    // The parent's notification says how many sit behind it, updated as more join.
    void alertBehind(const BehindCount& count) override;
    // A root cause is a notification of its own, updated as more sites join it.
    void alertRootCause(const RootCause& cause) override;
    // Degraded links and their recoveries, while `on` ([Alerts] DegradedNotifications=).
    void tellDegraded(bool on) { degradedOn_ = on; }
    void alertDegraded(const DegradedChange& change) override;

private:
    struct Told {
        DesktopNotification notification;  // as the change made it, without count or path
        SiteStatus status = SiteStatus::NotVisited;
        WallTime at;
        std::string path;  // the trace's verdict line, once in
    };

    void sendTold(const Told& told, bool update);

    NotificationSender& sender_;
    std::map<SiteKey, Told> told_;  // each site's last notification
    std::map<SiteKey, BehindCount> behind_;  // each parent's latest count
    Evidence evidence_;
    bool enabled_ = true;
    bool degradedOn_ = true;
};

}  // namespace quorlan
