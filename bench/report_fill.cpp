// Makes a history file of the store's own schema holding a month of SITES sites as if each
// were pinged every 10 s: its hourly rollups (360 echoes an hour, one lost in 180), its first
// and last echo, and one 30-minute outage for every twentieth site: what report_bench.sh reads.
//   report_fill FILE SITES MONTH_START_MS MONTH_END_MS
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "history/HistoryDatabase.h"

using namespace quorlan;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: report_fill FILE SITES MONTH_START_MS MONTH_END_MS\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::string sites = argv[2], from = argv[3], to = argv[4];
    {
        HistoryDatabase schema;
        if (const auto s = schema.open(path); !s.ok()) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), s.reason.c_str());
            return 1;
        }
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The rollups are written as they would stand; their triggers would only double them.
    std::string sql;
    {
        sqlite3_stmt* triggers = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'", -1, &triggers, nullptr);
        while (sqlite3_step(triggers) == SQLITE_ROW)
            sql += std::string("DROP TRIGGER \"") + reinterpret_cast<const char*>(sqlite3_column_text(triggers, 0)) +
                   "\";";
        sqlite3_finalize(triggers);
    }
    const std::string hours = "(" + to + " - " + from + ") / 3600000";
    sql += "BEGIN;"
           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + sites +
           ") INSERT INTO sites(address, location) SELECT '127.0.' || (i / 250) || '.' || (i % 250 + 1), "
           "'Branch office ' || i FROM n;"
           "WITH RECURSIVE h(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM h WHERE k + 1 < " + hours +
           ") INSERT INTO hours(site, hour, replies, min_rtt, min_at, max_rtt, max_at, lost, first_loss_at, rtt_sum, "
           "address) SELECT sites.id, " + from + " / 3600000 + k, 358, 2000, NULL, 9000, NULL, 2, NULL, "
           "358 * (3000 + (sites.id * 7919 + k * 104729) % 20000), 0 FROM sites, h;"
           "INSERT INTO echoes(site, at, rtt, ttl, address) SELECT id, " + from + " + id, 3000, 0, 0 FROM sites;"
           "INSERT INTO echoes(site, at, rtt, ttl, address) SELECT id, " + to + " - 10000 + id, 3000, 0, 0 FROM sites;"
           "INSERT INTO changes(site, at, old_status, new_status, clock_text, log_line) SELECT id, " + from +
           " + id, '', 'Up', '', '' FROM sites;"
           "INSERT INTO changes(site, at, old_status, new_status, clock_text, log_line) SELECT id, " + from +
           " + 86400000 * (id % 28 + 1), 'Up', 'DOWN', '', '' FROM sites WHERE id % 20 = 0;"
           "INSERT INTO changes(site, at, old_status, new_status, clock_text, log_line) SELECT id, " + from +
           " + 86400000 * (id % 28 + 1) + 1800000, 'DOWN', 'Up', '', '' FROM sites WHERE id % 20 = 0;"
           "COMMIT;";
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", error ? error : "the fill failed");
        return 1;
    }
    sqlite3_close(db);
    return 0;
}
