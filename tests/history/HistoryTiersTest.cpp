// The tiers, the cap and the prune, on files the bulk loader builds.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <optional>
#include <thread>

#include "history/HistoryDatabase.h"
#include "history/MinuteRollup.h"
#include "tests/support/HistoryBulkLoader.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using std::chrono::milliseconds;

constexpr std::int64_t Hour = 3'600'000;
constexpr std::int64_t Day = 24 * Hour;
constexpr std::int64_t T0 = 497'222 * Hour;  // a whole hour in 2026

WallTime wall(std::int64_t ms) { return WallTime(milliseconds(ms)); }

// Runs the prune to its end, as the writer thread does between batches.
void pruneFully(HistoryDatabase& db, const Retention& r, std::int64_t nowMs) {
    for (int steps = 0; steps < 100'000; ++steps) {
        const auto step = db.pruneStep(r, wall(nowMs));
        ASSERT_TRUE(step.status.ok()) << step.status.reason;
        if (!step.more) return;
    }
    FAIL() << "the prune never ended";
}

std::int64_t countOf(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* q = nullptr;
    std::int64_t n = -1;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK && sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
        n = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    sqlite3_close(db);
    return n;
}

std::int64_t fileBytes(const std::string& path) {
    std::int64_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        struct stat st {};
        if (stat((path + suffix).c_str(), &st) == 0) total += st.st_size;
    }
    return total;
}

StateChange changeAt(const SiteKey& site, std::int64_t ms, const char* from, const char* to) {
    return {site, {{}, wall(ms)}, statusFromText(from), statusFromText(to), "clock", "line"};
}

// Each tier keeps its own days, counted back from the newest echo stored, and a DOWN
// before the cut stays with the Up that ends it.
TEST(HistoryTiers, RetentionKeepsEachTierItsDaysFromTheNewestEcho) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    HistoryDatabase db;
    ASSERT_TRUE(db.open(path).ok());
    const SiteKey site = test::bulkSites(1)[0];
    const test::BulkHistory plan{1, T0, T0 + 1, 1, 0};
    std::deque<ProbeSample> echoes;
    for (const std::int64_t ago : {40 * Day, 20 * Day, 2 * Day, std::int64_t{0}}) {
        echoes.push_back(test::bulkEcho(plan, site, 0, 0));
        echoes.back().at.wall = wall(T0 - ago);
    }
    const std::vector<StateChange> changes = {changeAt(site, T0 - 45 * Day, "", "DOWN"),
                                              changeAt(site, T0 - 41 * Day, "DOWN", "Up"),
                                              changeAt(site, T0 - 38 * Day, "Up", "DOWN"),
                                              changeAt(site, T0 - 10 * Day, "DOWN", "Up")};
    ASSERT_TRUE(db.write(echoes, changes).ok());
    // The wall clock half a day ahead of the newest echo: the cut still counts from the echo.
    pruneFully(db, Retention{7, 30, 30, 0}, T0 + Day / 2);
    EXPECT_EQ(countOf(path, "SELECT count(*) FROM echoes"), 2);
    EXPECT_EQ(countOf(path, "SELECT count(*) FROM minutes"), 3);
    EXPECT_EQ(countOf(path, "SELECT count(*) FROM hours"), 3);
    const auto kept = db.changes(site, WallTime{}, wall(T0 + Day));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].at, wall(T0 - 38 * Day));
    EXPECT_EQ(kept[1].newStatus, SiteStatus::Up);
    // Where the echoes are gone the minutes stand in for them.
    const SpanTally all = db.spanTally(site, T0 - 25 * Day, T0 + Day);
    EXPECT_EQ(all.replies, 3);
}

TEST(HistoryTiers, AClockMoreThanADayAheadPrunesNothingAndSaysSoOnce) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    HistoryDatabase db;
    ASSERT_TRUE(db.open(path).ok());
    ASSERT_GT(test::loadHistory(db, {3, T0 - 10 * Day, T0, Hour, 0}), 0);
    const std::int64_t stored = countOf(path, "SELECT count(*) FROM echoes");
    const auto first = db.pruneStep(Retention{1, 2, 3, 0}, wall(T0 + 2 * Day));
    EXPECT_FALSE(first.more);
    EXPECT_NE(first.notice.find("clock is more than a day ahead"), std::string::npos) << first.notice;
    const auto second = db.pruneStep(Retention{1, 2, 3, 0}, wall(T0 + 2 * Day));
    EXPECT_EQ(second.notice, "");
    EXPECT_EQ(countOf(path, "SELECT count(*) FROM echoes"), stored);
    // Once the clock is right again, retention prunes.
    pruneFully(db, Retention{1, 2, 3, 0}, T0);
    EXPECT_LT(countOf(path, "SELECT count(*) FROM echoes"), stored);
}

