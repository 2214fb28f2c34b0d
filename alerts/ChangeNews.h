#pragma once

#include "causes/BehindNews.h"
#include "monitor/MonitorEvents.h"
#include "planned/PlannedNews.h"
#include "state/ProgramState.h"

namespace quorlan {

// Whether a state change is worth telling the user beyond the log line. A site's first
// result after start-up or a list load has no old status: its first Up is no news, so a
// list of thousands of sites starting up alerts no one; a first DOWN is news. Where the
// status from before (kept over a restart or a list load) was told, only a different
// status is news: a site DOWN before a restart and DOWN after it is told once.
inline bool isNews(const StateChange& change) {
    if (continuesKeptState(change)) return false;
    if (change.oldStatus == SiteStatus::NotVisited && change.kept) return true;
    return !(change.oldStatus == SiteStatus::NotVisited && change.newStatus == SiteStatus::Up);
}

// News, and not kept back by maintenance, a silence or an acknowledgement: what every channel
// tells. Without `planned` nothing is kept back.
inline bool isNews(const StateChange& change, const PlannedNews* planned) {
    return isNews(change) && !(planned && planned->heldBack(change));
}

// ... and not kept back because the site sits behind a failed parent (see BehindNews).
inline bool isNews(const StateChange& change, const PlannedNews* planned, const BehindNews* behind) {
    return isNews(change, planned) && !(behind && behind->heldBack(change));
}

// Whether a site's link becoming degraded or recovering is worth telling. Not when only
// its reasons changed or it was found as it was told before a restart, and not a "recovery"
// that is the site going DOWN: its DOWN is told.
inline bool isNews(const DegradedChange& change) {
    return change.degraded != change.wasDegraded && !change.wentDown;
}

// News, and not kept back by maintenance, a silence or an acknowledgement of the site: what
// every channel tells of it, as for state changes.
inline bool isNews(const DegradedChange& change, const PlannedNews* planned) {
    return isNews(change) && !(planned && planned->heldNow(change.site));
}

}  // namespace quorlan
