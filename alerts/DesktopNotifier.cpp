/*
 * Turns changes, storms, root causes and degraded links into desktop notifications and hands them
 * to a NotificationSender. A site's change is remembered in told_, so that a later trace or behind
 * count can send the same notification again with more text. sendTold() builds that text afresh
 * from the stored parts each time, so counts and paths do not pile up. Storms, root causes and
 * degraded links are sent straight on and leave nothing to update.
 */
#include "alerts/DesktopNotifier.h"

#include "alerts/TraceText.h"
#include "state/ProgramState.h"

namespace quorlan {

DesktopNotification notificationOf(const StateChange& change, const std::string& evidence) {
    // Every status other than Up counts as down here: it makes the notification critical and lets
    // it carry evidence.
    const bool down = change.newStatus != SiteStatus::Up;
    DesktopNotification n;
    n.site = change.site;
    n.summary = placeOf(change.site) + " is " + statusText(change.newStatus);
    n.body = change.site.address + "\n" + change.clockText;
    // The last failure of a site that answers again is history, not why it is Up.
    if (down && !evidence.empty()) n.body += "\n" + evidence;
    n.critical = down;
    return n;
}

DesktopNotification notificationOf(const StormSummary& summary) {
    DesktopNotification n;
    n.summary = std::to_string(summary.sitesDown) + " sites DOWN, " + std::to_string(summary.sitesUp) + " Up";
    for (const std::string& place : summary.places) {
        if (!n.body.empty()) n.body += "\n";
        n.body += place;
    }
    if (summary.placesLeft > 0) n.body += "\nand " + std::to_string(summary.placesLeft) + " more";
    if (summary.notTraced > 0)
        n.body += "\n" + std::to_string(summary.notTraced) + " not traced: too many traces at once";
    // A storm made up of recoveries alone is of normal urgency.
    n.critical = summary.sitesDown > 0;
    return n;
}

DesktopNotification notificationOf(const DegradedChange& change) {
    DesktopNotification n;
    n.site = change.site;
    n.summary = placeOf(change.site) + (change.degraded ? " is degraded" : " recovered");
    n.body = change.site.address + "\n" + change.clockText;
    if (change.degraded) n.body += "\n" + change.reason;
    return n;
}

DesktopNotification withTrace(DesktopNotification told, const TraceTaken& trace) {
    told.body += "\nPath: " + verdictOf(trace.trace);
    told.update = true;
    return told;
}

DesktopNotification notificationOf(const RootCause& cause) {
    DesktopNotification n;
    // A key of its own, so that its updates replace it and nothing else.
    n.site = SiteKey{cause.lastHop, "\n root cause"};
    n.summary = rootCauseText(cause);
    constexpr std::size_t named = 10;
    for (std::size_t i = 0; i < cause.sites.size() && i < named; ++i)
        n.body += (i ? "\n" : "") + placeOf(cause.sites[i]);
    // 13 sites give ten places and "and 3 more"; exactly ten give no such line.
    if (cause.sites.size() > named) n.body += "\nand " + std::to_string(cause.sites.size() - named) + " more";
    n.critical = true;
    // Only the first report of a cause may appear as a new notification; later ones just replace
    // it.
    n.update = !cause.first;
    return n;
}

DesktopNotification withBehind(DesktopNotification told, const BehindCount& count) {
    told.summary += behindText(count);
    if (const std::string still = stillDownLine(count); !still.empty()) told.body += "\n" + still;
    return told;
}

DesktopNotifier::DesktopNotifier(NotificationSender& sender, Evidence evidence)
    : sender_(sender), evidence_(std::move(evidence)) {}

void DesktopNotifier::sendTold(const Told& told, bool update) {
    // Works on a copy, so that the stored notification stays without count or path for the next
    // time. Its site is set, because told_ is filled only from state changes.
    DesktopNotification n = told.notification;
    if (const auto count = behind_.find(*n.site); count != behind_.end() && count->second.status == told.status)
        n = withBehind(std::move(n), count->second);
    if (!told.path.empty()) n.body += "\n" + told.path;
    n.update = update;
    sender_.send(n);
}

void DesktopNotifier::alertChange(const StateChange& change) {
    const bool down = change.newStatus != SiteStatus::Up;
    const DesktopNotification n = notificationOf(change, down && evidence_ ? evidence_(change.site) : std::string());
    // A count from before this outage or recovery is not this one's.
    if (const auto count = behind_.find(change.site); count != behind_.end() && count->second.status != change.newStatus)
        behind_.erase(count);
    // Replaces the entry of the site's previous change. The empty path lets this change take a
    // trace of its own, and the time kept here is what alertTrace() compares with the outage's
    // start.
    Told& told = told_[change.site] = {n, change.newStatus, change.at.wall, {}};
    sendTold(told, false);
}

void DesktopNotifier::alertRootCause(const RootCause& cause) { sender_.send(notificationOf(cause)); }

void DesktopNotifier::alertBehind(const BehindCount& count) {
    // Kept even when no notification matches yet: if the count comes before the parent's own
    // change, alertChange() finds it here and sends both together.
    behind_[count.parent] = count;
    const auto it = told_.find(count.parent);
    if (it == told_.end() || it->second.status != count.status) return;
    sendTold(it->second, true);
}

void DesktopNotifier::alertDegraded(const DegradedChange& change) {
    if (degradedOn_) sender_.send(notificationOf(change));
}

void DesktopNotifier::alertStorm(const StormSummary& summary) { sender_.send(notificationOf(summary)); }

void DesktopNotifier::alertTrace(const TraceTaken& trace) {
    const auto it = told_.find(trace.site);
    if (it == told_.end() || it->second.status != trace.status) return;
    // Equal status is not enough for a DOWN. If a site fails at 10:00, recovers and fails again at
    // 10:05, a late trace of the first outage also says Down, and only the start time tells them
    // apart.
    if (trace.status == SiteStatus::Down && it->second.at != trace.outageStart) return;
    // The first trace of a change wins; a second one sends nothing.
    if (!it->second.path.empty()) return;
    it->second.path = "Path: " + verdictOf(trace.trace);
    sendTold(it->second, true);
}

}  // namespace quorlan
