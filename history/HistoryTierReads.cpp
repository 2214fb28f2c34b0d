// The reads that span the tiers: where every echo is still held, whole minutes come from
// their rollups and the rest sample by sample; before that, minutes, and before those, hours.
#include <algorithm>
#include <limits>

#include "history/HistoryDatabase.h"
#include "history/MinuteRollup.h"
#include "history/SqliteRows.h"

namespace quorlan {

using namespace sqlrows;

namespace {

constexpr std::int64_t kHourMs = 3'600'000;

// A rollup row's columns from the second on: replies, min_rtt, min_at, max_rtt, max_at,
// lost, first_loss_at.
const char* const RollupColumns = "replies, min_rtt, min_at, max_rtt, max_at, lost, first_loss_at";

MinuteRollup rollupAt(sqlite3_stmt* s) {
    MinuteRollup r;
    r.minute = sqlite3_column_int64(s, 0);
    r.replies = sqlite3_column_int64(s, 1);
    r.fastest = {sqlite3_column_int64(s, 3), rttAt(s, 2)};
    r.slowest = {sqlite3_column_int64(s, 5), rttAt(s, 4)};
    r.lost = sqlite3_column_int64(s, 6);
    r.firstLossMs = sqlite3_column_int64(s, 7);
    return r;
}

std::string rollupQuery(Tier tier, const char* extra = "") {
    return std::string("SELECT ") + tierKey(tier) + ", " + RollupColumns + ", rtt_sum FROM " + tierTable(tier) +
           " WHERE site = ? AND " + tierKey(tier) + " >= ? AND " + tierKey(tier) + " < ?" + extra;
}

// From when every echo is held, for the reads: a cut inside a minute (a cap that holds
// less than a minute at this rate) leaves that minute to its rollup, which is whole.
std::int64_t wholeEchoesFrom(std::int64_t heldFrom) {
    return heldFrom == std::numeric_limits<std::int64_t>::min() ? heldFrom : ceilToMinute(heldFrom);
}

// The buckets of `bucketMs` that lie wholly in [fromMs, toMs), as the first and the one past the last.
std::pair<std::int64_t, std::int64_t> bucketsWithin(std::int64_t fromMs, std::int64_t toMs, std::int64_t bucketMs) {
    const std::int64_t first = (floorTo(fromMs, bucketMs) == fromMs ? fromMs : floorTo(fromMs, bucketMs) + bucketMs) / bucketMs;
    return {first, std::max(first, floorTo(toMs, bucketMs) / bucketMs)};
}

}  // namespace

DownsampledSeries HistoryDatabase::plotSeries(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs,
                                              int columns) {
    Downsampler downsampler(fromMs, toMs, columns);
    if (!db_ || fromMs >= toMs) return downsampler.finish();
    const std::int64_t echoesFrom = wholeEchoesFrom(heldFrom(Tier::Echoes)), minutesFrom = heldFrom(Tier::Minutes);
    const RollupPlan plan(downsampler, std::numeric_limits<std::int64_t>::min());
    Query hours(db_, rollupQuery(Tier::Hours));
    Query minutes(db_, rollupQuery(Tier::Minutes));
    Query sampleRows(db_, "SELECT at, rtt FROM echoes WHERE site = ? AND at >= ? AND at < ?");
    // Where the line breaks is found from the echoes read: every sample of the minutes read
    // one by one, and of a rollup the times it keeps. A rolled-up minute lies in one pixel
    // column, so a pause inside it could not be seen anyway.
    std::vector<std::int64_t> echoTimes;
    auto addRollups = [&](Query& q, std::int64_t id, std::int64_t first, std::int64_t end, auto use) {
        q.with({id, first, end});
        while (q.row()) {
            const MinuteRollup r = rollupAt(q.get());
            if (!use(r.minute)) continue;
            addRollup(downsampler, r);
            keptTimes(r, echoTimes);
        }
    };
    for (const std::int64_t id : storedIds(site)) {
        // The hours before the minutes, those the span's edges cut included: what of them
        // lies outside the span the downsampler leaves out.
        if (fromMs < minutesFrom) {
            const std::int64_t end = std::min(floorTo(toMs, kHourMs) + kHourMs, floorTo(minutesFrom, kHourMs));
            addRollups(hours, id, floorTo(fromMs, kHourMs) / kHourMs, end / kHourMs, [](std::int64_t) { return true; });
        }
        const std::int64_t firstMinute = minuteOf(fromMs), endMinute = minuteOf(toMs - 1) + 1;
        addRollups(minutes, id, firstMinute, endMinute, [&](std::int64_t minute) {
            const std::int64_t start = minute * kRollupMs;
            if (start < minutesFrom) return false;
            return start < echoesFrom || plan.usesRollup(minute);
        });
        for (const MsRange& range : plan.sampleRanges()) {
            const std::int64_t from = std::max(range.fromMs, echoesFrom);
            if (from >= range.toMs) continue;
            sampleRows.with({id, from, range.toMs});
            sqlite3_stmt* s = sampleRows.get();
            while (sampleRows.row()) {
                echoTimes.push_back(sqlite3_column_int64(s, 0));
                downsampler.add({echoTimes.back(), sqlite3_column_type(s, 1) != SQLITE_NULL
                                                       ? std::optional<double>(rttAt(s, 1))
                                                       : std::nullopt});
            }
        }
    }
    std::sort(echoTimes.begin(), echoTimes.end());
    echoTimes.erase(std::unique(echoTimes.begin(), echoTimes.end()), echoTimes.end());
    DownsampledSeries series = downsampler.finish();
    series.gaps = samplingGaps(echoTimes);
    return series;
}

SpanTally HistoryDatabase::spanTally(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs) {
    SpanTally tally;
    if (!db_ || fromMs >= toMs) return tally;
    const std::int64_t echoesFrom = wholeEchoesFrom(heldFrom(Tier::Echoes)), minutesFrom = heldFrom(Tier::Minutes);
    // Where every echo is held: its whole minutes from their rollups, the minutes the
    // span's edges cut sample by sample.
    const std::int64_t echoFrom = std::max(fromMs, echoesFrom);
    const std::int64_t wholeFrom = std::min(ceilToMinute(echoFrom), toMs);
    const std::int64_t wholeTo = std::max(floorToMinute(toMs), wholeFrom);
    Query hours(db_, rollupQuery(Tier::Hours));
    Query minutes(db_, rollupQuery(Tier::Minutes));
    Query counts(db_,
                 "SELECT TOTAL(rtt IS NOT NULL), TOTAL(rtt IS NULL), TOTAL(rtt) FROM echoes WHERE site = ? AND at >= ? "
                 "AND at < ?");
    Query lossMinute(db_,
                     "SELECT minute FROM minutes WHERE site = ? AND minute >= ? AND minute < ? AND lost > 0 "
                     "ORDER BY minute DESC LIMIT 1");
    Query failure(db_, std::string("SELECT ") + probeSampleColumns(staleColumn_) + EchoesWithFailures +
                           "WHERE e.site = ? AND e.at >= ? AND e.at < ? AND e.rtt IS NULL ORDER BY e.at DESC LIMIT 1");
    auto addSums = [&](Query& q, std::int64_t id, std::int64_t first, std::int64_t end) {
        q.with({id, first, end});
        while (q.row()) {
            tally.replies += sqlite3_column_int64(q.get(), 1);
            tally.lost += sqlite3_column_int64(q.get(), 6);
            tally.roundTripSumUs += static_cast<double>(sqlite3_column_int64(q.get(), 8));
        }
    };
    auto addCounts = [&](std::int64_t id, std::int64_t from, std::int64_t to) {
        if (from >= to || !counts.with({id, from, to}).row()) return;
        tally.replies += static_cast<std::int64_t>(sqlite3_column_double(counts.get(), 0));
        tally.lost += static_cast<std::int64_t>(sqlite3_column_double(counts.get(), 1));
        tally.roundTripSumUs += sqlite3_column_double(counts.get(), 2);
    };
    for (const std::int64_t id : storedIds(site)) {
        // Before the echoes, the minutes and hours that lie wholly in the span.
        if (fromMs < minutesFrom) {
            const auto [first, end] = bucketsWithin(fromMs, std::min(toMs, minutesFrom), kHourMs);
            addSums(hours, id, first, end);
        }
        if (std::max(fromMs, minutesFrom) < std::min(toMs, echoesFrom)) {
            const auto [first, end] = bucketsWithin(std::max(fromMs, minutesFrom), std::min(toMs, echoesFrom), kRollupMs);
            addSums(minutes, id, first, end);
        }
        if (echoFrom >= toMs) continue;
        addSums(minutes, id, minuteOf(wholeFrom), minuteOf(wholeTo));
        addCounts(id, echoFrom, wholeFrom);
        addCounts(id, wholeTo, toMs);
        // The latest failure: in the cut minute at the end, else in the latest rolled-up minute
        // that lost an echo, else in the cut minute at the start. Only echoes keep their words.
        std::optional<ProbeSample> latest;
        const std::vector<IpAddress> addresses = addressesOf(id);
        auto failedIn = [&](std::int64_t from, std::int64_t to) {
            if (from >= to || !failure.with({id, from, to}).row()) return false;
            latest = probeSampleAt(failure.get(), site, addresses);
            return true;
        };
        bool found = failedIn(wholeTo, toMs);
        if (!found && lossMinute.with({id, minuteOf(wholeFrom), minuteOf(wholeTo)}).row()) {
            const std::int64_t start = sqlite3_column_int64(lossMinute.get(), 0) * kRollupMs;
            found = failedIn(start, start + kRollupMs);
        }
        if (!found) failedIn(echoFrom, wholeFrom);
        if (latest && (!tally.lastFailure || tally.lastFailure->at.wall < latest->at.wall))
            tally.lastFailure = std::move(latest);
    }
    return tally;
}

}  // namespace quorlan
