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

HistoryDatabase::Status HistoryDatabase::forEachSiteSpan(std::int64_t fromMs, std::int64_t toMs,
                                                         const SiteSpanVisitor& each) {
    if (!db_) return {Failure::CannotOpen, "the file is not open"};
    // Each statement is prepared once and seeks one site's rows by its key.
    Query sites(db_, "SELECT id, address, location FROM sites ORDER BY id");
    Query exactFirst(db_,
                     "SELECT MIN(v) FROM (SELECT MIN(at) AS v FROM echoes WHERE site = ?1 "
                     "UNION ALL SELECT MIN(at) FROM changes WHERE site = ?1)");
    Query exactLast(db_,
                    "SELECT MAX(v) FROM (SELECT MAX(at) AS v FROM echoes WHERE site = ?1 "
                    "UNION ALL SELECT MAX(at) FROM changes WHERE site = ?1)");
    Query firstMinute(db_, "SELECT MIN(minute) FROM minutes WHERE site = ?");
    Query firstHour(db_, "SELECT MIN(hour) FROM hours WHERE site = ?");
    Query lastHour(db_, "SELECT MAX(hour) FROM hours WHERE site = ?");
    Query changes(db_, std::string("SELECT at, old_status, new_status, ") + firstFailureColumn() + ", " +
                           causeColumns() + " FROM changes WHERE site = ? ORDER BY id");
    Query hours(db_, "SELECT hour, replies, lost, rtt_sum FROM hours WHERE site = ? AND hour >= ? AND hour < ? ORDER BY hour");
    auto valueOf = [](Query& q) -> std::optional<std::int64_t> {
        if (!q.row() || sqlite3_column_type(q.get(), 0) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_int64(q.get(), 0);
    };
    const std::int64_t firstBucket = fromMs >= 0 ? fromMs / kHourMs : -((-fromMs + kHourMs - 1) / kHourMs);
    const std::int64_t endBucket = toMs >= 0 ? (toMs + kHourMs - 1) / kHourMs : -((-toMs) / kHourMs);
    while (sites.row()) {
        const std::int64_t id = sqlite3_column_int64(sites.get(), 0);
        SiteSpan span;
        span.site = {sqlrows::text(sites.get(), 1), sqlrows::text(sites.get(), 2)};
        span.firstMs = valueOf(exactFirst.with({id}));
        // A rollup tells of an older start only where the echoes before it were thinned:
        // the bucket of the first echo itself begins before that echo.
        if (const auto m = valueOf(firstMinute.with({id})); m && (!span.firstMs || *m * kMinuteMs + kMinuteMs <= *span.firstMs))
            span.firstMs = *m * kMinuteMs;
        if (const auto h = valueOf(firstHour.with({id})); h && (!span.firstMs || *h * kHourMs + kHourMs <= *span.firstMs))
            span.firstMs = *h * kHourMs;
        // The newest echoes are never thinned: where a site has any, its newest is one of them.
        span.lastMs = valueOf(exactLast.with({id}));
        if (!span.lastMs)
            if (const auto h = valueOf(lastHour.with({id}))) span.lastMs = *h * kHourMs + kHourMs - 1;
        changes.with({id});
        while (changes.row()) {
            span.changes.push_back({WallTime(std::chrono::milliseconds(sqlite3_column_int64(changes.get(), 0))),
                                    statusFromText(sqlrows::text(changes.get(), 1)),
                                    statusFromText(sqlrows::text(changes.get(), 2)), {},
                                    sqlrows::optionalTimeAt(changes.get(), 3)});
            span.changes.back().cause = sqlrows::text(changes.get(), 4);
            span.changes.back().causeAddress = sqlrows::text(changes.get(), 5);
        }
        hours.with({id, firstBucket, endBucket});
        while (hours.row())
            span.hours.push_back({sqlite3_column_int64(hours.get(), 0) * kHourMs, sqlite3_column_int64(hours.get(), 1),
                                  sqlite3_column_int64(hours.get(), 2), sqlite3_column_int64(hours.get(), 3)});
        if (!each(span)) return {};
    }
    return {};
}

}  // namespace quorlan
