/*
 * Stores route traces in SQLite and reads them back. insertTrace writes one parent row and then a
 * row per hop under the id SQLite gave the parent; storedTraces reverses this, running readHops
 * for each parent row it finds. Small converter pairs turn times, addresses and probe lists into
 * column values and back, so a change to one side of a pair needs the same change in the other.
 * pruneTraces removes both levels by outage start. The tables from createTraceTables must exist
 * before the other calls can prepare their statements.
 */
#include "history/TraceTable.h"

#include <sqlite3.h>

#include <algorithm>
#include <sstream>

#include "platform/Inet.h"

namespace quorlan {

namespace {

// The index on (site, outage_at) matches the WHERE clauses of storedTraces and pruneTraces: one
// site, then a range of outage starts. Hops are keyed by (trace, ttl) and, being WITHOUT ROWID,
// are stored in that order, which is the order readHops asks for. IF NOT EXISTS lets the whole
// script run again on a file that already has the tables.
const char* const TraceSchema = R"(
CREATE TABLE IF NOT EXISTS traces(
  id INTEGER PRIMARY KEY,
  site INTEGER NOT NULL REFERENCES sites(id),
  outage_at INTEGER NOT NULL,
  at INTEGER NOT NULL,
  status TEXT NOT NULL,
  target TEXT NOT NULL,
  end_kind INTEGER NOT NULL,
  last_hop INTEGER NOT NULL,
  verdict TEXT NOT NULL,
  failure TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS traces_by_outage ON traces(site, outage_at);
CREATE TABLE IF NOT EXISTS trace_hops(
  trace INTEGER NOT NULL REFERENCES traces(id),
  ttl INTEGER NOT NULL,
  address TEXT,
  name TEXT NOT NULL,
  icmp_type INTEGER NOT NULL,
  icmp_code INTEGER NOT NULL,
  probes TEXT NOT NULL,
  PRIMARY KEY(trace, ttl)) WITHOUT ROWID;
)";

// Whole milliseconds since the clock's epoch; finer parts are cut off, so a time read back through
// fromMs can be up to a millisecond off the one stored.
std::int64_t toMs(WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

WallTime fromMs(std::int64_t ms) { return WallTime(std::chrono::milliseconds(ms)); }

// The text is fetched before its length, because sqlite3_column_bytes then counts the bytes of
// that same UTF-8 form. Taking the length from SQLite keeps zero bytes inside the text. A NULL
// column reads as the empty string.
std::string textAt(sqlite3_stmt* s, int column) {
    const auto* p = sqlite3_column_text(s, column);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
             : std::string();
}

// SQLITE_TRANSIENT makes SQLite take its own copy. Callers pass temporaries such as the result of
// toString, which are gone before sqlite3_step reads the binding.
void bindText(sqlite3_stmt* s, int index, const std::string& value) {
    sqlite3_bind_text(s, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

// Tries the IPv4 form first and leaves other text to parseIpv6, whose result then decides whether
// there is an address at all.
std::optional<IpAddress> addressOf(const std::string& text) {
    if (addressAccepted(text)) return IpAddress::v4(InetAddr(text));
    return parseIpv6(text);
}

// Each probe's round trip in microseconds, "*" for one without an answer: "312 * 298".
std::string probesText(const std::vector<TraceProbe>& probes) {
    std::string text;
    for (const TraceProbe& p : probes) {
        if (!text.empty()) text += ' ';
        text += p.answered ? std::to_string(p.roundTripUs) : "*";
    }
    return text;
}

// Undoes probesText: "312 * 298" gives three probes, the middle one left at its defaults. A number
// outside 32 bits is clamped, so "-5" becomes 0 and "5000000000" becomes 4294967295; a word that
// is no number counts as answered in 0 microseconds.
std::vector<TraceProbe> probesOf(const std::string& text) {
    std::vector<TraceProbe> probes;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        TraceProbe p;
        if (word != "*") {
            p.answered = true;
            p.roundTripUs = static_cast<std::uint32_t>(std::clamp(std::atoll(word.c_str()), 0LL, 0xffffffffLL));
        }
        probes.push_back(p);
    }
    return probes;
}

// A file may hold anything; an end this program never wrote reads as a failed trace.
TraceEnd endOf(int stored) {
    // The enumerators' numbers are what the file holds, so renumbering TraceEnd changes the
    // meaning of rows already stored, and a value placed after Failed would read back as Failed.
    return stored >= 0 && stored <= static_cast<int>(TraceEnd::Failed) ? static_cast<TraceEnd>(stored)
                                                                        : TraceEnd::Failed;
}

// Owns one prepared statement and finalizes it on leaving scope, which also covers the early
// returns. When the SQL can't be prepared get() is null, and callers check that before binding.
// Copying is off because two owners would finalize the same statement.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Appends the trace's hops in rising ttl order. The result is SQLITE_DONE after the last row and
// otherwise the error code that stopped the reading; hops read before an error stay in the trace.
int readHops(sqlite3* db, std::int64_t traceId, PathTrace& trace) {
    Statement q(db, "SELECT ttl, address, name, icmp_type, icmp_code, probes FROM trace_hops WHERE trace = ? "
                    "ORDER BY ttl");
    if (!q.get()) return sqlite3_errcode(db);
    sqlite3_bind_int64(q.get(), 1, traceId);
    int rc;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
        TraceHop hop;
        hop.ttl = sqlite3_column_int(q.get(), 0);
        // A NULL address is a hop stored without one, so `from` stays empty instead of being
        // parsed from an empty text.
        if (sqlite3_column_type(q.get(), 1) != SQLITE_NULL) hop.from = addressOf(textAt(q.get(), 1));
        hop.name = textAt(q.get(), 2);
        hop.icmpType = static_cast<std::uint8_t>(sqlite3_column_int(q.get(), 3));
        hop.icmpCode = static_cast<std::uint8_t>(sqlite3_column_int(q.get(), 4));
        hop.probes = probesOf(textAt(q.get(), 5));
        trace.hops.push_back(std::move(hop));
    }
    return rc;
}

}  // namespace

int createTraceTables(sqlite3* db) { return sqlite3_exec(db, TraceSchema, nullptr, nullptr, nullptr); }

// Stops at the first failure and returns its code. Rows written before that are not undone here,
// so a caller that wants the trace and its hops kept or dropped together needs a transaction
// around the call.
int insertTrace(sqlite3* db, std::int64_t siteId, const TraceTaken& t) {
    Statement row(db, "INSERT INTO traces(site, outage_at, at, status, target, end_kind, last_hop, verdict, failure) "
                      "VALUES(?,?,?,?,?,?,?,?,?)");
    if (!row.get()) return sqlite3_errcode(db);
    sqlite3_bind_int64(row.get(), 1, siteId);
    sqlite3_bind_int64(row.get(), 2, toMs(t.outageStart));
    sqlite3_bind_int64(row.get(), 3, toMs(t.at.wall));
    bindText(row.get(), 4, statusText(t.status));
    bindText(row.get(), 5, toString(t.trace.target));
    sqlite3_bind_int(row.get(), 6, static_cast<int>(t.trace.end));
    sqlite3_bind_int(row.get(), 7, t.trace.lastAnsweringHop);
    bindText(row.get(), 8, t.trace.verdict);
    bindText(row.get(), 9, t.trace.failure);
    if (const int rc = sqlite3_step(row.get()); rc != SQLITE_DONE) return rc;
    // traces.id is an INTEGER PRIMARY KEY and so the rowid itself. It is read straight after the
    // insert, before another one on this connection could change it.
    const std::int64_t traceId = sqlite3_last_insert_rowid(db);
    // With OR REPLACE, a second hop with the same ttl takes the place of the first instead of
    // failing on the primary key.
    Statement hop(db, "INSERT OR REPLACE INTO trace_hops(trace, ttl, address, name, icmp_type, icmp_code, probes) "
                      "VALUES(?,?,?,?,?,?,?)");
    if (!hop.get()) return sqlite3_errcode(db);
    for (const TraceHop& h : t.trace.hops) {
        // A statement that has been stepped must be reset before it takes new bindings; on the
        // first round this does nothing.
        sqlite3_reset(hop.get());
        sqlite3_bind_int64(hop.get(), 1, traceId);
        sqlite3_bind_int(hop.get(), 2, h.ttl);
        // Bindings survive a reset, so a missing address has to be bound as NULL explicitly, or
        // this hop would be stored with the previous hop's address.
        if (h.from)
            bindText(hop.get(), 3, toString(*h.from));
        else
            sqlite3_bind_null(hop.get(), 3);
        bindText(hop.get(), 4, h.name);
        sqlite3_bind_int(hop.get(), 5, h.icmpType);
        sqlite3_bind_int(hop.get(), 6, h.icmpCode);
        bindText(hop.get(), 7, probesText(h.probes));
        if (const int rc = sqlite3_step(hop.get()); rc != SQLITE_DONE) return rc;
    }
    return SQLITE_DONE;
}

// Runs one prepared statement once per site id. The range is half-open: an outage starting exactly
// at untilMs is left out, so adjoining ranges do not return it twice. If the statement can't be
// prepared the list is empty.
std::vector<StoredTrace> storedTraces(sqlite3* db, const std::vector<std::int64_t>& siteIds, std::int64_t sinceMs,
                                      std::int64_t untilMs) {
    std::vector<StoredTrace> traces;
    Statement q(db, "SELECT id, outage_at, at, status, target, end_kind, last_hop, verdict, failure FROM traces "
                    "WHERE site = ? AND outage_at >= ? AND outage_at < ? ORDER BY outage_at, at, id");
    if (!q.get()) return traces;
    for (const std::int64_t site : siteIds) {
        sqlite3_reset(q.get());
        sqlite3_bind_int64(q.get(), 1, site);
        sqlite3_bind_int64(q.get(), 2, sinceMs);
        sqlite3_bind_int64(q.get(), 3, untilMs);
        while (sqlite3_step(q.get()) == SQLITE_ROW) {
            StoredTrace t;
            t.outageStart = fromMs(sqlite3_column_int64(q.get(), 1));
            t.at = fromMs(sqlite3_column_int64(q.get(), 2));
            t.status = statusFromText(textAt(q.get(), 3));
            // A target that parses as neither address family leaves the default target in place;
            // the trace itself is still returned.
            if (auto target = addressOf(textAt(q.get(), 4))) t.trace.target = *target;
            t.trace.end = endOf(sqlite3_column_int(q.get(), 5));
            t.trace.lastAnsweringHop = sqlite3_column_int(q.get(), 6);
            t.trace.verdict = textAt(q.get(), 7);
            t.trace.failure = textAt(q.get(), 8);
            readHops(db, sqlite3_column_int64(q.get(), 0), t.trace);
            traces.push_back(std::move(t));
        }
    }
    // Rows are ordered within a site only, since the sites are read one after another. With
    // outages at 100 and 300 for the first site and 200 for the second, the list arrives as 100,
    // 300, 200 and leaves as 100, 200, 300. Being stable, the sort keeps the id order for equal
    // times within a site.
    std::stable_sort(traces.begin(), traces.end(), [](const StoredTrace& a, const StoredTrace& b) {
        return a.outageStart != b.outageStart ? a.outageStart < b.outageStart : a.at < b.at;
    });
    return traces;
}

// The hops go first because their subquery finds them through the rows in `traces`; with those
// deleted first, it would match nothing and the hops would stay behind. Both statements number
// their parameters ?1 and ?2, so the same two binds serve either. An outage that began exactly at
// beforeMs is kept.
int pruneTraces(sqlite3* db, std::int64_t site, std::int64_t beforeMs) {
    for (const char* sql : {"DELETE FROM trace_hops WHERE trace IN (SELECT id FROM traces WHERE site = ?1 AND outage_at < ?2)",
                            "DELETE FROM traces WHERE site = ?1 AND outage_at < ?2"}) {
        Statement q(db, sql);
        if (!q.get()) return sqlite3_errcode(db);
        sqlite3_bind_int64(q.get(), 1, site);
        sqlite3_bind_int64(q.get(), 2, beforeMs);
        if (const int rc = sqlite3_step(q.get()); rc != SQLITE_DONE) return rc;
    }
    return SQLITE_DONE;
}

}  // namespace quorlan
