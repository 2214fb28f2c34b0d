/*
 * Keeps one path per site in SQLite, with the hops packed into a single JSON column. keepUsualPath
 * makes the table if needed and replaces the site's row; storedUsualPaths joins the rows with
 * `sites`, so results carry the site's address and location instead of its id. hopsJson and hopsOf
 * are the two halves of the hop format and must agree on its keys.
 */
#include "history/UsualPathTable.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "history/SqliteRows.h"
#include "platform/Inet.h"

namespace quorlan {

namespace {

using namespace sqlrows;

// The site id is the primary key, and this is what makes a new path collide with the old one and
// replace it in keepUsualPath.
const char* const UsualPathSchema = R"(
CREATE TABLE IF NOT EXISTS usual_paths(
  site INTEGER PRIMARY KEY REFERENCES sites(id),
  at INTEGER NOT NULL,
  target TEXT NOT NULL,
  end_kind INTEGER NOT NULL,
  last_hop INTEGER NOT NULL,
  verdict TEXT NOT NULL,
  hops TEXT NOT NULL);
)";

std::optional<IpAddress> addressOf(const std::string& text) {
    if (addressAccepted(text)) return IpAddress::v4(InetAddr(text));
    return parseIpv6(text);
}

// A hop without an address and a probe without an answer are written as null, so probes of 312 us,
// none and 298 us become [312,null,298]. nlohmann's dump throws on text that is not valid UTF-8,
// so hop names must be UTF-8.
std::string hopsJson(const std::vector<TraceHop>& hops) {
    nlohmann::json list = nlohmann::json::array();
    for (const TraceHop& h : hops) {
        nlohmann::json probes = nlohmann::json::array();
        for (const TraceProbe& p : h.probes) probes.push_back(p.answered ? nlohmann::json(p.roundTripUs) : nlohmann::json());
        list.push_back({{"ttl", h.ttl},
                        {"from", h.from ? nlohmann::json(toString(*h.from)) : nlohmann::json()},
                        {"name", h.name},
                        {"type", h.icmpType},
                        {"code", h.icmpCode},
                        {"probes", probes}});
    }
    return list.dump();
}

// A file may hold anything: what is not a hop list as written here reads as no hops.
std::vector<TraceHop> hopsOf(const std::string& text) {
    std::vector<TraceHop> hops;
    // With exceptions switched off, text that does not parse gives a discarded value, which is no
    // array and so ends in the empty list below.
    const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array()) return hops;
    for (const auto& h : list) {
        // An element that is no object is passed over, and the hops around it are still read.
        if (!h.is_object()) continue;
        TraceHop hop;
        hop.ttl = h.value("ttl", 0);
        if (h.contains("from") && h["from"].is_string()) hop.from = addressOf(h["from"].get<std::string>());
        hop.name = h.value("name", std::string());
        hop.icmpType = h.value("type", std::uint8_t{0});
        hop.icmpCode = h.value("code", std::uint8_t{0});
        // Only an unsigned number counts as an answer. Null, a negative number or a text still
        // adds a probe, but an unanswered one, so the later probes keep their positions.
        if (h.contains("probes") && h["probes"].is_array())
            for (const auto& p : h["probes"])
                hop.probes.push_back(p.is_number_unsigned() ? TraceProbe{true, p.get<std::uint32_t>()} : TraceProbe{});
        hops.push_back(std::move(hop));
    }
    return hops;
}

// Numbers outside the enumeration, such as -1, become Failed, because casting them unchecked would
// give a TraceEnd that matches no enumerator.
TraceEnd endOf(int stored) {
    return stored >= 0 && stored <= static_cast<int>(TraceEnd::Failed) ? static_cast<TraceEnd>(stored)
                                                                        : TraceEnd::Failed;
}

}  // namespace

int createUsualPathTable(sqlite3* db) { return sqlite3_exec(db, UsualPathSchema, nullptr, nullptr, nullptr); }

// Success is SQLITE_DONE from the final step, while SQLITE_OK from making the table only lets the
// work go on. atSeconds is stored as given, in seconds, unlike the milliseconds of the trace
// table.
int keepUsualPath(sqlite3* db, std::int64_t siteId, std::int64_t atSeconds, const PathTrace& trace) {
    if (const int rc = createUsualPathTable(db); rc != SQLITE_OK) return rc;
    Query row(db, "INSERT OR REPLACE INTO usual_paths(site, at, target, end_kind, last_hop, verdict, hops) "
                  "VALUES(?,?,?,?,?,?,?)");
    if (!row.get()) return sqlite3_errcode(db);
    sqlite3_bind_int64(row.get(), 1, siteId);
    sqlite3_bind_int64(row.get(), 2, atSeconds);
    bindText(row.get(), 3, toString(trace.target));
    sqlite3_bind_int(row.get(), 4, static_cast<int>(trace.end));
    sqlite3_bind_int(row.get(), 5, trace.lastAnsweringHop);
    bindText(row.get(), 6, trace.verdict);
    bindText(row.get(), 7, hopsJson(trace.hops));
    return sqlite3_step(row.get());
}

// A null `only` selects every site that has a path. The inner join leaves out a path whose site id
// has no row in `sites`.
std::vector<StoredUsualPath> storedUsualPaths(sqlite3* db, const SiteKey* only) {
    std::vector<StoredUsualPath> paths;
    Query q(db, std::string("SELECT s.address, s.location, u.at, u.target, u.end_kind, u.last_hop, u.verdict, u.hops "
                            "FROM usual_paths u JOIN sites s ON s.id = u.site") +
                    (only ? " WHERE s.address = ? AND s.location = ?" : "") + " ORDER BY s.id");
    if (!q.get()) return paths;  // a file of an earlier version, read only: no table yet
    // The two placeholders are in the SQL only when `only` is given, so the bindings depend on the
    // same test as the WHERE clause above.
    if (only) {
        bindText(q.get(), 1, only->address);
        bindText(q.get(), 2, only->location);
    }
    while (q.row()) {
        StoredUsualPath p;
        p.site = {text(q.get(), 0), text(q.get(), 1)};
        p.atSeconds = sqlite3_column_int64(q.get(), 2);
        // A target that can't be parsed leaves the default one, and the row is still returned.
        if (auto target = addressOf(text(q.get(), 3))) p.trace.target = *target;
        p.trace.end = endOf(sqlite3_column_int(q.get(), 4));
        p.trace.lastAnsweringHop = sqlite3_column_int(q.get(), 5);
        p.trace.verdict = text(q.get(), 6);
        p.trace.hops = hopsOf(text(q.get(), 7));
        paths.push_back(std::move(p));
    }
    return paths;
}

}  // namespace quorlan
