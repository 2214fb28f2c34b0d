#pragma once

#include <optional>
#include <string>

#include "monitor/MonitorEvents.h"

namespace quorlan {

// One desktop notification as the alerts compose it.
struct DesktopNotification {
    // The site it is about; none for a storm summary. A new notification about the same
    // site, or the next summary, replaces the one before.
    std::optional<SiteKey> site;
    std::string summary;
    std::string body;
    bool critical = false;  // a DOWN; otherwise of normal urgency
    // It only adds to the site's notification before it (the trace's path): it replaces
    // that one or is not shown at all, never shown as a notification of its own.
    bool update = false;
};

// Shows notifications on the desktop. It must return at once: whatever talks to the
// desktop does so asynchronously.
class NotificationSender {
public:
    virtual ~NotificationSender() = default;
    virtual void send(const DesktopNotification& notification) = 0;
};

}  // namespace quorlan
