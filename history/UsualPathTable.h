#pragma once

#include <cstdint>
#include <vector>

#include "net/PathTrace.h"
#include "sites/SiteKey.h"

struct sqlite3;

namespace quorlan {

// A site's usual path as the history keeps it: the latest background trace of it.
struct StoredUsualPath {
    SiteKey site;
    std::int64_t atSeconds = 0;  // wall clock, when the trace ended
    PathTrace trace;
};

// `usual_paths`: one row a site, its hops as JSON. The table is made when missing, so a
// file of an earlier version gains it as it is opened. Each call returns SQLite's result
// code (SQLITE_OK or SQLITE_DONE on success).
int createUsualPathTable(sqlite3* db);
int keepUsualPath(sqlite3* db, std::int64_t siteId, std::int64_t atSeconds, const PathTrace& trace);
// Every site's, by the sites' address and location, or only `only`'s; none from a file
// without the table.
std::vector<StoredUsualPath> storedUsualPaths(sqlite3* db, const SiteKey* only = nullptr);

}  // namespace quorlan
