// The size under the cap: S sites at one echo a second for a simulated day, written a
// minute at a time with the prune's steps between the batches as the writer thread runs
// them, with MaxMegabytes=64; against the same day written without a cap in the same run.
// Prints the largest and the final size of the file with its -wal, and whether every hour
// of the day can still be plotted.
//   history_cap_bench <folder> [sites] [hours] [megabytes]
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "history/HistoryDatabase.h"
#include "tests/support/HistoryBulkLoader.h"

using namespace quorlan;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t Hour = 3'600'000;
constexpr std::int64_t Minute = 60'000;
// Enough steps after each minute's batch for the prune to keep up with the echoes.
constexpr int StepsPerBatch = 20;

std::int64_t sizeOf(const std::string& path) {
    std::int64_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        struct stat st {};
        if (stat((path + suffix).c_str(), &st) == 0) total += st.st_size;
    }
    return total;
}

struct Run {
    double seconds = 0;
    std::int64_t largest = 0, last = 0;
    int plottableHours = 0;
};

Run simulate(const std::string& path, int sites, int hours, std::int64_t capBytes) {
    Run run;
    HistoryDatabase db;
    if (!db.open(path).ok()) std::exit(1);
    const std::int64_t start = 1'790'000'000'000 / Hour * Hour;
    const test::BulkHistory plan{sites, start, start + hours * Hour, 1000, 20};
    const auto keys = test::bulkSites(sites);
    Retention retention;
    retention.maxBytes = capBytes;
    const auto t0 = Clock::now();
    std::deque<ProbeSample> batch;
    for (std::int64_t n = 0; plan.fromMs + n * plan.everyMs < plan.toMs; ++n) {
        for (int i = 0; i < sites; ++i) batch.push_back(test::bulkEcho(plan, keys[static_cast<std::size_t>(i)], i, n));
        if ((n + 1) * plan.everyMs % Minute != 0) continue;
        if (!db.write(batch, {}).ok()) std::exit(1);
        batch.clear();
        const WallTime now{std::chrono::milliseconds(plan.fromMs + (n + 1) * plan.everyMs)};
        for (int step = 0; step < StepsPerBatch; ++step)
            if (!db.pruneStep(retention, now).more) break;
        run.largest = std::max(run.largest, sizeOf(path));
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    run.last = sizeOf(path);
    for (int h = 0; h < hours; ++h)
        run.plottableHours += db.plotSeries(keys[0], start + h * Hour, start + (h + 1) * Hour, 1920).line.empty() ? 0 : 1;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [sites] [hours] [megabytes]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int sites = argc > 2 ? std::atoi(argv[2]) : 200;
    const int hours = argc > 3 ? std::atoi(argv[3]) : 24;
    const int megabytes = argc > 4 ? std::atoi(argv[4]) : 64;
    const Run free = simulate(folder + "/uncapped.sqlite", sites, hours, 0);
    const Run capped = simulate(folder + "/capped.sqlite", sites, hours, std::int64_t{megabytes} << 20);
    std::printf("%d sites, one echo a second each, %d simulated hours\n", sites, hours);
    auto line = [&](const char* name, const Run& r) {
        std::printf("%s largest %.1f MB, at the end %.1f MB, %d of %d hours plottable, %.1f s\n", name,
                    r.largest / 1048576.0, r.last / 1048576.0, r.plottableHours, hours, r.seconds);
    };
    line("no cap:               ", free);
    std::printf("MaxMegabytes=%d (%.1f MB + 5 %% = %.1f MB):\n", megabytes, megabytes * 1.0, megabytes * 1.05);
    line("  capped:             ", capped);
    std::printf("ratio of time capped/no cap: %.2f\n", capped.seconds / free.seconds);
    return 0;
}
