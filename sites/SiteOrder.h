#pragma once

#include <string>

#include "state/SiteStatus.h"

namespace quorlan {

// Orders for sorting the grid's view by a column; each returns <0, 0 or >0 like strcmp.
// The visiting order never depends on them: it stays the list's.

// IPv4 addresses by their number, then IPv6 addresses by theirs, then host names
// without regard to case; the empty text last.
int compareAddresses(const std::string& a, const std::string& b);

// Two Since texts ("Sun Dec 20, 2026 14:03:07", the day and month names in the user's
// locale) by the time they name; texts that name no time, the empty one included, after
// every time.
int compareSinceTexts(const std::string& a, const std::string& b);

// Worst first: DOWN, then degraded, then Up, then not probed yet.
int statusRank(SiteStatus status, bool degraded);

// Plain texts as the site list orders them (ASCII letters without regard to case).
int compareTextsIgnoringCase(const std::string& a, const std::string& b);

}  // namespace quorlan
