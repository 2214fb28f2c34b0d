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

namespace {

std::string hexByte(int b) {
    static const char digits[] = "0123456789abcdef";
    return {digits[(b >> 4) & 15], digits[b & 15]};
}

}  // namespace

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
    // The rollups are not what an export reads: loading without their triggers takes seconds.
    std::string sql;
    {
        sqlite3_stmt* triggers = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'", -1, &triggers, nullptr);
        while (sqlite3_step(triggers) == SQLITE_ROW)
            sql += std::string("DROP TRIGGER \"") + reinterpret_cast<const char*>(sqlite3_column_text(triggers, 0)) +
                   "\";";
        sqlite3_finalize(triggers);
    }
    const std::string n = std::to_string(sites);
    sql +=
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + n +
        ") INSERT INTO sites(address, location) SELECT '127.0.' || (i / 250) || '.' || (i % 250 + 1), "
        "'Branch office ' || i || ', \"north\" wing' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(samples) +
        ") INSERT INTO echoes(site, at, rtt, ttl, address) SELECT i % " + n + " + 1, " + std::to_string(startMs) +
        " + (i / " + n + ") * 5000 + i % 1000, CASE WHEN i % 20 = 7 THEN NULL ELSE 100 + i % 50000 END, "
        "CASE WHEN i % 20 = 7 THEN NULL ELSE 0 END, 0 FROM n;"
        "INSERT INTO failures(site, at, outcome, ttl, size, icmp_type, icmp_code, reporter, errno, timeout) "
        "SELECT site, at, 1, 0, 0, 0, 0, 0, 0, 2000 FROM echoes WHERE rtt IS NULL;"
        "COMMIT;";
    // Each site's one address, as the store numbers them: 127.0.x.y of its address text.
    sql += "BEGIN;";
    for (long long i = 0; i < sites; ++i)
        sql += "INSERT INTO addresses(site, n, ip, scope) VALUES(" + std::to_string(i + 1) + ", 0, x'7f00" +
               hexByte(static_cast<int>(i / 250)) + hexByte(static_cast<int>(i % 250 + 1)) + "', 0);";
    sql += "COMMIT;";
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", error);
        return 1;
    }
    sqlite3_close(db);
    return 0;
}