// Over the cap the oldest echoes go to their rollups first; the minutes and hours stay,
// so every hour can still be plotted. A cap the echoes alone cannot meet thins the
// oldest minutes next, while the hours stay whole.
TEST(HistoryTiers, TheCapThinsTheOldestFirst) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    HistoryDatabase db;
    ASSERT_TRUE(db.open(path).ok());
    const test::BulkHistory plan{20, T0, T0 + 2 * Day, 5'000, 0};
    ASSERT_GT(test::loadHistory(db, plan), 0);
    const SiteKey site = test::bulkSites(1)[0];
    const std::int64_t loaded = fileBytes(path);
    const std::int64_t cap = 8LL << 20;
    ASSERT_GT(loaded, 2 * cap) << "the file must start well above the cap";

    pruneFully(db, Retention{0, 0, 0, cap}, T0 + 2 * Day);
    EXPECT_LE(fileBytes(path), cap * 105 / 100);
    const HistoryExtent thinned = db.extent();
    ASSERT_TRUE(thinned.oldestEchoMs && thinned.oldestMinuteMs && thinned.oldestHourMs);
    EXPECT_GT(*thinned.oldestEchoMs, T0 + Hour);
    EXPECT_EQ(*thinned.oldestMinuteMs, T0);
    EXPECT_EQ(*thinned.oldestHourMs, T0);
    for (std::int64_t h = 0; h < 48; ++h) {
        SCOPED_TRACE(h);
        EXPECT_FALSE(db.plotSeries(site, T0 + h * Hour, T0 + (h + 1) * Hour, 120).line.empty());
    }

    const std::int64_t small = 4LL << 20;
    pruneFully(db, Retention{0, 0, 0, small}, T0 + 2 * Day);
    const HistoryExtent tighter = db.extent();
    ASSERT_TRUE(tighter.oldestMinuteMs && tighter.oldestHourMs);
    EXPECT_GT(*tighter.oldestMinuteMs, T0);
    EXPECT_EQ(*tighter.oldestHourMs, T0);
    EXPECT_FALSE(db.plotSeries(site, T0, T0 + Hour, 120).line.empty()) << "the first hour from its rollup";
}

