// Bytes on disk per echo: the history file after N echoes over S sites (one a second per
// site, all replies), against a bare rowid table of (site, at, rtt) holding the same
// echoes, written in the same order and transactions in the same run.
//   history_size_bench <folder> [echoes] [sites]
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "history/HistoryDatabase.h"
#include "tests/support/HistoryBulkLoader.h"

using namespace quorlan;

namespace {

// A file that is missing counts as 0, as the -wal does once SQLite has removed it on closing the
// last connection.
std::int64_t sizeOf(const std::string& path) {
    std::int64_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        struct stat st {};
        if (stat((path + suffix).c_str(), &st) == 0) total += st.st_size;
    }
    return total;
}

// Ends the process on an SQL error, so no ratio is printed from a half-written table.
void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error ? error : "");
        std::exit(1);
    }
}

// Gives -1 when the statement can't be prepared or has no row, for example where SQLite was built
// without dbstat. A SUM over no rows is NULL, which reads as 0.
std::int64_t one(sqlite3* db, const char* sql) {
    sqlite3_stmt* q = nullptr;
    std::int64_t n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
        n = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    return n;
}

// The checkpointed file alone: what stays once the -wal is folded in.
void checkpoint(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The connections that wrote the file should be closed by now, because a busy one can keep the
    // checkpoint from emptying the -wal.
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
}

std::int64_t bareTable(const std::string& path, const test::BulkHistory& plan) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // With no index and no declared key, each row costs only its three values and SQLite's own
    // rowid and record overhead, which makes this the baseline.
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
             "CREATE TABLE bare(site INTEGER, at INTEGER, rtt INTEGER)");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO bare VALUES(?,?,?)", -1, &insert, nullptr);
    const auto sites = test::bulkSites(plan.sites);
    std::int64_t rows = 0;
    exec(db, "BEGIN");
    // Time is the outer loop and sites the inner one, so rows of different sites alternate as they
    // would arrive live.
    for (std::int64_t n = 0; plan.fromMs + n * plan.everyMs < plan.toMs; ++n) {
        for (int i = 0; i < plan.sites; ++i) {
            const ProbeSample s = test::bulkEcho(plan, sites[static_cast<std::size_t>(i)], i, n);
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_int64(insert, 2,
                               std::chrono::duration_cast<std::chrono::milliseconds>(s.at.wall.time_since_epoch()).count());
            sqlite3_bind_int64(insert, 3, s.roundTripUs);
            sqlite3_step(insert);
            sqlite3_reset(insert);
            // Commits every 100,000 rows and opens the next transaction at once. When the total is
            // a multiple of that, as with 10,000,000, the final COMMIT below closes an empty
            // transaction, which SQLite accepts.
            if (++rows % 100'000 == 0) exec(db, "COMMIT; BEGIN");
        }
    }
    exec(db, "COMMIT");
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [echoes] [sites]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const long echoes = argc > 2 ? std::atol(argv[2]) : 10'000'000;
    const int sites = argc > 3 ? std::atoi(argv[3]) : 1000;
    // A fixed start keeps the stored width of the times equal from run to run: SQLite needs 6
    // bytes for an integer of this size.
    const std::int64_t start = 1'790'000'000'000;
    // The division drops a remainder: 1,000,500 echoes over 1,000 sites become 1,000 seconds and
    // 1,000,000 echoes. That is why the sizes below are divided by the rows counted, not by
    // `echoes`.
    const test::BulkHistory plan{sites, start, start + echoes / sites * 1000, 1000, 0};

    const std::string barePath = folder + "/bare.sqlite", storePath = folder + "/history.sqlite";
    const std::int64_t bareRows = bareTable(barePath, plan);
    checkpoint(barePath);
    std::int64_t stored = 0;
    {
        // The block closes the database before the checkpoint opens its own connection.
        HistoryDatabase db;
        if (!db.open(storePath).ok()) return 1;
        stored = test::loadHistory(db, plan);
        if (stored < 0) return 1;
    }
    checkpoint(storePath);
    sqlite3* db = nullptr;
    sqlite3_open(storePath.c_str(), &db);
    // dbstat counts whole pages, including their unused space, and lists an index under its own
    // name, so this covers the table's tree alone.
    const std::int64_t echoTable = one(db, "SELECT SUM(pgsize) FROM dbstat WHERE name = 'echoes'");
    sqlite3_close(db);
    const double bare = static_cast<double>(sizeOf(barePath)) / static_cast<double>(bareRows);
    const double file = static_cast<double>(sizeOf(storePath)) / static_cast<double>(stored);
    std::printf("echoes: %lld over %d sites\n", static_cast<long long>(stored), sites);
    std::printf("bare rowid table (site, at, rtt): %.2f bytes per echo (%.1f MB)\n", bare, sizeOf(barePath) / 1e6);
    std::printf("history file, every table:        %.2f bytes per echo (%.1f MB)\n", file, sizeOf(storePath) / 1e6);
    // Skips the line when `one` gave -1 or 0; the other figures don't depend on dbstat.
    if (echoTable > 0)
        std::printf("history file, echo rows alone:    %.2f bytes per echo (dbstat)\n",
                    static_cast<double>(echoTable) / static_cast<double>(stored));
    std::printf("ratio file/bare: %.2f\n", file / bare);
    return 0;
}
