// Silences and acknowledgements in the history file: the meeting point of every program on it.
#include <sqlite3.h>

#include "history/HistoryDatabase.h"
#include "history/SqliteRows.h"

namespace quorlan {

namespace {

// Extended result codes are switched on in openForSilences(), so the mask brings a code back to
// its primary one before it is matched: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5,
// SQLITE_BUSY. Anything not listed counts as a failed write.
HistoryDatabase::Failure silenceFailure(int code) {
    switch (code & 0xff) {
    case SQLITE_CORRUPT: return HistoryDatabase::Failure::Damaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return HistoryDatabase::Failure::Busy;
    case SQLITE_NOTADB: return HistoryDatabase::Failure::NotADatabase;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY: return HistoryDatabase::Failure::CannotOpen;
    default: return HistoryDatabase::Failure::CannotWrite;
    }
}

// SQLITE_DONE ends a stepped statement and SQLITE_OK a call, so either is success. SQLITE_ROW is
// not.
bool settled(int rc) { return rc == SQLITE_OK || rc == SQLITE_DONE; }

}  // namespace

HistoryDatabase::Status HistoryDatabase::openForSilences(const std::string& path, std::chrono::milliseconds busyWait) {
    closeFile();
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty history.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // The status is built before closeFile(), because SQLite's error text belongs to the
        // connection.
        Status s = fail(Failure::CannotOpen);
        closeFile();
        return s;
    }
    sqlite3_extended_result_codes(db_, 1);
    setBusyWait(busyWait);
    // SQLite falls back to read-only access on a write-protected file and still reports the open
    // as a success, so this has to be asked separately.
    if (sqlite3_db_readonly(db_, "main") == 1) {
        closeFile();
        return {Failure::CannotOpen, "the file is read-only"};
    }
    // Another kind of file opens as well; its first read says what it is.
    int rc = SQLITE_ERROR;
    {
        // Scalar subqueries give NULL for an empty table, so a history without rows still yields
        // one row. If a table is missing the statement cannot be prepared, and the code is read
        // from the connection instead.
        sqlrows::Query probe(db_, "SELECT (SELECT 1 FROM sites LIMIT 1), (SELECT 1 FROM changes LIMIT 1)");
        rc = probe.get() ? sqlite3_step(probe.get()) : sqlite3_extended_errcode(db_);
    }
    if (rc != SQLITE_ROW) {
        Status s = fail(rc == SQLITE_ERROR ? Failure::NotADatabase : silenceFailure(sqlite3_extended_errcode(db_)));
        if (rc == SQLITE_ERROR) s.reason = "it is not a Quorlan history file (" + s.reason + ")";
        closeFile();
        return s;
    }
    if (!settled(createSilenceTable(db_))) {
        Status s = fail(silenceFailure(sqlite3_extended_errcode(db_)));
        closeFile();
        return s;
    }
    return {};
}

HistoryDatabase::Status HistoryDatabase::addSilence(const StoredSilence& row, std::int64_t& id) {
    if (!db_) return {Failure::CannotWrite, "the file is not open"};
    if (readOnly_) return {Failure::CannotWrite, "the file is open for reading only"};
    if (!settled(insertSilence(db_, row, id))) return fail(silenceFailure(sqlite3_extended_errcode(db_)));
    return {};
}

// An unknown id is not a Failure: the Status stays good and `found` tells the caller.
HistoryDatabase::Status HistoryDatabase::endSilence(std::int64_t id, std::int64_t atMs, bool& found, bool& ended) {
    if (!db_) return {Failure::CannotWrite, "the file is not open"};
    if (readOnly_) return {Failure::CannotWrite, "the file is open for reading only"};
    if (!settled(endSilenceAt(db_, id, atMs, found, ended))) return fail(silenceFailure(sqlite3_extended_errcode(db_)));
    return {};
}

// The rows are cleared first, so a failure never leaves the caller with those of an earlier read.
HistoryDatabase::Status HistoryDatabase::readSilenceRows(std::vector<StoredSilence>& rows) {
    rows.clear();
    if (!db_) return {Failure::CannotOpen, "the file is not open"};
    if (!settled(readSilences(db_, rows))) return fail(silenceFailure(sqlite3_extended_errcode(db_)));
    return {};
}

}  // namespace quorlan
