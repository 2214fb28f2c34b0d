#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/MonitorEvents.h"

struct sqlite3;

namespace quorlan {

// A trace as the history keeps it, with the outage it belongs to.
struct StoredTrace {
    WallTime outageStart;  // the DOWN change that began the outage
    WallTime at;           // when the trace ended
    SiteStatus status = SiteStatus::NotVisited;  // Down or Up: the change it followed
    PathTrace trace;
};

// The traces of the history file: a row per trace in `traces`, a row per hop in
// `trace_hops`. Each call returns SQLite's result code (SQLITE_OK or SQLITE_DONE on
// success) and runs in the caller's transaction, if any.
int createTraceTables(sqlite3* db);
int insertTrace(sqlite3* db, std::int64_t siteId, const TraceTaken& trace);
// The traces of outages that began in [fromMs, toMs), of the given site ids, oldest first.
std::vector<StoredTrace> storedTraces(sqlite3* db, const std::vector<std::int64_t>& siteIds, std::int64_t fromMs,
                                      std::int64_t toMs);
// Deletes the site's traces of outages that began before `beforeMs`, with their hops.
int pruneTraces(sqlite3* db, std::int64_t site, std::int64_t beforeMs);

}  // namespace quorlan
