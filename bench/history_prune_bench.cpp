// A prune of 5,000,000 echoes: the longest stall of the loop that feeds the store (a 1 ms
// timer's longest gap) and the longest write of another connection to the same file (a
// second window) while the store's writer prunes in chunks, against the one DELETE that
// removed the same rows from a copy of the same file before.
//   history_prune_bench <folder> [sites] [seconds of old echoes]
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/TickWatch.h"
#include "bench/MessagesToStderr.h"
#include "history/HistoryDatabase.h"
#include "history/HistoryStore.h"
#include "platform/PollEventLoop.h"
#include "tests/support/HistoryBulkLoader.h"

using namespace quorlan;
using Clock = std::chrono::steady_clock;

namespace {

using NoWindow = bench::MessagesToStderr;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The seed's prune: one statement, one transaction, the lock held throughout.
double oneDelete(const std::string& path, std::int64_t cutMs) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const std::string sql = "BEGIN IMMEDIATE; DELETE FROM echoes WHERE at < " + std::to_string(cutMs) +
                            "; DELETE FROM failures WHERE at < " + std::to_string(cutMs) + "; COMMIT;";
    const auto t0 = Clock::now();
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    const double took = ms(Clock::now() - t0);
    sqlite3_close(db);
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [sites] [seconds]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int sites = argc > 2 ? std::atoi(argv[2]) : 200;
    const std::int64_t seconds = argc > 3 ? std::atoll(argv[3]) : 25'000;
    constexpr std::int64_t Day = 24 * 3'600'000LL;
    const std::int64_t now = nowMs();
    // Echoes a day and more old, which RawDays=1 prunes, and a few of today.
    const test::BulkHistory old{sites, now - Day - seconds * 1000 - 60'000, now - Day - 60'000, 1000, 10};
    const test::BulkHistory recent{sites, now - 600'000, now, 10'000, 10};
    const std::string path = folder + "/history.sqlite", copy = folder + "/copy.sqlite";
    std::int64_t removed = 0;
    {
        HistoryDatabase db;
        if (!db.open(path).ok()) return 1;
        removed = test::loadHistory(db, old);
        if (removed < 0 || test::loadHistory(db, recent) < 0) return 1;
    }
    {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        std::filesystem::copy_file(path, copy);
    }
    const double single = oneDelete(copy, now - Day - 30'000);

    PollEventLoop loop;
    NoWindow window;
    HistorySettings settings;
    settings.path = path;
    settings.rawDays = 1;
    settings.retentionDays = 0;
    settings.maxMegabytes = 0;
    std::atomic<bool> done{false};
    std::atomic<double> longestWrite{0};
    // Another window on the same file, writing a batch every 100 ms.
    std::thread other([&] {
        HistoryDatabase db;
        if (!db.open(path).ok()) std::exit(1);
        for (std::int64_t n = 0; !done; ++n) {
            ProbeSample s;
            s.site = {"127.0.9.9", "Elsewhere"};
            s.at.wall = WallTime(std::chrono::milliseconds(now + n));
            s.valid = true;
            s.outcome = EchoOutcome::Reply;
            const auto t0 = Clock::now();
            if (!db.write({s}, {}).ok()) std::fprintf(stderr, "the other window's write failed\n");
            longestWrite = std::max(longestWrite.load(), ms(Clock::now() - t0));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    bench::TickWatch watch(loop);
    const auto t0 = Clock::now();
    HistoryStore store(loop, window, settings);
    watch.start();
    // The monitor's echoes keep coming meanwhile; the prune is done once the oldest echo
    // held is a day old.
    std::unique_ptr<Timer> feed = loop.createTimer(), check = loop.createTimer();
    const auto feedSites = test::bulkSites(sites);
    std::int64_t fed = 0;
    feed->setInterval(5);
    feed->setOnTimer([&] {
        ProbeSample s = test::bulkEcho(recent, feedSites[static_cast<std::size_t>(fed % sites)], 0, 0);
        s.at.wall = std::chrono::system_clock::now();
        ++fed;
        store.onSample(s);
    });
    feed->setEnabled(true);
    bool pruned = false;
    check->setInterval(250);
    check->setOnTimer([&] {
        store.queryExtent([&](HistoryExtent e) { pruned = e.oldestEchoMs && *e.oldestEchoMs >= now - Day - 60'000; });
    });
    check->setEnabled(true);
    if (!loop.runUntil([&] { return pruned; }, std::chrono::minutes(30))) return 1;
    const double took = ms(Clock::now() - t0);
    watch.stop();
    const auto duringPrune = watch.longest;
    const double writeDuringPrune = longestWrite.load();
    // The baseline: the same loop, feed and other window for 10 s with nothing left to
    // prune, on the same machine in the same run.
    longestWrite = 0;
    watch.start();
    loop.runFor(std::chrono::seconds(10));
    watch.stop();
    const auto idle = watch.longest;
    const double idleWrite = longestWrite.load();
    done = true;
    other.join();
    store.close();
    auto msOf = [](std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("echoes pruned: %lld of %d sites\n", static_cast<long long>(removed), sites);
    std::printf("one DELETE (the lock held once): %.1f ms\n", single);
    std::printf("chunked prune on the writer thread: %.1f s in all\n", took / 1000);
    std::printf("longest loop stall: %.2f ms during the prune, %.2f ms without one\n", msOf(duringPrune), msOf(idle));
    std::printf("longest write of another connection: %.1f ms during the prune, %.1f ms without one\n",
                writeDuringPrune, idleWrite);
    std::printf("ratio longest write during the prune/one DELETE: %.3f\n", writeDuringPrune / single);
    std::printf("ratio loop stall during the prune/without: %.2f\n", msOf(duringPrune) / msOf(idle));
    return 0;
}
