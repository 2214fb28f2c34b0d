// Plot preparation: 30 days of one site at one sample per 5 s, read from the history file
// and downsampled to the plot's pixel columns the way the History page asks for it (minute
// rollups where they fit), against a plain SELECT of the same rows on the same file,
// stepping through them and nothing more. Reading every sample into the downsampler is
// timed beside them for comparison.
//   plot_prep_bench [runs]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/Downsample.h"
#include "history/HistoryDatabase.h"
#include "history/SpanFigures.h"
#include "state/ProgramState.h"

namespace {

using namespace quorlan;
using Clock = std::chrono::steady_clock;
constexpr std::int64_t kFromMs = 1'790'000'000'000;
constexpr std::int64_t kStepMs = 5000;
constexpr int kSamples = 30 * 24 * 3600 / 5;  // 518,400
constexpr std::int64_t kToMs = kFromMs + kSamples * kStepMs;
constexpr int kColumns = 1920;  // a plot as wide as a full-HD screen
const SiteKey kSite{"10.1.1.1", "Depot"};

WallTime wallAt(std::int64_t ms) { return WallTime(std::chrono::milliseconds(ms)); }

// The month of one site, every 50th echo lost, with an outage a day; a week of another
// site beside it, so the query has rows to pass over.
void fill(HistoryDatabase& db) {
    const SiteKey other{"10.1.1.2", "Yard"};
    std::deque<ProbeSample> batch;
    std::vector<StateChange> changes;
    auto flush = [&] {
        if (const auto s = db.write(batch, changes); !s.ok()) throw std::runtime_error(s.reason);
        batch.clear();
        changes.clear();
    };
    for (int i = 0; i < kSamples; ++i) {
        for (const SiteKey* site : {&kSite, &other}) {
            if (site == &other && i % 4 != 0) continue;
            ProbeSample s;
            s.site = *site;
            s.at.wall = wallAt(kFromMs + i * kStepMs);
            s.timeoutMs = 2000;
            if (i % 50 != 0) {
                s.outcome = EchoOutcome::Reply;
                s.valid = true;
                s.roundTripUs = 20'000 + static_cast<std::uint32_t>(i * 7919 % 400) * 100;
                s.dataSize = 32;
                s.ttl = 64;
            }
            batch.push_back(std::move(s));
        }
        if (i % 17280 == 100) {  // once a day, five minutes DOWN
            for (const char* status : {fixed::Down, fixed::Up}) {
                StateChange c;
                c.site = kSite;
                c.at.wall = wallAt(kFromMs + (i + (status == fixed::Up ? 60 : 0)) * kStepMs);
                c.oldStatus = status == fixed::Up ? SiteStatus::Down : SiteStatus::Up;
                c.newStatus = statusFromText(status);
                c.clockText = "-";
                c.logLine = "-";
                changes.push_back(std::move(c));
            }
        }
        if (batch.size() >= 10000) flush();
    }
    flush();
}

// The rows the store's sample query reads, by the store's own SQL, stepped and left.
int plainSelect(sqlite3* db) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT at, rtt FROM echoes JOIN sites ON sites.id = echoes.site "
                           "WHERE sites.address = ? AND sites.location = ? AND at >= ? AND at < ? ORDER BY at",
                           -1, &q, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_bind_text(q, 1, kSite.address.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(q, 2, kSite.location.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(q, 3, kFromMs);
    sqlite3_bind_int64(q, 4, kToMs);
    int rows = 0;
    std::int64_t sink = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
        ++rows;
        sink += sqlite3_column_int64(q, 0) + sqlite3_column_int64(q, 1);
    }
    sqlite3_finalize(q);
    if (sink == 0) throw std::runtime_error("the SELECT read nothing");
    return rows;
}

DownsampledSeries everySample(HistoryDatabase& db) {
    Downsampler downsampler(kFromMs, kToMs, kColumns);
    for (const StoredSample& s : db.samples(kSite, wallAt(kFromMs), wallAt(kToMs)))
        downsampler.add({std::chrono::duration_cast<std::chrono::milliseconds>(s.at.time_since_epoch()).count(),
                         s.valid ? std::optional<double>(s.roundTripUs / 1000.0) : std::nullopt});
    return downsampler.finish();
}

// What the History page's plot costs: the store's reads and the downsampling, as
// SiteHistory::requestPlot has them done.
PreparedPlot preparePlot(HistoryDatabase& db) {
    DownsampledSeries series = db.plotSeries(kSite, kFromMs, kToMs, kColumns);
    const auto statuses = statusTimeline(db.changes(kSite, WallTime{}, wallAt(kToMs)));
    return {std::move(series), downPeriods(statuses, kFromMs, kToMs),
            {}};  // address marks: none in this history
}

// What the table's row of the site costs over the same span, as HistoryStore::querySpanFigures
// works it out.
SpanFigures tableFigures(HistoryDatabase& db) {
    const auto statuses = statusTimeline(db.changes(kSite, WallTime{}, wallAt(kToMs)));
    return spanFigures(kSite, db.spanTally(kSite, kFromMs, kToMs), statuses, kFromMs, kToMs);
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const auto folder = std::filesystem::temp_directory_path() / ("quorlan-plot-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "history.sqlite").string();
    int status = 0;
    try {
        HistoryDatabase store;
        if (const auto s = store.open(path); !s.ok()) throw std::runtime_error(s.reason);
        fill(store);
        sqlite3* plain = nullptr;
        if (sqlite3_open_v2(path.c_str(), &plain, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);

        double bestSelect = 1e9, bestPlot = 1e9, bestEverySample = 1e9, bestTable = 1e9;
        PreparedPlot plot;
        SpanFigures figures;
        DownsampledSeries fromSamples;
        for (int run = 0; run < runs; ++run) {
            auto start = Clock::now();
            const int rows = plainSelect(plain);
            bestSelect = std::min(bestSelect, msSince(start));
            if (rows != kSamples) throw std::runtime_error("the SELECT read " + std::to_string(rows) + " rows");

            start = Clock::now();
            plot = preparePlot(store);
            bestPlot = std::min(bestPlot, msSince(start));

            start = Clock::now();
            fromSamples = everySample(store);
            bestEverySample = std::min(bestEverySample, msSince(start));

            start = Clock::now();
            figures = tableFigures(store);
            bestTable = std::min(bestTable, msSince(start));
        }
        if (figures.outages != static_cast<int>(plot.down.size()))
            throw std::runtime_error("the table's outages differ from the plot's DOWN periods");
        if (fromSamples.line != plot.series.line || fromSamples.lost != plot.series.lost)
            throw std::runtime_error("the page's series differs from the one of every sample");
        sqlite3_close(plain);
        std::printf("samples: %d of one site over 30 days, %d pixel columns, best of %d runs\n", kSamples, kColumns,
                    runs);
        std::printf("plain SELECT of the rows:  %.1f ms\n", bestSelect);
        std::printf("series as the page builds it (rollups): %.1f ms (%zu points, %zu loss marks, %zu DOWN periods)\n",
                    bestPlot, plot.series.line.size(), plot.series.lost.size(), plot.down.size());
        std::printf("series from every sample (the same):    %.1f ms\n", bestEverySample);
        std::printf("ratio page/SELECT: %.2f\n", bestPlot / bestSelect);
        std::printf("the table's figures of the span: %.1f ms (loss %.2f %%, %d outages); ratio table/SELECT: %.2f\n",
                    bestTable, figures.lossPercent.value_or(-1), figures.outages, bestTable / bestSelect);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plot_prep_bench: %s\n", e.what());
        status = 1;
    }
    std::filesystem::remove_all(folder);
    return status;
}
