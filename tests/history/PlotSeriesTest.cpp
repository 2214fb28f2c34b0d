#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cctype>
#include <deque>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "history/Downsample.h"
#include "history/SiteStatistics.h"
#include "history/HistoryDatabase.h"
#include "history/MinuteRollup.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

const SiteKey Site{"127.0.0.1", "Plant 1"};
const SiteKey Other{"127.0.0.2", "Plant 2"};
constexpr std::int64_t T0 = 29'833'334 * kRollupMs;  // a whole minute in 2026
constexpr std::int64_t Min = kRollupMs;

struct Echo {
    std::int64_t ms;  // after T0
    int rtt;          // microseconds; < 0: lost
};

ProbeSample sampleOf(const SiteKey& site, const Echo& e) {
    ProbeSample s;
    s.site = site;
    s.at.wall = WallTime(std::chrono::milliseconds(T0 + e.ms));
    s.timeoutMs = 2000;
    if (e.rtt >= 0) {
        s.outcome = EchoOutcome::Reply;
        s.valid = true;
        s.roundTripUs = static_cast<std::uint32_t>(e.rtt);
    }
    return s;
}

// Every other echo in a second transaction, so minutes are summed up across batches
// and out of time order.
void store(HistoryDatabase& db, const SiteKey& site, const std::vector<Echo>& echoes) {
    std::deque<ProbeSample> first, second;
    for (std::size_t i = 0; i < echoes.size(); ++i) (i % 2 ? second : first).push_back(sampleOf(site, echoes[i]));
    ASSERT_TRUE(db.write(second, {}).ok());
    ASSERT_TRUE(db.write(first, {}).ok());
}

// The series of every stored sample, as the plot was built before the rollups.
DownsampledSeries fromEverySample(HistoryDatabase& db, const SiteKey& site, std::int64_t from, std::int64_t to,
                                  int columns) {
    Downsampler d(from, to, columns);
    for (const StoredSample& s : db.samples(site, WallTime(std::chrono::milliseconds(from)),
                                            WallTime(std::chrono::milliseconds(to))))
        d.add({std::chrono::duration_cast<std::chrono::milliseconds>(s.at.time_since_epoch()).count(),
               s.valid ? std::optional<double>(s.roundTripUs / 1000.0) : std::nullopt});
    return d.finish();
}

