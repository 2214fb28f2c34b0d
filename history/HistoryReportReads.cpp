// The reads an availability report needs beyond the export's: when a site was first
// watched, where an outage's failures began, and its hours.
#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "history/HistoryDatabase.h"
#include "history/SqliteRows.h"

namespace quorlan {

namespace {

using sqlrows::Query;

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kMinuteMs = 60'000;

}  // namespace

std::optional<std::int64_t> HistoryDatabase::firstHeldMs(const SiteKey& site) {
    std::optional<std::int64_t> first;
    if (!db_) return first;
    Query exact(db_,
                "SELECT MIN(v) FROM (SELECT MIN(at) AS v FROM echoes WHERE site = ?1 "
                "UNION ALL SELECT MIN(at) FROM changes WHERE site = ?1)");
    Query minute(db_, "SELECT MIN(minute) FROM minutes WHERE site = ?");
    Query hour(db_, "SELECT MIN(hour) FROM hours WHERE site = ?");
    auto valueOf = [](Query& q) -> std::optional<std::int64_t> {
        if (!q.row() || sqlite3_column_type(q.get(), 0) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_int64(q.get(), 0);
    };
    for (const std::int64_t id : storedIds(site)) {
        std::optional<std::int64_t> at = valueOf(exact.with({id}));
        // A rollup tells of an older start only where the echoes before it were thinned:
        // the bucket of the first echo itself begins before that echo.
        for (auto [q, bucket] : {std::pair<Query*, std::int64_t>{&minute, kMinuteMs}, {&hour, kHourMs}}) {
            const auto b = valueOf(q->with({id}));
            if (b && (!at || *b * bucket + bucket <= *at)) at = *b * bucket;
        }
        if (at) first = first ? std::min(*first, *at) : *at;
    }
    return first;
}

std::optional<std::int64_t> HistoryDatabase::lastHeldMs(const SiteKey& site) {
    std::optional<std::int64_t> last;
    if (!db_) return last;
    // The newest echoes are never thinned: where a site has any, its newest is one of them.
    Query exact(db_,
                "SELECT MAX(v) FROM (SELECT MAX(at) AS v FROM echoes WHERE site = ?1 "
                "UNION ALL SELECT MAX(at) FROM changes WHERE site = ?1)");
    Query hour(db_, "SELECT MAX(hour) * 3600000 + 3599999 FROM hours WHERE site = ?");
    for (const std::int64_t id : storedIds(site)) {
        Query& q = exact.with({id}).row() && sqlite3_column_type(exact.get(), 0) != SQLITE_NULL ? exact : hour;
        if (&q == &hour && (!hour.with({id}).row() || sqlite3_column_type(hour.get(), 0) == SQLITE_NULL)) continue;
        const std::int64_t at = sqlite3_column_int64(q.get(), 0);
        last = last ? std::max(*last, at) : at;
    }
    return last;
}

std::optional<std::int64_t> HistoryDatabase::firstFailureBefore(const SiteKey& site, std::int64_t downMs) {
    if (!db_) return std::nullopt;
    // With no reply before the DOWN, the run began at the site's first echo, unless older
    // echoes were thinned away: then it cannot be dated.
    const bool everyEchoHeld = heldFrom(Tier::Echoes) == std::numeric_limits<std::int64_t>::min();
    Query lastReply(db_, "SELECT MAX(at) FROM echoes WHERE site = ? AND at <= ? AND rtt IS NOT NULL");
    Query firstLoss(db_, "SELECT MIN(at) FROM echoes WHERE site = ? AND at > ? AND at <= ? AND rtt IS NULL");
    std::optional<std::int64_t> first;
    for (const std::int64_t id : storedIds(site)) {
        std::int64_t after = std::numeric_limits<std::int64_t>::min();
        if (lastReply.with({id, downMs}).row() && sqlite3_column_type(lastReply.get(), 0) != SQLITE_NULL)
            after = sqlite3_column_int64(lastReply.get(), 0);
        else if (!everyEchoHeld)
            continue;
        if (!firstLoss.with({id, after, downMs}).row() || sqlite3_column_type(firstLoss.get(), 0) == SQLITE_NULL)
            continue;
        const std::int64_t at = sqlite3_column_int64(firstLoss.get(), 0);
        first = first ? std::min(*first, at) : at;
    }
    return first;
}

std::vector<HistoryDatabase::HourTally> HistoryDatabase::hourTallies(const SiteKey& site, std::int64_t fromMs,
                                                                     std::int64_t toMs) {
    std::vector<HourTally> rows;
    if (!db_ || fromMs >= toMs) return rows;
    Query q(db_, "SELECT hour, replies, lost, rtt_sum FROM hours WHERE site = ? AND hour >= ? AND hour < ? ORDER BY hour");
    const std::int64_t first = fromMs >= 0 ? fromMs / kHourMs : -((-fromMs + kHourMs - 1) / kHourMs);
    const std::int64_t end = toMs >= 0 ? (toMs + kHourMs - 1) / kHourMs : -((-toMs) / kHourMs);
    for (const std::int64_t id : storedIds(site)) {
        q.with({id, first, end});
        while (q.row())
            rows.push_back({sqlite3_column_int64(q.get(), 0) * kHourMs, sqlite3_column_int64(q.get(), 1),
                            sqlite3_column_int64(q.get(), 2), sqlite3_column_int64(q.get(), 3)});
    }
    std::sort(rows.begin(), rows.end(), [](const HourTally& a, const HourTally& b) { return a.hourMs < b.hourMs; });
    return rows;
}

}  // namespace quorlan
