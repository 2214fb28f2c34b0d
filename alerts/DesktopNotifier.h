#pragma once

#include <functional>
#include <string>

#include "alerts/ChangeStorms.h"
#include "alerts/NotificationSender.h"

namespace quorlan {

// A change as a notification: "<place> is DOWN" or "<place> is Up"; the body holds the
// address, the clock text and, for a DOWN, why the site's last echo failed.
DesktopNotification notificationOf(const StateChange& change, const std::string& evidence);
// A storm as one notification: "N sites DOWN, M Up" and the places, one a line.
DesktopNotification notificationOf(const StormSummary& summary);

// Tells changes and storms as desktop notifications while switched on.
class DesktopNotifier : public AlertSink {
public:
    using Evidence = std::function<std::string(const SiteKey&)>;

    DesktopNotifier(NotificationSender& sender, Evidence evidence);

    void setEnabled(bool on) { enabled_ = on; }
    bool alertsWanted() const override { return enabled_; }
    void alertChange(const StateChange& change) override;
    void alertStorm(const StormSummary& summary) override;

private:
    NotificationSender& sender_;
    Evidence evidence_;
    bool enabled_ = true;
};

}  // namespace quorlan
