#include "history/HistoryDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <set>

#include "history/MinuteRollup.h"

namespace quorlan {

namespace {

const char* const Schema = R"(
CREATE TABLE IF NOT EXISTS sites(
  id INTEGER PRIMARY KEY,
  address TEXT NOT NULL,
  location TEXT NOT NULL,
  UNIQUE(address, location));
CREATE TABLE IF NOT EXISTS samples(
  site INTEGER NOT NULL REFERENCES sites(id),
  at INTEGER NOT NULL,
  outcome INTEGER NOT NULL,
  valid INTEGER NOT NULL,
  rtt INTEGER NOT NULL,
  ttl INTEGER NOT NULL,
  size INTEGER NOT NULL,
  icmp_type INTEGER NOT NULL,
  icmp_code INTEGER NOT NULL,
  reporter INTEGER NOT NULL,
  errno INTEGER NOT NULL,
  timeout INTEGER NOT NULL,
  detail TEXT,
  rtt_us INTEGER);
CREATE INDEX IF NOT EXISTS samples_by_site ON samples(site, at);
CREATE TABLE IF NOT EXISTS changes(
  site INTEGER NOT NULL REFERENCES sites(id),
  at INTEGER NOT NULL,
  old_status TEXT NOT NULL,
  new_status TEXT NOT NULL,
  clock_text TEXT NOT NULL,
  log_line TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS changes_by_site ON changes(site, at);
)";

// One row per site and minute, kept by a trigger so that it is written in the samples'
// own transaction by whatever writes them, an older build of this program too. Of equal
// round trips the earliest is kept, as the plot's columns do. A file from before the
// rollups gets them from the moment they are added on (rollup_state says since when).
const char* const RollupTables = R"(
CREATE TABLE IF NOT EXISTS sample_minutes(
  site INTEGER NOT NULL,
  minute INTEGER NOT NULL,
  replies INTEGER NOT NULL,
  min_rtt INTEGER,
  min_at INTEGER,
  max_rtt INTEGER,
  max_at INTEGER,
  lost INTEGER NOT NULL,
  first_loss_at INTEGER,
  rtt_sum INTEGER,
  rtt_in_us INTEGER,
  PRIMARY KEY(site, minute)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS rollup_state(
  id INTEGER PRIMARY KEY CHECK(id = 1),
  complete_from INTEGER NOT NULL);
)";

// rtt_sum came later: a minute rolled up before it has NULL there, and NULL plus anything
// stays NULL, so such a minute is known to be read sample by sample.
//
// Round trips are microseconds in rtt_us; a sample from before it has NULL there and whole
// milliseconds in rtt. A minute rolled up before has NULL in rtt_in_us and milliseconds in
// its round-trip columns: its first new sample turns them into microseconds.
const char* const RollupTrigger = R"(
CREATE TRIGGER IF NOT EXISTS samples_roll_up AFTER INSERT ON samples BEGIN
  INSERT INTO sample_minutes(site, minute, replies, min_rtt, min_at, max_rtt, max_at, lost, first_loss_at, rtt_sum,
                             rtt_in_us)
  VALUES(NEW.site, (NEW.at - ((NEW.at % 60000) + 60000) % 60000) / 60000, NEW.valid <> 0,
         CASE WHEN NEW.valid <> 0 THEN COALESCE(NEW.rtt_us, NEW.rtt * 1000) END,
         CASE WHEN NEW.valid <> 0 THEN NEW.at END,
         CASE WHEN NEW.valid <> 0 THEN COALESCE(NEW.rtt_us, NEW.rtt * 1000) END,
         CASE WHEN NEW.valid <> 0 THEN NEW.at END,
         NEW.valid = 0, CASE WHEN NEW.valid = 0 THEN NEW.at END,
         CASE WHEN NEW.valid <> 0 THEN COALESCE(NEW.rtt_us, NEW.rtt * 1000) ELSE 0 END, 1)
  ON CONFLICT(site, minute) DO UPDATE SET
    replies = replies + excluded.replies,
    min_rtt = CASE WHEN excluded.replies > 0 AND (replies = 0 OR excluded.min_rtt < min_rtt * SCALE OR
              (excluded.min_rtt = min_rtt * SCALE AND excluded.min_at < min_at)) THEN excluded.min_rtt
              ELSE min_rtt * SCALE END,
    min_at = CASE WHEN excluded.replies > 0 AND (replies = 0 OR excluded.min_rtt < min_rtt * SCALE OR
             (excluded.min_rtt = min_rtt * SCALE AND excluded.min_at < min_at)) THEN excluded.min_at ELSE min_at END,
    max_rtt = CASE WHEN excluded.replies > 0 AND (replies = 0 OR excluded.max_rtt > max_rtt * SCALE OR
              (excluded.max_rtt = max_rtt * SCALE AND excluded.max_at < max_at)) THEN excluded.max_rtt
              ELSE max_rtt * SCALE END,
    max_at = CASE WHEN excluded.replies > 0 AND (replies = 0 OR excluded.max_rtt > max_rtt * SCALE OR
             (excluded.max_rtt = max_rtt * SCALE AND excluded.max_at < max_at)) THEN excluded.max_at ELSE max_at END,
    lost = lost + excluded.lost,
    first_loss_at = CASE WHEN excluded.lost > 0 AND (lost = 0 OR excluded.first_loss_at < first_loss_at)
                    THEN excluded.first_loss_at ELSE first_loss_at END,
    rtt_sum = rtt_sum * SCALE + excluded.rtt_sum,
    rtt_in_us = 1;
END;
)";

// What turns a minute's round-trip columns into microseconds, in the trigger and in reads.
const char* const MinuteScale = "(CASE WHEN rtt_in_us IS NULL THEN 1000 ELSE 1 END)";
// A sample's round trip in microseconds, whichever build wrote it.
const char* const SampleRttUs = "COALESCE(rtt_us, rtt * 1000)";

std::string withScale(std::string sql) {
    for (std::size_t at; (at = sql.find("SCALE")) != std::string::npos;) sql.replace(at, 5, MinuteScale);
    return sql;
}

std::int64_t toMs(WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A file may hold any number; beyond what the clock can represent it reads as the limit.
WallTime fromMs(std::int64_t ms) {
    using std::chrono::milliseconds;
    constexpr auto limit = std::chrono::duration_cast<milliseconds>(WallTime::duration::max()).count();
    return WallTime{std::chrono::duration_cast<WallTime::duration>(milliseconds(std::clamp(ms, -limit, limit)))};
}

// A file may hold anything; an outcome this program never wrote reads as a timeout.
EchoOutcome outcomeOf(int stored) {
    return stored >= 0 && stored <= static_cast<int>(EchoOutcome::SendError) ? static_cast<EchoOutcome>(stored)
                                                                              : EchoOutcome::Timeout;
}

// The rows come in index order; a damaged index that the quick check at opening does not
// look at can break it, and the callers rely on time order.
template <typename Row>
void inTimeOrder(std::vector<Row>& rows) {
    auto earlier = [](const Row& a, const Row& b) { return a.at < b.at; };
    if (!std::is_sorted(rows.begin(), rows.end(), earlier)) std::stable_sort(rows.begin(), rows.end(), earlier);
}

// A round trip in microseconds: a file may hold any number, and what lies beyond a reply's
// range reads as its nearest end.
std::uint32_t microsecondsAt(sqlite3_stmt* s, int column) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(sqlite3_column_int64(s, column), 0, UINT32_MAX));
}

