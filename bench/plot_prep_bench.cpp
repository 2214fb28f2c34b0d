// Plot preparation: 30 days of one site at one sample per 5 s, read from an SQLite file
// and downsampled to the plot's pixel columns, against a plain SELECT of the same rows.
//   plot_prep_bench [runs]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/Downsample.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kFromMs = 1'790'000'000'000;
constexpr std::int64_t kStepMs = 5000;
constexpr int kSamples = 30 * 24 * 3600 / 5;  // 518,400
constexpr std::int64_t kToMs = kFromMs + kSamples * kStepMs;
constexpr int kColumns = 1920;  // a plot as wide as a full-HD screen

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

struct Db {
    sqlite3* db = nullptr;
    explicit Db(const std::string& path) { check(sqlite3_open(path.c_str(), &db), db, "open"); }
    ~Db() { sqlite3_close(db); }
    void exec(const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }
};

// One site's month, with every 50th echo lost and a day of another site beside it.
void fill(Db& db) {
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("CREATE TABLE sample(site INTEGER NOT NULL, wall_ms INTEGER NOT NULL, rtt_ms REAL)");
    db.exec("CREATE INDEX sample_by_site_time ON sample(site, wall_ms, rtt_ms)");
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db.db, "INSERT INTO sample VALUES(?, ?, ?)", -1, &insert, nullptr), db.db, "prepare");
    db.exec("BEGIN");
    for (int site = 1; site <= 2; ++site) {
        const int count = site == 1 ? kSamples : kSamples / 30;
        for (int i = 0; i < count; ++i) {
            sqlite3_bind_int(insert, 1, site);
            sqlite3_bind_int64(insert, 2, kFromMs + i * kStepMs);
            if (i % 50 == 0)
                sqlite3_bind_null(insert, 3);
            else
                sqlite3_bind_double(insert, 3, 20.0 + (i * 7919 % 400) / 10.0);
            check(sqlite3_step(insert), db.db, "insert");
            sqlite3_reset(insert);
        }
    }
    db.exec("COMMIT");
    sqlite3_finalize(insert);
}

// The rows the plot of site 1 reads, handed one by one to `each`.
template <class Each>
int selectMonth(Db& db, Each each) {
    sqlite3_stmt* select = nullptr;
    check(sqlite3_prepare_v2(db.db,
                             "SELECT wall_ms, rtt_ms FROM sample WHERE site = ? AND wall_ms >= ? AND wall_ms < ? "
                             "ORDER BY wall_ms",
                             -1, &select, nullptr),
          db.db, "prepare");
    sqlite3_bind_int(select, 1, 1);
    sqlite3_bind_int64(select, 2, kFromMs);
    sqlite3_bind_int64(select, 3, kToMs);
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        ++rows;
        each(sqlite3_column_int64(select, 0), sqlite3_column_type(select, 1) == SQLITE_NULL,
             sqlite3_column_double(select, 1));
    }
    sqlite3_finalize(select);
    return rows;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const auto folder = std::filesystem::temp_directory_path() / ("quorlan-plot-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    try {
        Db db((folder / "history.sqlite").string());
        fill(db);

        double bestSelect = 1e9, bestPlot = 1e9;
        std::size_t points = 0, marks = 0;
        for (int run = 0; run < runs; ++run) {
            // The baseline reads every column of every row, as the plot does.
            auto start = Clock::now();
            double sink = 0;
            const int selected = selectMonth(db, [&](std::int64_t t, bool lost, double rtt) {
                sink += static_cast<double>(t) + (lost ? 0 : rtt);
            });
            bestSelect = std::min(bestSelect, msSince(start));
            if (selected != kSamples || sink == 0) throw std::runtime_error("the SELECT read the wrong rows");

            start = Clock::now();
            quorlan::Downsampler downsampler(kFromMs, kToMs, kColumns);
            selectMonth(db, [&](std::int64_t t, bool lost, double rtt) {
                downsampler.add(lost ? quorlan::PlotSample{t, std::nullopt} : quorlan::PlotSample{t, rtt});
            });
            const quorlan::DownsampledSeries series = downsampler.finish();
            bestPlot = std::min(bestPlot, msSince(start));
            points = series.line.size();
            marks = series.lost.size();
        }
        std::printf("samples: %d of one site over 30 days, %d pixel columns, best of %d runs\n", kSamples, kColumns,
                    runs);
        std::printf("plain SELECT of the rows:     %.1f ms\n", bestSelect);
        std::printf("downsampled series built:     %.1f ms (%zu points, %zu loss marks)\n", bestPlot, points, marks);
        std::printf("ratio downsampled/SELECT: %.2f\n", bestPlot / bestSelect);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plot_prep_bench: %s\n", e.what());
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::filesystem::remove_all(folder);
    return 0;
}
