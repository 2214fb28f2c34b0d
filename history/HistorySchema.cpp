#include "history/HistorySchema.h"

#include <sqlite3.h>

#include <string>

#include "history/SilenceTable.h"

namespace quorlan {

namespace {

// WITHOUT ROWID with the key (site, at): a row holds nothing beyond its columns, a site's
// span is one range of the key, and a prune finds each site's oldest rows by a seek. The
// round trip is whole microseconds, NULL for an echo without a reply; `address` is the
// site's n-th address in `addresses`, 0 (no bytes) for a site that never changed.
const char* const Tables = R"(
CREATE TABLE IF NOT EXISTS sites(
  id INTEGER PRIMARY KEY,
  address TEXT NOT NULL,
  location TEXT NOT NULL,
  UNIQUE(address, location));
CREATE TABLE IF NOT EXISTS echoes(
  site INTEGER NOT NULL,
  at INTEGER NOT NULL,
  rtt INTEGER,
  ttl INTEGER,
  address INTEGER NOT NULL,
  PRIMARY KEY(site, at)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS failures(
  site INTEGER NOT NULL,
  at INTEGER NOT NULL,
  outcome INTEGER NOT NULL,
  ttl INTEGER NOT NULL,
  size INTEGER NOT NULL,
  icmp_type INTEGER NOT NULL,
  icmp_code INTEGER NOT NULL,
  reporter INTEGER NOT NULL,
  errno INTEGER NOT NULL,
  timeout INTEGER NOT NULL,
  detail TEXT,
  reporter_ip BLOB,
  reporter_scope INTEGER,
  stale TEXT,
  PRIMARY KEY(site, at)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS addresses(
  site INTEGER NOT NULL,
  n INTEGER NOT NULL,
  ip BLOB NOT NULL,
  scope INTEGER NOT NULL,
  PRIMARY KEY(site, n),
  UNIQUE(site, ip, scope)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS address_changes(
  id INTEGER PRIMARY KEY,
  site INTEGER NOT NULL,
  at INTEGER NOT NULL,
  old_ip BLOB NOT NULL,
  old_scope INTEGER NOT NULL,
  new_ip BLOB NOT NULL,
  new_scope INTEGER NOT NULL,
  UNIQUE(site, at, new_ip, new_scope));
CREATE TABLE IF NOT EXISTS tiers(
  name TEXT PRIMARY KEY,
  held_from INTEGER NOT NULL) WITHOUT ROWID;
)";

// Two windows on one file see the same change: the second is the same row, not a new one.
// The id says in which order changes were recorded, whatever the wall clock did. A DOWN
// keeps the time of its run's first failed echo, where its outage began.
const char* const ChangesTable = R"(
CREATE TABLE IF NOT EXISTS changes(
  id INTEGER PRIMARY KEY,
  site INTEGER NOT NULL,
  at INTEGER NOT NULL,
  old_status TEXT NOT NULL,
  new_status TEXT NOT NULL,
  clock_text TEXT NOT NULL,
  log_line TEXT NOT NULL,
  first_failure_at INTEGER,
  held_back INTEGER,
  cause TEXT,
  behind TEXT,
  UNIQUE(site, at, new_status));
)";

// Per site and bucket: the replies and losses, the fastest and slowest reply with their
// times (of equal round trips the earliest, as the plot's columns keep), the sum of the
// round trips, the first loss, and the address of the latest echo.
std::string rollupTable(const char* table, const char* key) {
    return std::string("CREATE TABLE IF NOT EXISTS ") + table + "(site INTEGER NOT NULL, " + key +
           " INTEGER NOT NULL, replies INTEGER NOT NULL, min_rtt INTEGER, min_at INTEGER, max_rtt INTEGER, "
           "max_at INTEGER, lost INTEGER NOT NULL, first_loss_at INTEGER, rtt_sum INTEGER NOT NULL, "
           "address INTEGER NOT NULL, PRIMARY KEY(site, " +
           key + ")) WITHOUT ROWID;";
}

std::string rollupUpsert(const char* table, const char* key, std::int64_t bucketMs) {
    const std::string b = std::to_string(bucketMs);
    const std::string faster =
        "excluded.replies > 0 AND (replies = 0 OR excluded.min_rtt < min_rtt OR "
        "(excluded.min_rtt = min_rtt AND excluded.min_at < min_at))";
    const std::string slower =
        "excluded.replies > 0 AND (replies = 0 OR excluded.max_rtt > max_rtt OR "
        "(excluded.max_rtt = max_rtt AND excluded.max_at < max_at))";
    const std::string earlierLoss = "excluded.lost > 0 AND (lost = 0 OR excluded.first_loss_at < first_loss_at)";
    return std::string("INSERT INTO ") + table + "(site, " + key +
           ", replies, min_rtt, min_at, max_rtt, max_at, lost, first_loss_at, rtt_sum, address) "
           "VALUES(NEW.site, (NEW.at - ((NEW.at % " + b + ") + " + b + ") % " + b + ") / " + b +
           ", NEW.rtt IS NOT NULL, NEW.rtt, CASE WHEN NEW.rtt IS NOT NULL THEN NEW.at END, NEW.rtt, "
           "CASE WHEN NEW.rtt IS NOT NULL THEN NEW.at END, NEW.rtt IS NULL, CASE WHEN NEW.rtt IS NULL THEN NEW.at END, "
           "COALESCE(NEW.rtt, 0), NEW.address) ON CONFLICT(site, " + key + ") DO UPDATE SET "
           "replies = replies + excluded.replies, "
           "min_rtt = CASE WHEN " + faster + " THEN excluded.min_rtt ELSE min_rtt END, "
           "min_at = CASE WHEN " + faster + " THEN excluded.min_at ELSE min_at END, "
           "max_rtt = CASE WHEN " + slower + " THEN excluded.max_rtt ELSE max_rtt END, "
           "max_at = CASE WHEN " + slower + " THEN excluded.max_at ELSE max_at END, "
           "lost = lost + excluded.lost, "
           "first_loss_at = CASE WHEN " + earlierLoss + " THEN excluded.first_loss_at ELSE first_loss_at END, "
           "rtt_sum = rtt_sum + excluded.rtt_sum, address = excluded.address;";
}

std::string rollupTrigger() {
    return "CREATE TRIGGER IF NOT EXISTS echoes_roll_up AFTER INSERT ON echoes BEGIN " +
           rollupUpsert("minutes", "minute", 60'000) + rollupUpsert("hours", "hour", 3'600'000) + " END;";
}

bool exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

bool hasTable(sqlite3* db, const char* name) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?", -1, &q, nullptr);
    sqlite3_bind_text(q, 1, name, -1, SQLITE_STATIC);
    const bool found = q && sqlite3_step(q) == SQLITE_ROW;
    sqlite3_finalize(q);
    return found;
}


// The earlier layout: `samples` (one wide row per echo, round trips in milliseconds in
// `rtt` and, later, microseconds in `rtt_us`), `sample_minutes` and `rollup_state`, and
// `changes` without ids. Its echoes are copied over in key order, which fills the
// rollups through the trigger, so that minutes the old file never rolled up get theirs
// too. Two rows of one site at one millisecond can only be one echo stored twice.
bool upgradeEarlierLayout(sqlite3* db) {
    const std::string rtt = hasColumn(db, "samples", "rtt_us") ? "COALESCE(rtt_us, rtt * 1000)" : "rtt * 1000";
    const std::string copyEchoes =
        "INSERT OR IGNORE INTO echoes(site, at, rtt, ttl, address) SELECT site, at, CASE WHEN valid <> 0 THEN " + rtt +
        " END, 64 - ttl, 0 FROM samples ORDER BY site, at;";
    const std::string copyFailures =
        "INSERT OR IGNORE INTO failures(site, at, outcome, ttl, size, icmp_type, icmp_code, reporter, errno, timeout, "
        "detail) SELECT site, at, outcome, ttl, size, icmp_type, icmp_code, reporter, errno, timeout, detail FROM "
        "samples WHERE valid = 0 ORDER BY site, at;";
    const std::string copyChanges = std::string(ChangesTable) +
                                    "INSERT OR IGNORE INTO changes(site, at, old_status, new_status, clock_text, "
                                    "log_line) SELECT site, at, old_status, new_status, clock_text, log_line FROM "
                                    "old_changes ORDER BY rowid;";
    return exec(db, "ALTER TABLE changes RENAME TO old_changes; DROP INDEX IF EXISTS changes_by_site;") &&
           exec(db, copyEchoes) && exec(db, copyFailures) && exec(db, copyChanges) &&
           exec(db,
                "DROP TABLE old_changes; DROP TRIGGER IF EXISTS samples_roll_up; DROP TABLE samples; "
                "DROP TABLE IF EXISTS sample_minutes; DROP TABLE IF EXISTS rollup_state;");
}

}  // namespace

bool hasColumn(sqlite3* db, const char* table, const char* column) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, (std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = ?").c_str(),
                       -1, &q, nullptr);
    sqlite3_bind_text(q, 1, column, -1, SQLITE_STATIC);
    const bool found = q && sqlite3_step(q) == SQLITE_ROW;
    sqlite3_finalize(q);
    return found;
}

const char* tierName(Tier tier) {
    switch (tier) {
    case Tier::Echoes: return "echoes";
    case Tier::Minutes: return "minutes";
    case Tier::Hours: return "hours";
    }
    return "";
}

const char* tierTable(Tier tier) { return tierName(tier); }

const char* tierKey(Tier tier) {
    switch (tier) {
    case Tier::Echoes: return "at";
    case Tier::Minutes: return "minute";
    case Tier::Hours: return "hour";
    }
    return "";
}

std::int64_t tierBucketMs(Tier tier) {
    switch (tier) {
    case Tier::Echoes: return 0;
    case Tier::Minutes: return 60'000;
    case Tier::Hours: return 3'600'000;
    }
    return 0;
}

bool createOrUpgradeSchema(sqlite3* db) {
    if (!exec(db, "BEGIN IMMEDIATE")) return false;
    const bool earlier = hasTable(db, "samples");
    // A failure's stale-address note came later than the table.
    const bool ok = exec(db, Tables) &&
                    (hasColumn(db, "failures", "stale") || exec(db, "ALTER TABLE failures ADD COLUMN stale TEXT")) &&
                    exec(db, rollupTable("minutes", "minute")) &&
                    exec(db, rollupTable("hours", "hour")) && exec(db, rollupTrigger()) &&
                    (earlier ? upgradeEarlierLayout(db) : exec(db, ChangesTable)) &&
                    // An outage's first failure came later than the changes.
                    (hasColumn(db, "changes", "first_failure_at") ||
                     exec(db, "ALTER TABLE changes ADD COLUMN first_failure_at INTEGER")) &&
                    // So did whether a hold kept a change from being told (NULL: it was told).
                    (hasColumn(db, "changes", "held_back") ||
                     exec(db, "ALTER TABLE changes ADD COLUMN held_back INTEGER")) &&
                    // So did an outage's cause: behind a parent, or a root cause.
                    (hasColumn(db, "changes", "cause") || exec(db, "ALTER TABLE changes ADD COLUMN cause TEXT")) &&
                    (hasColumn(db, "changes", "behind") || exec(db, "ALTER TABLE changes ADD COLUMN behind TEXT")) &&
                    // And the silences every program on the file shares.
                    createSilenceTable(db) == SQLITE_OK &&
                    exec(db, "COMMIT");
    if (!ok) {
        exec(db, "ROLLBACK");
        return false;
    }
    // The space the earlier layout's rows took is given back, and from now on a prune's
    // freed pages can be (auto_vacuum only changes with a VACUUM on a file that has tables).
    if (earlier) return exec(db, "PRAGMA auto_vacuum=INCREMENTAL") && exec(db, "VACUUM");
    return true;
}

}  // namespace quorlan
