// Makes a history file of the store's own schema holding `samples` echoes over `sites`
// sites, one every 5 s per site, a twentieth of them timeouts: what export_bench.sh reads.
//   export_fill FILE SAMPLES SITES
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "history/HistoryDatabase.h"

using namespace quorlan;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: export_fill FILE SAMPLES SITES\n");
        return 2;
    }
    const std::string path = argv[1];
    const long long samples = std::atoll(argv[2]), sites = std::atoll(argv[3]);
    {
        HistoryDatabase schema;
        if (const auto s = schema.open(path); !s.ok()) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), s.reason.c_str());
            return 1;
        }
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const long long startMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() -
        samples / sites * 5000;
    // The rollups are not what an export reads: loading without the trigger takes seconds.
    const std::string sql =
        "DROP TRIGGER samples_roll_up;"
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(sites) +
        ") INSERT INTO sites(address, location) SELECT '127.0.' || (i / 250) || '.' || (i % 250 + 1), "
        "'Branch office ' || i || ', \"north\" wing' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(samples) +
        ") INSERT INTO samples(site, at, outcome, valid, rtt, ttl, size, icmp_type, icmp_code, reporter, errno, "
        "timeout, detail, rtt_us) SELECT i % " + std::to_string(sites) + " + 1, " + std::to_string(startMs) +
        " + (i / " + std::to_string(sites) + ") * 5000 + i % 1000, CASE WHEN i % 20 = 7 THEN 1 ELSE 0 END, "
        "CASE WHEN i % 20 = 7 THEN 0 ELSE 1 END, (i % 50000) / 1000, CASE WHEN i % 20 = 7 THEN 0 ELSE 64 END, "
        "CASE WHEN i % 20 = 7 THEN 0 ELSE 32 END, 0, 0, 0, 0, 2000, NULL, "
        "CASE WHEN i % 20 = 7 THEN 0 ELSE 100 + i % 50000 END FROM n;"
        "COMMIT;";
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", error);
        return 1;
    }
    sqlite3_close(db);
    return 0;
}
