// Recording cost: samples through the history store against a bare sqlite3 loop that
// inserts the same rows into the same table with one prepared statement, one
// transaction per 1,000 rows, in WAL mode like the store, and no minute rollups.
//   history_record_bench <folder> [samples] [sites]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/MessagesToStderr.h"
#include "history/HistoryDatabase.h"
#include "history/HistoryStore.h"
#include "platform/PollEventLoop.h"

using namespace quorlan;
using Clock = std::chrono::steady_clock;

namespace {

using NoWindow = bench::MessagesToStderr;

// Every tenth echo times out; the rest are replies.
ProbeSample sampleNo(long i, const std::vector<SiteKey>& sites, WallTime start) {
    ProbeSample s;
    s.site = sites[static_cast<std::size_t>(i) % sites.size()];
    s.at.wall = start + std::chrono::milliseconds(i);
    s.timeoutMs = 2000;
    if (i % 10 == 9) {
        s.outcome = EchoOutcome::Timeout;
        s.detail = "No reply from " + s.site.address + " within 2000 ms.";
    } else {
        s.outcome = EchoOutcome::Reply;
        s.valid = true;
        s.roundTripUs = static_cast<std::uint32_t>(i % 97 * 1000 + i % 1000);
        s.ttl = 64;
        s.dataSize = 32;
    }
    return s;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double bareLoop(const std::string& path, long count, const std::vector<SiteKey>& sites, WallTime start) {
    {
        HistoryDatabase schema;  // the same tables and index as the store's
        if (!schema.open(path).ok()) std::exit(1);
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    // The bare loop writes the samples alone; the store's minute rollups are its own cost.
    sqlite3_exec(db, "DROP TRIGGER echoes_roll_up", nullptr, nullptr, nullptr);
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const std::string sql = "INSERT INTO sites(id, address, location) VALUES(" + std::to_string(i + 1) + ", '" +
                                sites[i].address + "', '" + sites[i].location + "')";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, InsertSampleSql, -1, &insert, nullptr);
    const auto t0 = Clock::now();
    for (long i = 0; i < count; ++i) {
        if (i % 1000 == 0) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        const ProbeSample s = sampleNo(i, sites, start);
        bindSample(insert, static_cast<long>(i % static_cast<long>(sites.size())) + 1, s);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        if (i % 1000 == 999 || i == count - 1) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const double took = seconds(Clock::now() - t0);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return took;
}

double throughStore(const std::string& path, long count, const std::vector<SiteKey>& sites, WallTime start,
                    double& longestCallUs, long& callsOver1ms) {
    PollEventLoop loop;
    NoWindow window;
    HistorySettings settings;
    settings.path = path;
    HistoryStore store(loop, window, settings);
    store.flush();  // the file is open and ready, as after start-up
    longestCallUs = 0;
    const auto t0 = Clock::now();
    for (long i = 0; i < count; ++i) {
        const ProbeSample s = sampleNo(i, sites, start);
        const auto before = Clock::now();
        store.onSample(s);
        const double us = seconds(Clock::now() - before) * 1e6;
        longestCallUs = std::max(longestCallUs, us);
        callsOver1ms += us > 1000 ? 1 : 0;
    }
    store.flush();
    const double took = seconds(Clock::now() - t0);
    if (!store.onDisk()) std::exit(1);
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [samples] [sites]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const long count = argc > 2 ? std::atol(argv[2]) : 1'000'000;
    const long siteCount = argc > 3 ? std::atol(argv[3]) : 1000;
    std::vector<SiteKey> sites;
    for (long i = 0; i < siteCount; ++i)
        sites.push_back({"127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1),
                         "Site " + std::to_string(i)});
    const WallTime start = std::chrono::system_clock::now() - std::chrono::hours(1);

    // The sample is built inside both loops, so its cost is on both sides.
    const double bare = bareLoop(folder + "/bare.sqlite", count, sites, start);
    double longestUs = 0;
    long over1ms = 0;
    const double store = throughStore(folder + "/store.sqlite", count, sites, start, longestUs, over1ms);
    std::printf("samples: %ld over %ld sites\n", count, siteCount);
    std::printf("bare sqlite3 loop: %.3f us per sample (%.2f s)\n", bare / count * 1e6, bare);
    std::printf("history store:     %.3f us per sample (%.2f s)\n", store / count * 1e6, store);
    std::printf("the loop's side: longest call %.1f us, %ld of %ld calls over 1 ms\n", longestUs, over1ms, count);
    std::printf("ratio store/bare: %.2f\n", store / bare);
    return 0;
}