struct Case {
    const char* name;
    std::int64_t from, to;  // after T0
    int columns;
    std::vector<Echo> echoes;
    std::size_t points, marks;  // what the plot shows, so that no case passes empty
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"minutes inside a column, ties keep the earliest", 0, 10 * Min, 2,
     {{1000, 30}, {Min + 5, 10}, {2 * Min, 10}, {2 * Min + 9, 50}, {4 * Min, 50}, {6 * Min, 7}, {7 * Min, 7}},
     3, 0},
    {"a column boundary inside a minute", 30'000, 30'000 + 10 * Min, 2,
     {{5 * Min + 10'000, 5}, {5 * Min + 29'999, 90}, {5 * Min + 30'000, 1}, {5 * Min + 50'000, 70},
      {3 * Min, 20}, {8 * Min, 40}, {10 * Min + 29'999, 3}, {10 * Min + 30'000, 99}, {20'000, 99}},
     4, 0},
    {"a loss-only column, its first loss marked", 0, 10 * Min, 2,
     {{Min + 1, -1}, {Min, -1}, {3 * Min, -1}, {6 * Min, 12}, {7 * Min, -1}, {9 * Min, 14}}, 2, 2},
    {"columns that are no multiple of a minute", 7'000, 7'000 + 10 * Min + 13, 3,
     {{0, 4}, {7'000, 8}, {3 * Min + 26'000, 2}, {3 * Min + 27'000, 60}, {3 * Min + 28'000, -1},
      {6 * Min + 46'000, 50}, {6 * Min + 54'000, 9}, {6 * Min + 55'000, 1}, {10 * Min + 7'012, 77}},
     5, 1},
    {"columns narrower than a minute", 0, 4 * Min, 6, {{10'000, 5}, {50'000, 6}, {70'000, -1}, {3 * Min, 8}}, 3, 1},
};

class PlotSeriesTest : public ::testing::TestWithParam<Case> {};

TEST_P(PlotSeriesTest, RollupsGiveWhatEverySampleGives) {
    const Case& c = GetParam();
    test::TempDir dir;
    HistoryDatabase db;
    ASSERT_TRUE(db.open(dir.file("history.sqlite")).ok());
    store(db, Site, c.echoes);
    store(db, Other, {{c.from, 1000}, {c.from + Min, -1}});  // another site's rows stay out
    const DownsampledSeries fast = db.plotSeries(Site, T0 + c.from, T0 + c.to, c.columns);
    const DownsampledSeries slow = fromEverySample(db, Site, T0 + c.from, T0 + c.to, c.columns);
    EXPECT_EQ(fast.line, slow.line);
    EXPECT_EQ(fast.lost, slow.lost);
    EXPECT_EQ(fast.line.size(), c.points);
    EXPECT_EQ(fast.lost.size(), c.marks);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlotSeriesTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// An echo every 5 s with the monitor stopped for 20 min: the stop breaks the line, both where
// every sample is read and where minutes come from their rollups (to within their minute).
TEST(PlotSeries, AStopOfTheMonitorIsAGapWhateverTheColumns) {
    test::TempDir dir;
    HistoryDatabase db;
    ASSERT_TRUE(db.open(dir.file("history.sqlite")).ok());
    std::vector<Echo> echoes;
    for (std::int64_t t = 0; t < 120 * Min; t += 5'000)
        if (t < 40 * Min || t >= 60 * Min) echoes.push_back({t, t % 35'000 ? 20 : -1});
    store(db, Site, echoes);
    const DownPeriod stop{T0 + 40 * Min - 5'000, T0 + 60 * Min};
    for (const int columns : {1920, 12}) {
        SCOPED_TRACE(columns);
        const DownsampledSeries plot = db.plotSeries(Site, T0, T0 + 120 * Min, columns);
        ASSERT_EQ(plot.gaps.size(), 1u);
        EXPECT_NEAR(static_cast<double>(plot.gaps[0].fromMs), static_cast<double>(stop.fromMs), Min);
        EXPECT_NEAR(static_cast<double>(plot.gaps[0].toMs), static_cast<double>(stop.toMs), Min);
        if (columns == 1920) {
            EXPECT_EQ(plot.gaps[0], stop);
        }
    }
}

void exec(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// The layout before echoes had rows of their own: one wide row per echo with its round
// trip in whole milliseconds, indexed by site and time.
const char* const EarlierLayout = R"(
CREATE TABLE sites(id INTEGER PRIMARY KEY, address TEXT NOT NULL, location TEXT NOT NULL, UNIQUE(address, location));
CREATE TABLE samples(site INTEGER NOT NULL REFERENCES sites(id), at INTEGER NOT NULL, outcome INTEGER NOT NULL,
  valid INTEGER NOT NULL, rtt INTEGER NOT NULL, ttl INTEGER NOT NULL, size INTEGER NOT NULL,
  icmp_type INTEGER NOT NULL, icmp_code INTEGER NOT NULL, reporter INTEGER NOT NULL, errno INTEGER NOT NULL,
  timeout INTEGER NOT NULL, detail TEXT);
CREATE INDEX samples_by_site ON samples(site, at);
CREATE TABLE changes(site INTEGER NOT NULL REFERENCES sites(id), at INTEGER NOT NULL, old_status TEXT NOT NULL,
  new_status TEXT NOT NULL, clock_text TEXT NOT NULL, log_line TEXT NOT NULL);
CREATE INDEX changes_by_site ON changes(site, at);
)";

// The minutes a column holds whole come from their rollups: with those minutes' samples
// gone behind the store's back they still show; the cut minute is read sample by sample.
TEST(PlotSeries, MinutesInsideAColumnAreReadFromTheirRollups) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    {
        HistoryDatabase db;
        ASSERT_TRUE(db.open(path).ok());
        store(db, Site, {{Min, 25}, {2 * Min, 80}, {3 * Min, -1}, {5 * Min + 40'000, 33}});
    }
    exec(path, ("DELETE FROM echoes WHERE at < " + std::to_string(T0 + 5 * Min)).c_str());
    HistoryDatabase db;
    ASSERT_TRUE(db.open(path).ok());
    // Columns of 5 min from 30 s on: minutes 1 to 4 lie in the first, 5 is cut.
    const DownsampledSeries plot = db.plotSeries(Site, T0 + 30'000, T0 + 30'000 + 10 * Min, 2);
    const std::vector<PlotPoint> line{{T0 + Min, 0.025}, {T0 + 2 * Min, 0.080}, {T0 + 5 * Min + 40'000, 0.033}};
    EXPECT_EQ(plot.line, line);
    EXPECT_EQ(plot.lost, std::vector<std::int64_t>{T0 + 3 * Min});
}

// A file of the schema before the rollups: it opens, its samples plot as before, and
// what is written after joins them, a prune cutting into a minute included.
TEST(PlotSeries, AFileFromBeforeTheRollupsPlotsAllItsSamples) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    exec(path, (std::string(EarlierLayout) + "INSERT INTO sites VALUES(1, '127.0.0.1', 'Plant 1');").c_str());
    std::string old = "INSERT INTO samples VALUES";
    for (int m = 0; m < 20; ++m)
        old += (m ? ",(1," : "(1,") + std::to_string(T0 + m * Min + 20'000) + ",0,1," + std::to_string(40 + m % 7) +
               ",64,32,0,0,0,0,2000,NULL)";
    exec(path, old.c_str());

    HistoryDatabase db;
    ASSERT_TRUE(db.open(path).ok());
    store(db, Site, {{19 * Min + 40'000, 5}, {19 * Min + 50'000, -1}, {21 * Min, 90}, {25 * Min, 2}, {33 * Min, -1}});
    ASSERT_TRUE(db.prune(WallTime(std::chrono::milliseconds(T0 + 2 * Min + 30'000))).ok());
    for (const auto& [from, to, columns] : {std::tuple{0, 40, 4}, std::tuple{1, 37, 3}}) {
        const std::int64_t fromMs = T0 + from * Min, toMs = T0 + to * Min;
        const DownsampledSeries fast = db.plotSeries(Site, fromMs, toMs, columns);
        const DownsampledSeries slow = fromEverySample(db, Site, fromMs, toMs, columns);
        EXPECT_EQ(fast.line, slow.line) << from << ".." << to;
        EXPECT_EQ(fast.lost, slow.lost) << from << ".." << to;
        EXPECT_FALSE(fast.line.empty());
    }
}

}  // namespace
}  // namespace quorlan

namespace quorlan {
namespace {

// The span's tally as every stored sample of it gives it.
SpanTally tallyOfEverySample(HistoryDatabase& db, const SiteKey& site, std::int64_t from, std::int64_t to) {
    SpanTally t;
    for (const StoredSample& s : db.samples(site, WallTime(std::chrono::milliseconds(from)),
                                            WallTime(std::chrono::milliseconds(to)))) {
        if (s.valid) {
            ++t.replies;
            t.roundTripSumUs += s.roundTripUs;
        } else {
            ++t.lost;
            t.lastFailure = ProbeSample{};
            t.lastFailure->at.wall = s.at;
        }
    }
    return t;
}

void expectSameTally(HistoryDatabase& db, std::int64_t from, std::int64_t to) {
    SCOPED_TRACE(std::to_string(from) + ".." + std::to_string(to));
    const SpanTally fast = db.spanTally(Site, T0 + from, T0 + to);
    const SpanTally slow = tallyOfEverySample(db, Site, T0 + from, T0 + to);
    EXPECT_EQ(fast.replies, slow.replies);
    EXPECT_EQ(fast.lost, slow.lost);
    EXPECT_EQ(fast.roundTripSumUs, slow.roundTripSumUs);
    ASSERT_EQ(fast.lastFailure.has_value(), slow.lastFailure.has_value());
    if (fast.lastFailure) {
        EXPECT_EQ(fast.lastFailure->at.wall, slow.lastFailure->at.wall);
    }
}

// Echoes over ten minutes, some lost, with one minute empty.
const std::vector<Echo> kTenMinutes = {{1'000, 20}, {20'000, -1}, {59'999, 31}, {Min, 7},     {Min + 30'000, -1},
                                       {2 * Min + 1, 9}, {4 * Min, 12}, {4 * Min + 59'000, -1}, {5 * Min, 40},
                                       {7 * Min + 5, 3}, {9 * Min + 30'000, -1}, {9 * Min + 31'000, 11}};

TEST(SpanTally, RollupsGiveWhatEverySampleGives) {
    test::TempDir dir;
    HistoryDatabase db;
    ASSERT_TRUE(db.open(dir.file("history.sqlite")).ok());
    store(db, Site, kTenMinutes);
    store(db, Other, {{30'000, 1000}, {Min + 5, -1}});  // another site's rows stay out
    const std::pair<std::int64_t, std::int64_t> spans[] = {
        {0, 10 * Min},             // whole minutes only
        {30'000, 9 * Min + 30'500},  // both edges cut minutes
        {Min + 10, Min + 40'000},  // within one minute
        {4 * Min + 59'500, 6 * Min},  // the last failure lies before the whole minutes
        {-Min, 3 * Min},           // from before the first echo
        {5 * Min, 5 * Min},        // empty
    };
    for (const auto& [from, to] : spans) expectSameTally(db, from, to);
}

// A file of the earlier layout with microseconds beside the milliseconds (its minutes,
// rolled up before the round-trip sums, are left behind): upgraded, it tallies as its
// samples do, echoes written since into the same minutes included.
TEST(SpanTally, AnUpgradedFileTalliesAsEverySampleGives) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    std::string sql = std::string(EarlierLayout) +
                      "ALTER TABLE samples ADD COLUMN rtt_us INTEGER; INSERT INTO sites VALUES(1, '127.0.0.1', 'Plant 1');";
    for (auto e = kTenMinutes.begin(); e != kTenMinutes.begin() + 8; ++e)
        sql += "INSERT INTO samples VALUES(1," + std::to_string(T0 + e->ms) + (e->rtt < 0 ? ",1,0,0" : ",0,1,0") +
               ",64,32,0,0,0,0,2000,NULL," + (e->rtt < 0 ? "NULL" : std::to_string(e->rtt)) + ");";
    exec(path, sql.c_str());
    HistoryDatabase db;
    ASSERT_TRUE(db.open(path).ok());
    store(db, Site, std::vector<Echo>(kTenMinutes.begin() + 6, kTenMinutes.end()));  // two in old minutes
    for (const auto& [from, to] : {std::pair{0LL, 10 * Min}, std::pair{30'000LL, 9 * Min + 30'500}})
        expectSameTally(db, from, to);
    // The two stored again are echoes of their own, a millisecond on.
    const SpanTally all = db.spanTally(Site, T0, T0 + 10 * Min);
    EXPECT_EQ(all.replies + all.lost, static_cast<std::int64_t>(kTenMinutes.size() + 2));
}

// A file of the earlier layout from the build before microseconds: samples in whole
// milliseconds, written with that build's SQL.
void makeMillisecondFile(const std::string& path, const std::vector<Echo>& echoesMs) {
    std::string sql = std::string(EarlierLayout) + "INSERT INTO sites VALUES(1, '127.0.0.1', 'Plant 1');";
    for (const Echo& e : echoesMs)
        sql += "INSERT INTO samples VALUES(1," + std::to_string(T0 + e.ms) + "," + (e.rtt < 0 ? "0,0,0" : "0,1,") +
               (e.rtt < 0 ? "" : std::to_string(e.rtt)) + ",64,32,0,0,0,0,2000,NULL);";
    exec(path, sql.c_str());
}

std::size_t countOf(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* q = nullptr;
    std::size_t n = 0;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK && sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
        n = static_cast<std::size_t>(sqlite3_column_int64(q, 0));
    sqlite3_finalize(q);
    sqlite3_close(db);
    return n;
}

std::vector<Echo> inMicroseconds(std::vector<Echo> echoes) {
    for (Echo& e : echoes)
        if (e.rtt >= 0) e.rtt *= 1000;
    return echoes;
}

SiteFigures seededFigures(const std::vector<ProbeSample>& stored) {
    SiteStatisticsTable table;
    table.reset({Site});
    table.seed(stored);
    return table.snapshot({}).at(0);
}

// An old file in whole milliseconds and a new one in microseconds, holding the same echoes,
// read alike: into the plot (rollups and samples), the span's figures and the statistics.
// The old file is upgraded in place, keeping every echo, and what is written to it since,
// a minute it had begun included, joins its rows.
TEST(HistoryFile, OldMillisecondsAndNewMicrosecondsReadAlike) {
    const std::vector<Echo> before = {{1'000, 20},     {20'000, -1},      {Min + 5, 31},     {Min + 30'000, 7},
                                      {2 * Min + 1, 9}, {4 * Min, 12},     {4 * Min + 59'000, -1}, {5 * Min, 40},
                                      {7 * Min + 5, 3}, {7 * Min + 9'000, 250}};
    const std::vector<Echo> since = {{7 * Min + 20'000, 18}, {7 * Min + 30'000, 1'234}, {8 * Min, 41},
                                     {8 * Min + 1'000, -1},  {9 * Min + 30'000, 25},   {9 * Min + 31'000, 99'999}};
    test::TempDir dir;
    const std::string oldPath = dir.file("old.sqlite"), newPath = dir.file("new.sqlite");
    makeMillisecondFile(oldPath, before);
    HistoryDatabase old, fresh;
    ASSERT_TRUE(old.open(oldPath).ok());
    ASSERT_TRUE(fresh.open(newPath).ok());
    store(old, Site, since);
    store(fresh, Site, inMicroseconds(before));
    store(fresh, Site, since);
    EXPECT_EQ(countOf(oldPath, "SELECT COUNT(*) FROM echoes"), before.size() + since.size());
    EXPECT_EQ(countOf(oldPath, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'samples'"), 0u);

    for (const auto& [from, to, columns] : {std::tuple{0LL, 10 * Min, 2}, std::tuple{0LL, 12 * Min, 3},
                                             std::tuple{30'000LL, 9 * Min + 30'500, 4}}) {
        SCOPED_TRACE(std::to_string(from) + ".." + std::to_string(to) + " in " + std::to_string(columns));
        const DownsampledSeries a = old.plotSeries(Site, T0 + from, T0 + to, columns);
        const DownsampledSeries b = fresh.plotSeries(Site, T0 + from, T0 + to, columns);
        const DownsampledSeries every = fromEverySample(old, Site, T0 + from, T0 + to, columns);
        EXPECT_EQ(a.line, b.line);
        EXPECT_EQ(a.line, every.line);
        EXPECT_EQ(a.lost, b.lost);
        EXPECT_FALSE(a.line.empty());
        const SpanTally ta = old.spanTally(Site, T0 + from, T0 + to), tb = fresh.spanTally(Site, T0 + from, T0 + to);
        EXPECT_EQ(ta.replies, tb.replies);
        EXPECT_EQ(ta.lost, tb.lost);
        EXPECT_EQ(ta.roundTripSumUs, tb.roundTripSumUs);
        EXPECT_EQ(ta.roundTripSumUs, tallyOfEverySample(old, Site, T0 + from, T0 + to).roundTripSumUs);
    }
    // One column: its slowest reply an old row, its fastest a new one, of the minute both wrote.
    const DownsampledSeries whole = old.plotSeries(Site, T0, T0 + 10 * Min, 1);
    EXPECT_EQ(whole.line, (std::vector<PlotPoint>{{T0 + 7 * Min + 9'000, 250}, {T0 + 7 * Min + 20'000, 0.018}}));

    const SiteFigures a = seededFigures(old.recent(100)), b = seededFigures(fresh.recent(100));
    EXPECT_EQ(a.lastRttMs, b.lastRttMs);
    EXPECT_EQ(a.minRttMs, b.minRttMs);
    EXPECT_EQ(a.maxRttMs, b.maxRttMs);
    EXPECT_EQ(a.avgRttMs, b.avgRttMs);
    EXPECT_EQ(a.medianRttMs, b.medianRttMs);
    EXPECT_EQ(a.p95RttMs, b.p95RttMs);
    EXPECT_DOUBLE_EQ(a.minRttMs.value_or(0), 0.018);  // a new row
    EXPECT_DOUBLE_EQ(a.maxRttMs.value_or(0), 250.0);  // an old one, read as 250,000 µs
    EXPECT_DOUBLE_EQ(a.lastRttMs.value_or(0), 99.999);
}

}  // namespace
}  // namespace quorlan
