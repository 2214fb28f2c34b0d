#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdint>
#include <map>
#include <string>

namespace quorlan::test {

// What a program left in its history file, read as any other reader of the file would.
struct HistoryFigures {
    std::int64_t samples = 0;
    std::int64_t lastSampleMs = 0;  // wall clock, ms since the epoch
    std::map<std::string, std::int64_t> samplesByAddress;
};

// Opened read-only, a file that does not exist yet is an error and is not created.
inline HistoryFigures readHistoryFigures(const std::string& path) {
    HistoryFigures f;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite can hand out a handle even when opening fails, and it must still be closed.
        sqlite3_close(db);
        return f;
    }
    // Waits up to 2 s for a writer's lock instead of failing at once.
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    const char* sql = "SELECT sites.address, COUNT(*), MAX(echoes.at) FROM echoes JOIN sites ON sites.id = echoes.site "
                      "GROUP BY sites.address";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const auto* address = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            const std::int64_t n = sqlite3_column_int64(st, 1);
            f.samplesByAddress[address ? address : ""] = n;
            f.samples += n;
            f.lastSampleMs = std::max<std::int64_t>(f.lastSampleMs, sqlite3_column_int64(st, 2));
        }
    }
    // The statement must go first: sqlite3_close refuses a connection that still has one.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return f;
}

// Waits, up to `limit`, for the next batch the store writes to `path`: after it, the next
// comes a batch interval later. False when none came.
inline bool waitForNextBatch(const std::string& path, std::chrono::milliseconds limit) {
    const std::int64_t had = readHistoryFigures(path).samples;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (readHistoryFigures(path).samples != had) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

inline std::int64_t wallNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace quorlan::test
