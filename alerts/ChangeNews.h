#pragma once

#include "monitor/MonitorEvents.h"
#include "state/ProgramState.h"

namespace quorlan {

// Whether a state change is worth telling the user beyond the log line. A site's first
// result after start-up or a list load has no old status: its first Up is no news, so a
// list of thousands of sites starting up alerts no one; a first DOWN is news.
inline bool isNews(const StateChange& change) {
    return !(change.oldStatus == SiteStatus::NotVisited && change.newStatus == SiteStatus::Up);
}

}  // namespace quorlan
