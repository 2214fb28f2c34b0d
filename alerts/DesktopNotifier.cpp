#include "alerts/DesktopNotifier.h"

#include "state/ProgramState.h"

namespace quorlan {

DesktopNotification notificationOf(const StateChange& change, const std::string& evidence) {
    const bool down = change.newStatus != fixed::Up;
    DesktopNotification n;
    n.site = change.site;
    n.summary = placeOf(change.site) + " is " + change.newStatus;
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
    n.critical = summary.sitesDown > 0;
    return n;
}

DesktopNotifier::DesktopNotifier(NotificationSender& sender, Evidence evidence)
    : sender_(sender), evidence_(std::move(evidence)) {}

void DesktopNotifier::alertChange(const StateChange& change) {
    const bool down = change.newStatus != fixed::Up;
    sender_.send(notificationOf(change, down && evidence_ ? evidence_(change.site) : std::string()));
}

void DesktopNotifier::alertStorm(const StormSummary& summary) { sender_.send(notificationOf(summary)); }

}  // namespace quorlan