// A cap that cannot hold an hour of echoes at this rate: the newest echoes are thinned
// too, keeping the newest whole minutes that fit; said once; every minute still plots.
TEST(HistoryTiers, ACapThatHoldsLessThanAnHourOfEchoesThinsTheNewestToWholeMinutes) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    HistoryDatabase db;
    ASSERT_TRUE(db.open(path).ok());
    const test::BulkHistory plan{200, T0, T0 + Hour, 2'000, 10};
    ASSERT_GT(test::loadHistory(db, plan), 0);
    const std::int64_t cap = 2LL << 20;
    db.setWalShare(cap / 25);
    ASSERT_GT(fileBytes(path), 3 * cap) << "the hour must not fit";

    std::vector<std::string> notices;
    for (int round = 0; round < 3; ++round)  // the cap looked at again later says nothing new
        for (int steps = 0; steps < 100'000; ++steps) {
            const auto step = db.pruneStep(Retention{0, 0, 0, cap}, wall(T0 + Hour));
            ASSERT_TRUE(step.status.ok()) << step.status.reason;
            if (!step.notice.empty()) notices.push_back(step.notice);
            if (!step.more) break;
        }
    EXPECT_LE(fileBytes(path), cap * 105 / 100);
    const HistoryExtent e = db.extent();
    ASSERT_TRUE(e.oldestEchoMs && e.oldestMinuteMs);
    EXPECT_EQ(*e.oldestMinuteMs, T0);
    EXPECT_GT(*e.oldestEchoMs, T0 + 10 * 60'000) << "echoes within the hour were thinned";
    EXPECT_EQ(*e.oldestEchoMs % 60'000, 0) << "at a whole minute";
    const std::int64_t minutes = (T0 + Hour - *e.oldestEchoMs) / 60'000;
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "At this rate 2 MB holds every echo of the last " + std::to_string(minutes) +
                              " minutes; older ones are kept as minute summaries.");
    EXPECT_EQ(e.capHolds, "at this rate 2 MB holds every echo of the last " + std::to_string(minutes) + " minutes");
    const SiteKey site = test::bulkSites(1)[0];
    for (std::int64_t m = 0; m < 60; ++m) {
        SCOPED_TRACE(m);
        EXPECT_FALSE(db.plotSeries(site, T0 + m * 60'000, T0 + (m + 1) * 60'000, 4).line.empty());
    }
}

// A span across both edges, echoes to minutes and minutes to hours: where echoes are held
// the plot shows each, before that each minute's and then each hour's fastest and slowest
// reply and its first loss. A few echoes placed by hand, the figures worked out by hand.
TEST(HistoryTiers, PlotsOverEachTierEdgeShowWhatEachTiersRollupsKeep) {
    test::TempDir dir;
    HistoryDatabase db;
    ASSERT_TRUE(db.open(dir.file("history.sqlite")).ok());
    const SiteKey site{"127.0.0.1", "Plant"};
    constexpr std::int64_t Minute = 60'000, Second = 1000;
    const std::int64_t hourTier = T0 + 10 * Hour, minuteTier = T0 + Day + 5 * Hour, echoTier = T0 + 2 * Day + Hour;
    const std::int64_t newest = T0 + 3 * Day;
    const auto echo = [&](std::int64_t ms, std::optional<int> rttMs) {
        ProbeSample s;
        s.site = site;
        s.at.wall = wall(ms);
        s.valid = rttMs.has_value();
        s.outcome = rttMs ? EchoOutcome::Reply : EchoOutcome::Timeout;
        s.roundTripUs = static_cast<std::uint32_t>(rttMs.value_or(0) * 1000);
        return s;
    };
    const std::deque<ProbeSample> echoes{
        // One hour, four minutes of it: only its hour is kept.
        echo(hourTier + 1 * Minute, 30), echo(hourTier + 20 * Minute, 10), echo(hourTier + 40 * Minute, std::nullopt),
        echo(hourTier + 50 * Minute, 50),
        // One minute: only the minute is kept.
        echo(minuteTier, 20), echo(minuteTier + 10 * Second, 8), echo(minuteTier + 20 * Second, std::nullopt),
        echo(minuteTier + 30 * Second, 12), echo(minuteTier + 40 * Second, 40),
        // Echoes held as they are.
        echo(echoTier, 5), echo(echoTier + 1 * Second, std::nullopt), echo(echoTier + 2 * Second, 7),
        echo(newest, 9),
    };
    ASSERT_TRUE(db.write(echoes, {}).ok());
    // From the newest echo: echoes a day back (T0 + 2 days), minutes two (T0 + 1 day).
    pruneFully(db, Retention{1, 2, 0, 0}, newest);
    ASSERT_EQ(db.heldFrom(Tier::Echoes), T0 + 2 * Day);
    ASSERT_EQ(db.heldFrom(Tier::Minutes), T0 + Day);

    // 700 columns of 6 min 10 s: the hour's points fall in columns of their own, the
    // minute's and the held echoes' (2 s apart) share one.
    const DownsampledSeries got = db.plotSeries(site, T0, newest + 1, 700);
    EXPECT_EQ(got.line, (std::vector<PlotPoint>{{hourTier + 20 * Minute, 10},
                                                {hourTier + 50 * Minute, 50},
                                                {minuteTier + 10 * Second, 8},
                                                {minuteTier + 40 * Second, 40},
                                                {echoTier, 5},
                                                {echoTier + 2 * Second, 7},
                                                {newest, 9}}));
    EXPECT_EQ(got.lost, (std::vector<std::int64_t>{hourTier + 40 * Minute, minuteTier + 20 * Second, echoTier + Second}));
    const SpanTally tally = db.spanTally(site, T0, newest + 1);
    EXPECT_EQ(tally.replies, 10);
    EXPECT_EQ(tally.lost, 3);
}

// A prune of a large file while another connection writes: the writer's commits come
// between the prune's chunks, not all before or after them.
TEST(HistoryTiers, APruneLetsAnotherWritersCommitsInBetweenItsChunks) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    HistoryDatabase pruner;
    ASSERT_TRUE(pruner.open(path).ok());
    ASSERT_GT(test::loadHistory(pruner, {20, T0, T0 + Day, 4'000, 0}), 0);  // 432,000 echoes

    std::atomic<int> order{0};
    std::atomic<bool> pruning{true};
    std::vector<int> commits;
    std::thread writer([&] {
        HistoryDatabase other;
        ASSERT_TRUE(other.open(path).ok());
        const SiteKey site{"127.0.9.9", "Elsewhere"};
        for (std::int64_t n = 0; pruning; ++n) {
            ProbeSample s;
            s.site = site;
            s.at.wall = wall(T0 + Day + n);
            s.valid = true;
            s.outcome = EchoOutcome::Reply;
            ASSERT_TRUE(other.write({s}, {}).ok());
            commits.push_back(++order);
            std::this_thread::sleep_for(milliseconds(5));  // a window writes its batches now and then
        }
    });
    std::vector<int> chunks;
    for (bool more = true; more;) {
        const auto step = pruner.pruneStep(Retention{0, 0, 0, 4LL << 20}, wall(T0 + Day));
        ASSERT_TRUE(step.status.ok()) << step.status.reason;
        more = step.more;
        chunks.push_back(++order);
        std::this_thread::sleep_for(HistoryDatabase::kPrunePause);  // as the store's writer does
    }
    pruning = false;
    writer.join();
    ASSERT_GT(chunks.size(), 50u);
    const auto between = std::count_if(commits.begin(), commits.end(),
                                       [&](int c) { return c > chunks.front() && c < chunks.back(); });
    EXPECT_GT(between, 10) << commits.size() << " commits, " << chunks.size() << " chunks";
}

}  // namespace
}  // namespace quorlan
