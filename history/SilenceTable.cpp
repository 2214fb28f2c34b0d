/*
 * Keeps silences, acknowledgements and maintenance occurrences in one SQLite table. Rows are
 * inserted, at most marked as ended, and read back in id order. A partial unique index on name,
 * start and scope keeps a maintenance occurrence from being stored twice, and the insert relies on
 * it. Results go out through reference parameters, SQLite's code through the return value.
 */
#include "history/SilenceTable.h"

#include <sqlite3.h>

#include "history/SqliteRows.h"

namespace quorlan {

using namespace sqlrows;

namespace {

// `end_at` may be NULL only because a hand edit made it so; readers refuse such a row.
const char* const SilenceSchema = R"(
CREATE TABLE IF NOT EXISTS silences(
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  scope TEXT NOT NULL,
  start_at INTEGER NOT NULL,
  end_at INTEGER,
  reason TEXT NOT NULL,
  author TEXT NOT NULL,
  ended_at INTEGER,
  ack_of TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL DEFAULT '',
  made_at INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX IF NOT EXISTS silences_windows ON silences(name, start_at, scope) WHERE kind = 'maintenance';
)";

// SQLite lets a column hold another type than declared, so NULL, text or a fraction reads as no
// value instead of being converted to a number.
std::optional<std::int64_t> integerAt(sqlite3_stmt* s, int column) {
    if (sqlite3_column_type(s, column) != SQLITE_INTEGER) return std::nullopt;
    return sqlite3_column_int64(s, column);
}

void bindOptional(sqlite3_stmt* s, int index, const std::optional<std::int64_t>& value) {
    if (value)
        sqlite3_bind_int64(s, index, *value);
    else
        sqlite3_bind_null(s, index);
}

}  // namespace

int createSilenceTable(sqlite3* db) { return sqlite3_exec(db, SilenceSchema, nullptr, nullptr, nullptr); }

int insertSilence(sqlite3* db, const StoredSilence& row, std::int64_t& id) {
    // The row's own id is not bound: SQLite assigns one. OR IGNORE turns a clash with the unique
    // index into a successful step that adds nothing.
    Query q(db,
            "INSERT OR IGNORE INTO silences(kind, scope, start_at, end_at, reason, author, ended_at, ack_of, name, "
            "made_at) VALUES(?,?,?,?,?,?,?,?,?,?)");
    if (!q.get()) return sqlite3_errcode(db);
    bindText(q.get(), 1, row.kind);
    bindText(q.get(), 2, row.scope);
    // The column is NOT NULL, so a missing start is stored as 0; the lookup below must use the
    // same 0 to find the row.
    sqlite3_bind_int64(q.get(), 3, row.startMs.value_or(0));
    bindOptional(q.get(), 4, row.endMs);
    bindText(q.get(), 5, row.reason);
    bindText(q.get(), 6, row.author);
    bindOptional(q.get(), 7, row.endedMs);
    bindText(q.get(), 8, row.ackOf);
    bindText(q.get(), 9, row.name);
    sqlite3_bind_int64(q.get(), 10, row.madeMs);
    const int rc = sqlite3_step(q.get());
    if (rc != SQLITE_DONE) return rc;
    // Must be checked before the row id is taken: after an ignored insert, the last row id is
    // still that of an earlier insert.
    if (sqlite3_changes(db) > 0) {
        id = sqlite3_last_insert_rowid(db);
        return rc;
    }
    Query kept(db, "SELECT id FROM silences WHERE kind = 'maintenance' AND name = ? AND start_at = ? AND scope = ?");
    bindText(kept.get(), 1, row.name);
    sqlite3_bind_int64(kept.get(), 2, row.startMs.value_or(0));
    bindText(kept.get(), 3, row.scope);
    if (kept.row()) id = sqlite3_column_int64(kept.get(), 0);
    return rc;
}

int endSilenceAt(sqlite3* db, std::int64_t id, std::int64_t atMs, bool& found, bool& ended) {
    found = ended = false;
    // A maintenance occurrence cannot be ended here; its id counts as not found.
    Query exists(db, "SELECT 1 FROM silences WHERE id = ? AND kind <> 'maintenance'");
    if (!exists.get()) return sqlite3_errcode(db);
    found = exists.with({id}).row();
    if (!found) return SQLITE_DONE;
    // The first end time stays: a second call for the same id gives found true and ended false.
    Query q(db, "UPDATE silences SET ended_at = ? WHERE id = ? AND ended_at IS NULL");
    const int rc = sqlite3_step(q.with({atMs, id}).get());
    // The change count is looked at only after a completed step, as a failed one can leave the
    // count of an earlier statement.
    ended = rc == SQLITE_DONE && sqlite3_changes(db) > 0;
    return rc;
}

int readSilences(sqlite3* db, std::vector<StoredSilence>& rows) {
    rows.clear();
    Query q(db,
            "SELECT id, kind, scope, start_at, end_at, reason, author, ended_at, ack_of, name, made_at FROM silences "
            "ORDER BY id");
    if (!q.get()) {
        // A file of an earlier build, only read, has no such table: it holds none.
        const int failure = sqlite3_errcode(db);
        Query table(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'silences'");
        return table.row() ? failure : SQLITE_DONE;
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
        sqlite3_stmt* s = q.get();
        rows.push_back({sqlite3_column_int64(s, 0), text(s, 1), text(s, 2), integerAt(s, 3), integerAt(s, 4), text(s, 5),
                        text(s, 6), integerAt(s, 7), text(s, 8), text(s, 9), sqlite3_column_int64(s, 10)});
    }
    // SQLITE_DONE after the last row; on any other code, the rows read before the failure remain
    // in the vector.
    return rc;
}

}  // namespace quorlan
