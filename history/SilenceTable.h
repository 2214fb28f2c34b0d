#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace quorlan {

// A row of `silences`: a silence or acknowledgement someone made, or a maintenance window's
// occurrence that took effect (kept so that later exports and reports know it was planned).
// Times are milliseconds since the epoch. The scope is the rules file's selectors as text,
// one a line. A row edited by hand may lack its end: readers judge it, the table does not.
struct StoredSilence {
    std::int64_t id = 0;
    std::string kind;  // "silence", "ack" or "maintenance"
    std::string scope;
    std::optional<std::int64_t> startMs, endMs;
    std::string reason;
    std::string author;
    std::optional<std::int64_t> endedMs;  // ended early, by a user or by the site recovering
    std::string ackOf;                    // an acknowledgement's: "DOWN", "degraded", or "" for as the site stands
    std::string name;                     // a maintenance window's
    std::int64_t madeMs = 0;
    bool operator==(const StoredSilence&) const = default;
};

// Creates the table where it is missing (a file of an earlier build gets it empty). Each call
// returns SQLite's result code (SQLITE_OK or SQLITE_DONE on success).
int createSilenceTable(sqlite3* db);
// Adds the row and sets `id`. A maintenance occurrence already kept (another program on the
// file kept it first) is not kept twice; `id` is then that row's.
int insertSilence(sqlite3* db, const StoredSilence& row, std::int64_t& id);
// Ends the silence or acknowledgement `id` at `atMs` unless it ended already; `found` says
// whether such a row exists and `ended` whether this call ended it.
int endSilenceAt(sqlite3* db, std::int64_t id, std::int64_t atMs, bool& found, bool& ended);
// Every row, oldest first; none from a file without the table.
int readSilences(sqlite3* db, std::vector<StoredSilence>& rows);

}  // namespace quorlan