// A round trip as the plot takes it, in milliseconds.
double rttAt(sqlite3_stmt* s, int column) { return microsecondsAt(s, column) / 1000.0; }

std::string text(sqlite3_stmt* s, int column) {
    const auto* p = sqlite3_column_text(s, column);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
             : std::string();
}

void bindText(sqlite3_stmt* s, int index, const std::string& value) {
    sqlite3_bind_text(s, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

// The four parameters of a range query: address, location, from, to.
void bindSiteRange(sqlite3_stmt* s, const SiteKey& site, WallTime from, WallTime to) {
    bindText(s, 1, site.address);
    bindText(s, 2, site.location);
    sqlite3_bind_int64(s, 3, toMs(from));
    sqlite3_bind_int64(s, 4, toMs(to));
}

// A statement that lives for one query.
class Query {
public:
    Query(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Query() { sqlite3_finalize(stmt_); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    sqlite3_stmt* get() const { return stmt_; }
    bool row() { return stmt_ && sqlite3_step(stmt_) == SQLITE_ROW; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// The columns probeSampleAt reads, in its order.
const std::string ProbeSampleColumns = std::string("at, outcome, valid, ") + SampleRttUs +
                                       ", ttl, size, icmp_type, icmp_code, reporter, errno, timeout, detail";

ProbeSample probeSampleAt(sqlite3_stmt* s, const SiteKey& site) {
    ProbeSample p;
    p.site = site;
    p.at.wall = fromMs(sqlite3_column_int64(s, 0));
    p.outcome = outcomeOf(sqlite3_column_int(s, 1));
    p.valid = sqlite3_column_int(s, 2) != 0;
    p.roundTripUs = microsecondsAt(s, 3);
    p.ttl = static_cast<std::uint8_t>(sqlite3_column_int(s, 4));
    p.dataSize = static_cast<std::uint16_t>(sqlite3_column_int(s, 5));
    p.icmpType = static_cast<std::uint8_t>(sqlite3_column_int(s, 6));
    p.icmpCode = static_cast<std::uint8_t>(sqlite3_column_int(s, 7));
    p.reporter = static_cast<std::uint32_t>(sqlite3_column_int64(s, 8));
    p.errorNumber = sqlite3_column_int(s, 9);
    p.timeoutMs = static_cast<std::uint32_t>(sqlite3_column_int64(s, 10));
    p.detail = text(s, 11);
    return p;
}

// A path as the file: URI takes it, every byte outside the unreserved ones escaped.
std::string uriPath(const std::string& path) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

HistoryDatabase::Failure failureOf(int code) {
    switch (code & 0xff) {
    case SQLITE_NOTADB: return HistoryDatabase::Failure::NotADatabase;
    case SQLITE_CORRUPT: return HistoryDatabase::Failure::Damaged;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH: return HistoryDatabase::Failure::CannotOpen;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return HistoryDatabase::Failure::Busy;
    default: return HistoryDatabase::Failure::CannotWrite;
    }
}

}  // namespace

const char* const InsertSampleSql =
    "INSERT INTO samples(site, at, outcome, valid, rtt, ttl, size, icmp_type, icmp_code, reporter, errno, "
    "timeout, detail, rtt_us) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

void bindSample(sqlite3_stmt* s, std::int64_t siteId, const ProbeSample& p) {
    sqlite3_bind_int64(s, 1, siteId);
    sqlite3_bind_int64(s, 2, toMs(p.at.wall));
    sqlite3_bind_int(s, 3, static_cast<int>(p.outcome));
    sqlite3_bind_int(s, 4, p.valid ? 1 : 0);
    // Whole milliseconds beside the microseconds, as an older build of this program reads them.
    sqlite3_bind_int64(s, 5, p.roundTripUs / 1000);
    sqlite3_bind_int(s, 6, p.ttl);
    sqlite3_bind_int(s, 7, p.dataSize);
    sqlite3_bind_int(s, 8, p.icmpType);
    sqlite3_bind_int(s, 9, p.icmpCode);
    sqlite3_bind_int64(s, 10, p.reporter);
    sqlite3_bind_int(s, 11, p.errorNumber);
    sqlite3_bind_int64(s, 12, p.timeoutMs);
    if (p.detail.empty())
        sqlite3_bind_null(s, 13);
    else
        bindText(s, 13, p.detail);
    sqlite3_bind_int64(s, 14, p.roundTripUs);
}

HistoryDatabase::~HistoryDatabase() { closeFile(); }

HistoryDatabase::Status HistoryDatabase::fail(Failure kind) {
    if (!db_) return {kind, "out of memory"};
    Status s{kind, sqlite3_errmsg(db_)};
    // "disk I/O error" alone hides whether the disk is full or the file too large.
    if (const int err = sqlite3_system_errno(db_)) s.reason += std::string(" (") + std::strerror(err) + ")";
    return s;
}

HistoryDatabase::Status HistoryDatabase::open(const std::string& path) {
    closeFile();
    const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        Status s = fail(Failure::CannotOpen);
        closeFile();
        return s;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 2000);
    // SQLite quietly falls back to reading a file it may not write.
    if (sqlite3_db_readonly(db_, "main") == 1) {
        closeFile();
        return {Failure::CannotOpen, "the file is read-only"};
    }
    // WAL with NORMAL sync: a killed program loses at most the batch being written,
    // and the file stays whole.
    for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", Schema}) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            Status s = fail(failureOf(sqlite3_extended_errcode(db_)));
            closeFile();
            return s;
        }
    }
    bool whole = false;
    {
        Query check(db_, "PRAGMA quick_check");
        whole = check.row() && text(check.get(), 0) == "ok";
    }
    if (!whole) {
        closeFile();
        return {Failure::Damaged, "the integrity check failed"};
    }
    if (Status s = addRollups(); !s.ok()) {
        closeFile();
        return s;
    }
    if (Status s = prepareAll(); !s.ok()) {
        closeFile();
        return s;
    }
    return {};
}

HistoryDatabase::Status HistoryDatabase::openForReading(const std::string& path) {
    // In a folder that cannot be written a WAL file has no shared-memory file to read it
    // with, and SQLite reads it only when told that nothing changes it meanwhile.
    const Status s = openReadOnly(path, SQLITE_OPEN_READONLY);
    return s.ok() ? s : openReadOnly("file:" + uriPath(path) + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

HistoryDatabase::Status HistoryDatabase::openReadOnly(const std::string& name, int flags) {
    closeFile();
    Status s;
    if (sqlite3_open_v2(name.c_str(), &db_, flags, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
        s = fail(failureOf(sqlite3_extended_errcode(db_)));
    else
        s = readRollupState();
    if (!s.ok()) {
        closeFile();
        return s;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 2000);
    readOnly_ = true;
    return s;
}

// Where the rollups are known to be whole, as addRollups() left it; a file that never had
// them is read sample by sample.
HistoryDatabase::Status HistoryDatabase::readRollupState() {
    rolledUpFromMs_ = std::numeric_limits<std::int64_t>::max() / 2;
    Query tables(db_, "SELECT count(*) FROM sqlite_master WHERE name = 'rollup_state'");
    if (!tables.row()) return fail(failureOf(sqlite3_extended_errcode(db_)));
    if (sqlite3_column_int(tables.get(), 0) == 0) return {};
    Query state(db_, "SELECT complete_from FROM rollup_state WHERE id = 1");
    if (state.row()) rolledUpFromMs_ = sqlite3_column_int64(state.get(), 0);
    return {};
}

void HistoryDatabase::setBusyWait(std::chrono::milliseconds wait) {
    if (db_) sqlite3_busy_timeout(db_, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
}

HistoryDatabase::Status HistoryDatabase::addRollups() {
    auto failed = [this] {
        Status s = fail(failureOf(sqlite3_extended_errcode(db_)));
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return s;
    };
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, RollupTables, nullptr, nullptr, nullptr) != SQLITE_OK)
        return failed();
    // A file from before a column gets it, empty in the rows it has (SQLite adds a column
    // without rewriting them), and its trigger is replaced by one that fills it.
    const std::pair<const char*, const char*> added[] = {
        {"sample_minutes", "rtt_sum"}, {"samples", "rtt_us"}, {"sample_minutes", "rtt_in_us"}};
    bool upgraded = false;
    for (const auto& [table, column] : added) {
        if (hasColumn(table, column)) continue;
        const std::string alter = std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " INTEGER";
        if (sqlite3_exec(db_, alter.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return failed();
        upgraded = true;
    }
    if (upgraded && sqlite3_exec(db_, "DROP TRIGGER IF EXISTS samples_roll_up", nullptr, nullptr, nullptr) != SQLITE_OK)
        return failed();
    if (sqlite3_exec(db_, withScale(RollupTrigger).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return failed();
    bool known = false;
    {
        Query state(db_, "SELECT complete_from FROM rollup_state WHERE id = 1");
        if (state.row()) {
            known = true;
            rolledUpFromMs_ = sqlite3_column_int64(state.get(), 0);
        }
    }
    if (!known) {
        // Samples stored before the trigger existed have no rollups: their minutes are
        // read sample by sample until retention has pruned them.
        rolledUpFromMs_ = std::numeric_limits<std::int64_t>::min();
        {
            Query latest(db_, "SELECT MAX((SELECT MAX(at) FROM samples WHERE site = sites.id)) FROM sites");
            if (latest.row() && sqlite3_column_type(latest.get(), 0) != SQLITE_NULL)
                rolledUpFromMs_ = (minuteOf(sqlite3_column_int64(latest.get(), 0)) + 1) * kRollupMs;
        }
        Query remember(db_, "INSERT INTO rollup_state(id, complete_from) VALUES(1, ?)");
        sqlite3_bind_int64(remember.get(), 1, rolledUpFromMs_);
        if (!remember.get() || sqlite3_step(remember.get()) != SQLITE_DONE) return failed();
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return failed();
    return {};
}

bool HistoryDatabase::hasColumn(const char* table, const char* column) {
    Query columns(db_, (std::string("PRAGMA table_info(") + table + ")").c_str());
    while (columns.row())
        if (text(columns.get(), 1) == column) return true;
    return false;
}

HistoryDatabase::Status HistoryDatabase::prepareAll() {
    const std::pair<sqlite3_stmt**, const char*> statements[] = {
        {&insertSample_, InsertSampleSql},
        {&insertChange_,
         "INSERT INTO changes(site, at, old_status, new_status, clock_text, log_line) VALUES(?,?,?,?,?,?)"},
        {&insertSite_, "INSERT INTO sites(address, location) VALUES(?,?)"},
        {&findSite_, "SELECT id FROM sites WHERE address = ? AND location = ?"},
    };
    for (const auto& [stmt, sql] : statements)
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) != SQLITE_OK)
            return fail(failureOf(sqlite3_extended_errcode(db_)));
    return {};
}

void HistoryDatabase::finalizeAll() {
    for (sqlite3_stmt** s : {&insertSample_, &insertChange_, &insertSite_, &findSite_}) {
        sqlite3_finalize(*s);
        *s = nullptr;
    }
}

void HistoryDatabase::closeFile() {
    finalizeAll();
    siteIds_.clear();
    // close_v2: a statement still alive somewhere must not keep the connection for good.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    readOnly_ = false;
}

std::int64_t HistoryDatabase::siteId(const SiteKey& site) {
    if (auto it = siteIds_.find(site); it != siteIds_.end()) return it->second;
    std::int64_t id = -1;
    bindText(findSite_, 1, site.address);
    bindText(findSite_, 2, site.location);
    if (sqlite3_step(findSite_) == SQLITE_ROW) id = sqlite3_column_int64(findSite_, 0);
    sqlite3_reset(findSite_);
    if (id < 0) {
        bindText(insertSite_, 1, site.address);
        bindText(insertSite_, 2, site.location);
        const int rc = sqlite3_step(insertSite_);
        sqlite3_reset(insertSite_);
        if (rc != SQLITE_DONE) return -1;
        id = sqlite3_last_insert_rowid(db_);
    }
    siteIds_.emplace(site, id);
    return id;
}

HistoryDatabase::Status HistoryDatabase::write(const std::deque<ProbeSample>& samples,
                                               const std::vector<StateChange>& changes) {
    if (!db_) return {Failure::CannotWrite, "the file is not open"};
    if (readOnly_) return {Failure::CannotWrite, "the file is open for reading only"};
    if (samples.empty() && changes.empty()) return {};
    auto abandon = [this] {
        Status s = fail(failureOf(sqlite3_extended_errcode(db_)));
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        siteIds_.clear();  // sites added in the lost transaction are gone with it
        return s;
    };
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return abandon();
    for (const ProbeSample& p : samples) {
        const std::int64_t id = siteId(p.site);
        if (id < 0) return abandon();
        sqlite3_stmt* s = insertSample_;
        bindSample(s, id, p);
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) return abandon();
    }
    for (const StateChange& c : changes) {
        const std::int64_t id = siteId(c.site);
        if (id < 0) return abandon();
        sqlite3_stmt* s = insertChange_;
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_int64(s, 2, toMs(c.at.wall));
        bindText(s, 3, c.oldStatus);
        bindText(s, 4, c.newStatus);
        bindText(s, 5, c.clockText);
        bindText(s, 6, c.logLine);
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) return abandon();
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return abandon();
    return {};
}

HistoryDatabase::Status HistoryDatabase::prune(WallTime cutoff) {
    if (!db_) return {Failure::CannotWrite, "the file is not open"};
    if (readOnly_) return {Failure::CannotWrite, "the file is open for reading only"};
    // Cut at a whole minute, so that every minute kept keeps all of its samples and its
    // rollup stays true.
    const std::int64_t minute = minuteOf(toMs(cutoff));
    const std::pair<const char*, std::int64_t> deletes[] = {{"DELETE FROM samples WHERE at < ?", minute * kRollupMs},
                                                            {"DELETE FROM changes WHERE at < ?", minute * kRollupMs},
                                                            {"DELETE FROM sample_minutes WHERE minute < ?", minute}};
    for (const auto& [sql, before] : deletes) {
        Query q(db_, sql);
        sqlite3_bind_int64(q.get(), 1, before);
        if (!q.get() || sqlite3_step(q.get()) != SQLITE_DONE) return fail(failureOf(sqlite3_extended_errcode(db_)));
    }
    return {};
}

std::vector<StoredSample> HistoryDatabase::samples(const SiteKey& site, WallTime from, WallTime to) {
    std::vector<StoredSample> rows;
    if (!db_) return rows;
    Query q(db_, (std::string("SELECT at, outcome, valid, ") + SampleRttUs +
                  " FROM samples JOIN sites ON sites.id = samples.site "
                  "WHERE address = ? AND location = ? AND at >= ? AND at < ? ORDER BY at")
                     .c_str());
    bindSiteRange(q.get(), site, from, to);
    while (q.row()) {
        StoredSample s;
        s.at = fromMs(sqlite3_column_int64(q.get(), 0));
        s.outcome = outcomeOf(sqlite3_column_int(q.get(), 1));
        s.valid = sqlite3_column_int(q.get(), 2) != 0;
        s.roundTripUs = microsecondsAt(q.get(), 3);
        rows.push_back(s);
    }
    inTimeOrder(rows);
    return rows;
}

DownsampledSeries HistoryDatabase::plotSeries(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs,
                                              int columns) {
    Downsampler downsampler(fromMs, toMs, columns);
    if (!db_) return downsampler.finish();
    const RollupPlan plan(downsampler, rolledUpFromMs_);
    const std::vector<std::int64_t> ids = storedIds(site);
    Query minutes(db_, withScale("SELECT minute, replies, min_rtt * SCALE, min_at, max_rtt * SCALE, max_at, lost, "
                                 "first_loss_at FROM sample_minutes WHERE site = ? AND minute >= ? AND minute <= ?")
                           .c_str());
    Query sampleRows(db_, (std::string("SELECT at, valid, ") + SampleRttUs +
                           " FROM samples WHERE site = ? AND at >= ? AND at < ?")
                              .c_str());
    // Where the line breaks is found from the echoes read: every sample of the minutes read
    // one by one, and of a rolled-up minute the times it keeps. A rolled-up minute lies in
    // one pixel column, so a pause inside it could not be seen anyway.
    std::vector<std::int64_t> echoTimes;
    for (const std::int64_t id : ids) {
        sqlite3_stmt* m = minutes.get();
        sqlite3_reset(m);
        sqlite3_bind_int64(m, 1, id);
        sqlite3_bind_int64(m, 2, plan.firstMinute());
        sqlite3_bind_int64(m, 3, plan.lastMinute());
        while (minutes.row()) {
            MinuteRollup r;
            r.minute = sqlite3_column_int64(m, 0);
            if (!plan.usesRollup(r.minute)) continue;
            r.replies = sqlite3_column_int64(m, 1);
            r.fastest = {sqlite3_column_int64(m, 3), rttAt(m, 2)};
            r.slowest = {sqlite3_column_int64(m, 5), rttAt(m, 4)};
            r.lost = sqlite3_column_int64(m, 6);
            r.firstLossMs = sqlite3_column_int64(m, 7);
            addRollup(downsampler, r);
            keptTimes(r, echoTimes);
        }
        sqlite3_stmt* s = sampleRows.get();
        for (const MsRange& range : plan.sampleRanges()) {
            sqlite3_reset(s);
            sqlite3_bind_int64(s, 1, id);
            sqlite3_bind_int64(s, 2, range.fromMs);
            sqlite3_bind_int64(s, 3, range.toMs);
            while (sampleRows.row()) {
                echoTimes.push_back(sqlite3_column_int64(s, 0));
                downsampler.add({echoTimes.back(),
                                 sqlite3_column_int(s, 1) != 0 ? std::optional<double>(rttAt(s, 2)) : std::nullopt});
            }
        }
    }
    std::sort(echoTimes.begin(), echoTimes.end());
    echoTimes.erase(std::unique(echoTimes.begin(), echoTimes.end()), echoTimes.end());
    DownsampledSeries series = downsampler.finish();
    series.gaps = samplingGaps(echoTimes);
    return series;
}

std::vector<std::int64_t> HistoryDatabase::storedIds(const SiteKey& site) {
    std::vector<std::int64_t> ids;
    Query q(db_, "SELECT id FROM sites WHERE address = ? AND location = ?");
    bindText(q.get(), 1, site.address);
    bindText(q.get(), 2, site.location);
    while (q.row()) ids.push_back(sqlite3_column_int64(q.get(), 0));
    return ids;
}

SpanTally HistoryDatabase::spanTally(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs) {
    SpanTally tally;
    if (!db_ || fromMs >= toMs) return tally;
    // The whole minutes of the span that have their rollups come from them; the minutes the
    // span's edges cut, and what was stored before the rollups or their sums, sample by sample.
    const std::int64_t wholeFrom = std::min(ceilToMinute(std::max(fromMs, rolledUpFromMs_)), toMs);
    const std::int64_t wholeTo = std::max(floorToMinute(toMs), wholeFrom);
    Query minutes(db_, withScale("SELECT minute, replies, lost, rtt_sum * SCALE FROM sample_minutes WHERE site = ? "
                                 "AND minute >= ? AND minute < ? ORDER BY minute")
                           .c_str());
    Query counts(db_, (std::string("SELECT TOTAL(valid <> 0), TOTAL(valid = 0), TOTAL(CASE WHEN valid <> 0 THEN ") +
                       SampleRttUs + " END) FROM samples WHERE site = ? AND at >= ? AND at < ?")
                          .c_str());
    Query lossMinute(db_,
                     "SELECT minute FROM sample_minutes WHERE site = ? AND minute >= ? AND minute < ? AND lost > 0 "
                     "ORDER BY minute DESC LIMIT 1");
    Query failure(db_, ("SELECT " + ProbeSampleColumns +
                        " FROM samples WHERE site = ? AND at >= ? AND at < ? AND valid = 0 ORDER BY at DESC LIMIT 1")
                           .c_str());
    auto bind = [](sqlite3_stmt* q, std::int64_t id, std::int64_t from, std::int64_t to) {
        sqlite3_reset(q);
        sqlite3_bind_int64(q, 1, id);
        sqlite3_bind_int64(q, 2, from);
        sqlite3_bind_int64(q, 3, to);
    };
    for (const std::int64_t id : storedIds(site)) {
        // A minute of this stretch without a row holds no sample, so a range to be read may
        // run on over such minutes: a stretch of unsummed minutes is one read.
        std::vector<MsRange> sampleRanges{{fromMs, wholeFrom}};
        bool extendable = true;
        auto readSamples = [&](std::int64_t from, std::int64_t to) {
            if (extendable)
                sampleRanges.back().toMs = to;
            else
                sampleRanges.push_back({from, to});
            extendable = true;
        };
        bind(minutes.get(), id, minuteOf(wholeFrom), minuteOf(wholeTo));
        while (minutes.row()) {
            sqlite3_stmt* m = minutes.get();
            const std::int64_t start = sqlite3_column_int64(m, 0) * kRollupMs;
            if (sqlite3_column_type(m, 3) == SQLITE_NULL) {
                readSamples(start, start + kRollupMs);
                continue;
            }
            tally.replies += sqlite3_column_int64(m, 1);
            tally.lost += sqlite3_column_int64(m, 2);
            tally.roundTripSumUs += static_cast<double>(sqlite3_column_int64(m, 3));
            extendable = false;
        }
        readSamples(wholeTo, toMs);
        for (const MsRange& r : sampleRanges) {
            if (r.fromMs >= r.toMs) continue;
            bind(counts.get(), id, r.fromMs, r.toMs);
            if (!counts.row()) continue;
            tally.replies += static_cast<std::int64_t>(sqlite3_column_double(counts.get(), 0));
            tally.lost += static_cast<std::int64_t>(sqlite3_column_double(counts.get(), 1));
            tally.roundTripSumUs += sqlite3_column_double(counts.get(), 2);
        }
        // The latest failure: in the cut minute at the end, else in the latest rolled-up minute
        // that lost an echo, else in what lies before the rollups.
        std::optional<ProbeSample> latest;
        auto failedIn = [&](std::int64_t from, std::int64_t to) {
            if (from >= to) return false;
            bind(failure.get(), id, from, to);
            if (!failure.row()) return false;
            latest = probeSampleAt(failure.get(), site);
            return true;
        };
        bool found = failedIn(wholeTo, toMs);
        if (!found) {
            bind(lossMinute.get(), id, minuteOf(wholeFrom), minuteOf(wholeTo));
            if (lossMinute.row()) {
                const std::int64_t start = sqlite3_column_int64(lossMinute.get(), 0) * kRollupMs;
                found = failedIn(start, start + kRollupMs);
            }
        }
        if (!found) failedIn(fromMs, wholeFrom);
        if (latest && (!tally.lastFailure || tally.lastFailure->at.wall < latest->at.wall))
            tally.lastFailure = std::move(latest);
    }
    return tally;
}

std::vector<StoredChange> HistoryDatabase::changes(const SiteKey& site, WallTime from, WallTime to) {
    std::vector<StoredChange> rows;
    if (!db_) return rows;
    Query q(db_,
            "SELECT at, old_status, new_status FROM changes JOIN sites ON sites.id = changes.site "
            "WHERE address = ? AND location = ? AND at >= ? AND at < ? ORDER BY at");
    bindSiteRange(q.get(), site, from, to);
    while (q.row()) rows.push_back({fromMs(sqlite3_column_int64(q.get(), 0)), text(q.get(), 1), text(q.get(), 2)});
    inTimeOrder(rows);
    return rows;
}

std::vector<SiteKey> HistoryDatabase::sites() {
    std::vector<SiteKey> rows;
    if (!db_) return rows;
    Query q(db_, "SELECT address, location FROM sites ORDER BY id");
    while (q.row()) rows.push_back({text(q.get(), 0), text(q.get(), 1)});
    return rows;
}

std::vector<ProbeSample> HistoryDatabase::recent(int perSite) {
    std::vector<ProbeSample> rows;
    if (!db_ || perSite <= 0) return rows;
    const std::string latest = "SELECT " + ProbeSampleColumns + " FROM samples WHERE site = ? ORDER BY at DESC LIMIT ?";
    Query q(db_, latest.c_str());
    Query ids(db_, "SELECT id, address, location FROM sites ORDER BY id");
    std::set<SiteKey> seen;
    while (ids.row()) {
        const SiteKey site{text(ids.get(), 1), text(ids.get(), 2)};
        // Two rows of one site can only come from a damaged file; the first one counts.
        if (!seen.insert(site).second) continue;
        sqlite3_reset(q.get());
        sqlite3_bind_int64(q.get(), 1, sqlite3_column_int64(ids.get(), 0));
        sqlite3_bind_int(q.get(), 2, perSite);
        const std::size_t first = rows.size();
        while (q.row()) rows.push_back(probeSampleAt(q.get(), site));
        std::reverse(rows.begin() + static_cast<std::ptrdiff_t>(first), rows.end());
    }
    return rows;
}

}  // namespace quorlan
