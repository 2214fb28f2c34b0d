// Pruning and thinning in bounded steps, so that neither this program's writes nor another
// window's wait long for the file: each step deletes a few thousand rows in a transaction
// of its own, and the writer thread runs its batches between the steps.
#include <algorithm>
#include <limits>

#include "history/HistoryDatabase.h"
#include "history/MinuteRollup.h"
#include "history/SqliteRows.h"
#include "history/TraceTable.h"
#include "state/ProgramState.h"

namespace quorlan {

using namespace sqlrows;

namespace {

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 24 * kHourMs;
// Pages given back to the file system in one step.
constexpr int kVacuumPages = 256;
// Thinning leaves at least this much of each tier, so that the newest stays plottable in detail.
constexpr std::int64_t kKeptEchoesMs = kHourMs;
constexpr std::int64_t kKeptRollupsMs = kDayMs;

constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::min();

std::int64_t bucketOf(Tier tier) { return std::max<std::int64_t>(1, tierBucketMs(tier)); }

}  // namespace

std::optional<std::int64_t> HistoryDatabase::oldestMs(Tier tier) {
    if (!db_) return std::nullopt;
    // Per site, so that the key's seek finds it; a MIN over the whole table would scan it.
    Query q(db_, std::string("SELECT MIN((SELECT MIN(") + tierKey(tier) + ") FROM " + tierTable(tier) +
                     " WHERE site = sites.id)) FROM sites");
    if (!q.row() || sqlite3_column_type(q.get(), 0) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(q.get(), 0) * bucketOf(tier);
}

std::optional<std::int64_t> HistoryDatabase::newestMs() {
    for (const Tier tier : {Tier::Echoes, Tier::Minutes, Tier::Hours}) {
        Query q(db_, std::string("SELECT MAX((SELECT MAX(") + tierKey(tier) + ") FROM " + tierTable(tier) +
                         " WHERE site = sites.id)) FROM sites");
        if (q.row() && sqlite3_column_type(q.get(), 0) != SQLITE_NULL)
            return sqlite3_column_int64(q.get(), 0) * bucketOf(tier);
    }
    return std::nullopt;
}

std::int64_t HistoryDatabase::freePages() {
    Query free(db_, "PRAGMA freelist_count");
    return free.row() ? sqlite3_column_int64(free.get(), 0) : 0;
}

std::int64_t HistoryDatabase::usedBytes() {
    Query pages(db_, "SELECT (SELECT page_count FROM pragma_page_count()) - (SELECT freelist_count FROM "
                     "pragma_freelist_count()), (SELECT page_size FROM pragma_page_size())");
    return pages.row() ? sqlite3_column_int64(pages.get(), 0) * sqlite3_column_int64(pages.get(), 1) : 0;
}

HistoryDatabase::Status HistoryDatabase::setHeldFrom(Tier tier, std::int64_t fromMs) {
    Query q(db_, "INSERT INTO tiers(name, held_from) VALUES(?1, ?2) "
                 "ON CONFLICT(name) DO UPDATE SET held_from = MAX(held_from, excluded.held_from)");
    sqlite3_bind_text(q.get(), 1, tierName(tier), -1, SQLITE_STATIC);
    sqlite3_bind_int64(q.get(), 2, fromMs);
    if (!q.done()) return fail(Failure::CannotWrite);
    return {};
}

// A DOWN period and its Up go together: while the last change before the cut (in the
// order they were recorded) is a DOWN, it stays, and with it the Up that ends it.
HistoryDatabase::Status HistoryDatabase::deleteChangesBefore(std::int64_t site, std::int64_t beforeMs) {
    Query last(db_, "SELECT id, new_status FROM changes WHERE site = ? AND at < ? ORDER BY id DESC LIMIT 1");
    if (last.with({site, beforeMs}).row()) {
        const std::int64_t id = sqlite3_column_int64(last.get(), 0);
        const bool down = statusFromText(text(last.get(), 1)) == SiteStatus::Down;
        Query drop(db_, down ? "DELETE FROM changes WHERE site = ? AND id < ?" : "DELETE FROM changes WHERE site = ? AND id <= ?");
        if (!drop.with({site, id}).done()) return fail(Failure::CannotWrite);
    }
    Query addresses(db_, "DELETE FROM address_changes WHERE site = ? AND at < ?");
    if (!addresses.with({site, beforeMs}).done()) return fail(Failure::CannotWrite);
    // A trace goes with the outage it belongs to: an outage whose DOWN stays (open, or
    // ended after the cut) keeps its traces.
    std::int64_t tracesBefore = beforeMs;
    Query oldestKept(db_, "SELECT MIN(at) FROM changes WHERE site = ?");
    if (oldestKept.with({site}).row() && sqlite3_column_type(oldestKept.get(), 0) != SQLITE_NULL)
        tracesBefore = std::min<std::int64_t>(tracesBefore, sqlite3_column_int64(oldestKept.get(), 0));
    if (quorlan::pruneTraces(db_, site, tracesBefore) != SQLITE_DONE) return fail(Failure::CannotWrite);
    return {};
}

HistoryDatabase::Status HistoryDatabase::prune(WallTime cutoff) {
    if (!db_) return {Failure::CannotWrite, "the file is not open"};
    if (readOnly_) return {Failure::CannotWrite, "the file is open for reading only"};
    // Cut at a whole minute, so that every minute kept keeps all of its samples and its
    // rollup stays true; an hour the cut falls in keeps its rollup and is no longer read.
    const std::int64_t minute = floorToMinute(toMs(cutoff));
    for (const Tier tier : {Tier::Echoes, Tier::Minutes, Tier::Hours}) {
        const std::int64_t before = tier == Tier::Hours ? floorTo(minute, kHourMs) : minute;
        if (Status s = setHeldFrom(tier, before); !s.ok()) return s;
        prune_ = std::make_unique<PruneTask>(PruneTask{tier, before, tier == Tier::Hours, {}, 0});
        Query ids(db_, "SELECT id FROM sites ORDER BY id");
        while (ids.row()) prune_->sites.push_back(sqlite3_column_int64(ids.get(), 0));
        while (prune_ && prune_->stage == PruneTask::Stage::Rows) {
            const PruneStep step = runTask(std::numeric_limits<int>::max());
            if (!step.status.ok()) {
                prune_.reset();
                return step.status;
            }
        }
    }
    prune_.reset();
    return {};
}

// GCC 12 under ThreadSanitizer's flags takes the fields of `cut` below for uninitialised
// where it was checked just before (a false -Wmaybe-uninitialized that fails the -Werror
// build); the other builds see none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
bool HistoryDatabase::planPrune(const Retention& r, WallTime now, std::string& notice) {
    const std::optional<std::int64_t> newest = newestMs();
    if (!newest) return false;
    const std::int64_t nowMs = toMs(now);
    std::optional<std::pair<Tier, std::int64_t>> cut;
    auto wanted = [&](Tier tier, std::int64_t before) {
        const std::optional<std::int64_t> oldest = oldestMs(tier);
        if (cut || !oldest || *oldest >= before) return;
        cut = {tier, before};
    };
    // Retention counts back from the newest row stored, so that a clock wrongly ahead
    // cannot take what is newer; one more than a day ahead takes nothing.
    if (nowMs > *newest + kDayMs) {
        if (!clockNoticeGiven_)
            notice = "The clock is more than a day ahead of the newest history, so no old history is pruned "
                     "until it is right.";
        clockNoticeGiven_ = true;
    } else {
        const std::int64_t ref = std::min(nowMs, *newest);
        // A tier is never kept for less time than the finer one below it.
        const int echoDays = r.echoDays, minuteDays = std::max(r.minuteDays, echoDays);
        const int hourDays = r.hourDays <= 0 ? 0 : std::max(r.hourDays, minuteDays);
        if (echoDays > 0) wanted(Tier::Echoes, floorToMinute(ref - echoDays * kDayMs));
        if (minuteDays > 0) wanted(Tier::Minutes, floorTo(ref - minuteDays * kDayMs, kHourMs));
        if (hourDays > 0) wanted(Tier::Hours, floorTo(ref - hourDays * kDayMs, kHourMs));
    }
    // Near the cap the oldest goes first: echoes to their rollups, then minutes to
    // hours, then the oldest hours, an hour or a day at a time.
    if (!cut && r.maxBytes > 0 && usedBytes() + walShare_ > r.maxBytes * 9 / 10) {
        const std::pair<Tier, std::int64_t> steps[] = {
            {Tier::Echoes, kHourMs}, {Tier::Minutes, kHourMs}, {Tier::Hours, kDayMs}};
        for (const auto& [tier, step] : steps) {
            const std::optional<std::int64_t> oldest = oldestMs(tier);
            const std::int64_t kept = tier == Tier::Echoes ? kKeptEchoesMs : kKeptRollupsMs;
            if (!oldest || *newest - *oldest <= kept) continue;
            const std::int64_t grain = tier == Tier::Echoes ? kRollupMs : kHourMs;
            cut = {tier, std::min(floorTo(*oldest, kHourMs) + step, floorTo(*newest - kept, grain))};
            if (cut->second <= *oldest) cut.reset();
            if (cut) break;
        }
        // Every tier down to what it keeps at least, and still too much: the rate is too
        // high for the cap to hold an hour of echoes (or a day of minutes).
        if (!cut) cut = thinWithinKept(*newest);
    }
    if (!cut && echoesThinned_) capHoldsNow(r, *newest, notice);
    if (!cut) return false;
    // Readers take the tier as gone from the cut on at once, so that a plot during the
    // prune never sees a site's rows half deleted.
    if (!setHeldFrom(cut->first, cut->second).ok()) return false;
    prune_ = std::make_unique<PruneTask>(PruneTask{cut->first, cut->second, cut->first == Tier::Hours, {}, 0});
    Query ids(db_, "SELECT id FROM sites ORDER BY id");
    while (ids.row()) prune_->sites.push_back(sqlite3_column_int64(ids.get(), 0));
    return true;
}
#pragma GCC diagnostic pop

// Thins the newest too, keeping the newest whole minutes (of echoes; whole hours of minutes,
// of hours) that fit, and the one being written, whose rollup the echoes still add to: each look takes the older two fifths of what a tier holds, at least
// one of its grains, until the file is under the cap's mark again. Echoes thinned within
// their hour are said once the prune is done, with how long the cap holds them at this rate.
std::optional<std::pair<Tier, std::int64_t>> HistoryDatabase::thinWithinKept(std::int64_t newest) {
    for (const Tier tier : {Tier::Echoes, Tier::Minutes, Tier::Hours}) {
        const std::optional<std::int64_t> oldest = oldestMs(tier);
        if (!oldest) continue;
        const std::int64_t grain = tier == Tier::Echoes ? kRollupMs : kHourMs;
        // The newer three fifths stay, from a whole grain on where one lies in between.
        const std::int64_t target = newest - (newest - *oldest) * 3 / 5;
        std::int64_t cut = floorTo(target, grain);
        // When that grain is the one being written, its older echoes go to the second:
        // its rollup, which the triggers keep whole, stands for that minute.
        if (cut <= *oldest && tier == Tier::Echoes) cut = floorTo(target, 1000);
        if (cut <= *oldest) continue;
        if (tier == Tier::Echoes) echoesThinned_ = true;
        return std::pair{tier, cut};
    }
    return std::nullopt;
}

// The echoes were thinned within their hour and the file is under the mark again: how
// long the cap holds every echo at this rate, for the footer, and said once.
void HistoryDatabase::capHoldsNow(const Retention& r, std::int64_t newest, std::string& notice) {
    echoesThinned_ = false;
    const std::optional<std::int64_t> oldest = oldestMs(Tier::Echoes);
    if (!oldest) return;
    const std::int64_t minutes = (newest - *oldest + kRollupMs / 2) / kRollupMs;
    const std::int64_t seconds = std::max<std::int64_t>((newest - *oldest) / 1000, 1);
    capHolds_ = std::to_string(r.maxBytes / (1024 * 1024)) + " MB holds every echo of the last " +
                (minutes >= 1 ? std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes")
                              : std::to_string(seconds) + (seconds == 1 ? " second" : " seconds"));
    if (capNoticeGiven_) return;
    capNoticeGiven_ = true;
    notice = "At this rate " + capHolds_ + "; older ones are kept as minute summaries.";
}

HistoryDatabase::PruneStep HistoryDatabase::pruneStep(const Retention& retention, WallTime now, int chunkRows) {
    if (!db_) return {{Failure::CannotWrite, "the file is not open"}, false, {}};
    if (readOnly_) return {{Failure::CannotWrite, "the file is open for reading only"}, false, {}};
    std::string notice;
    if (!prune_ && !planPrune(retention, now, notice)) return {{}, false, notice};
    PruneStep step = runTask(chunkRows);
    step.notice = notice;
    return step;
}

HistoryDatabase::PruneStep HistoryDatabase::runTask(int chunkRows) {
    PruneTask& t = *prune_;
    PruneStep step{{}, true, {}};
    if (t.stage == PruneTask::Stage::Checkpoint) {
        // The -wal the deletes filled goes back to its limit.
        exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)");
        t.stage = PruneTask::Stage::Vacuum;
        return step;
    }
    if (t.stage == PruneTask::Stage::Vacuum) {
        // Done when no page is free, or when the file gives none back (a file made
        // without incremental vacuum).
        const std::int64_t free = freePages();
        if (free == 0 || free == t.freeBefore) {
            prune_.reset();  // the next step plans again: the cap may want more
            return step;
        }
        t.freeBefore = free;
        const std::string vacuum = "PRAGMA incremental_vacuum(" + std::to_string(kVacuumPages) + ")";
        Query run(db_, vacuum);
        while (run.row()) {
        }
        return step;
    }
    const std::string table = tierTable(t.tier), key = tierKey(t.tier);
    const std::int64_t before = t.beforeMs / bucketOf(t.tier);
    // The last key of this chunk: the rows below it number at most what the chunk has left.
    Query last(db_, "SELECT " + key + " FROM " + table + " WHERE site = ? AND " + key + " < ? ORDER BY " + key +
                        " LIMIT 1 OFFSET ?");
    Query drop(db_, "DELETE FROM " + table + " WHERE site = ? AND " + key + " <= ?");
    Query dropFailures(db_, "DELETE FROM failures WHERE site = ? AND at <= ?");
    if (!exec(db_, "BEGIN IMMEDIATE")) {
        step.status = fail(Failure::Busy);
        return step;
    }
    auto abandon = [&] {
        step.status = fail(Failure::CannotWrite);
        exec(db_, "ROLLBACK");
        return step;
    };
    std::int64_t deleted = 0;
    while (t.next < t.sites.size() && deleted < chunkRows) {
        const std::int64_t site = t.sites[t.next];
        const std::int64_t room = chunkRows - deleted;
        std::int64_t upTo = before - 1;  // every row below the cut
        bool siteDone = true;
        if (last.with({site, before, room - 1}).row()) {
            upTo = sqlite3_column_int64(last.get(), 0);
            siteDone = false;
        }
        if (!drop.with({site, upTo}).done()) return abandon();
        deleted += sqlite3_changes(db_);
        if (t.tier == Tier::Echoes && !dropFailures.with({site, upTo}).done()) return abandon();
        if (!siteDone) break;
        if (t.changesToo && !deleteChangesBefore(site, t.beforeMs).ok()) return abandon();
        ++t.next;
    }
    if (!exec(db_, "COMMIT")) return abandon();
    keepWalWithinShare();
    if (t.next >= t.sites.size()) t.stage = PruneTask::Stage::Checkpoint;
    return step;
}

}  // namespace quorlan
