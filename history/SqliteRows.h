#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "monitor/MonitorEvents.h"
#include "net/IpAddress.h"

// What the history file's reading and writing share: statements, columns and times.
namespace quorlan::sqlrows {

inline std::int64_t toMs(WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A file may hold any number; beyond what the clock can represent it reads as the limit.
inline WallTime fromMs(std::int64_t ms) {
    using std::chrono::milliseconds;
    constexpr auto limit = std::chrono::duration_cast<milliseconds>(WallTime::duration::max()).count();
    return WallTime{std::chrono::duration_cast<WallTime::duration>(milliseconds(std::clamp(ms, -limit, limit)))};
}

// The start of the bucket of `bucketMs` a moment falls in (earlier moments too).
inline std::int64_t floorTo(std::int64_t ms, std::int64_t bucketMs) {
    const std::int64_t q = ms / bucketMs;
    return (ms % bucketMs < 0 ? q - 1 : q) * bucketMs;
}

inline std::string text(sqlite3_stmt* s, int column) {
    const auto* p = sqlite3_column_text(s, column);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
             : std::string();
}

inline void bindText(sqlite3_stmt* s, int index, const std::string& value) {
    sqlite3_bind_text(s, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

// An address as stored: its 4 or 16 bytes, and its zone apart.
inline void bindAddress(sqlite3_stmt* s, int index, const IpAddress& a) {
    sqlite3_bind_blob(s, index, a.bytes.data(), a.isV4() ? 4 : 16, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, index + 1, a.scopeId);
}

inline IpAddress addressAt(sqlite3_stmt* s, int column) {
    IpAddress a;
    const int size = sqlite3_column_bytes(s, column);
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, column));
    a.family = size == 16 ? IpAddress::Family::V6 : IpAddress::Family::V4;
    if (bytes) std::copy(bytes, bytes + std::min(size, 16), a.bytes.begin());
    if (a.isV6()) a.scopeId = static_cast<std::uint32_t>(sqlite3_column_int64(s, column + 1));
    return a;
}

// A time that may be NULL, as a DOWN's first failure is where it was not recorded.
inline std::optional<WallTime> optionalTimeAt(sqlite3_stmt* s, int column) {
    if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
    return fromMs(sqlite3_column_int64(s, column));
}

// A round trip in microseconds: a file may hold any number, and what lies beyond a reply's
// range reads as its nearest end.
inline std::uint32_t microsecondsAt(sqlite3_stmt* s, int column) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(sqlite3_column_int64(s, column), 0, UINT32_MAX));
}

// A round trip as the plot takes it, in milliseconds.
inline double rttAt(sqlite3_stmt* s, int column) { return microsecondsAt(s, column) / 1000.0; }

// A statement that lives for one query.
class Query {
public:
    Query(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr); }
    ~Query() { sqlite3_finalize(stmt_); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    sqlite3_stmt* get() const { return stmt_; }
    bool row() { return stmt_ && sqlite3_step(stmt_) == SQLITE_ROW; }
    // Resets it and binds integers from the first parameter on.
    Query& with(std::initializer_list<std::int64_t> values) {
        sqlite3_reset(stmt_);
        int i = 0;
        for (const std::int64_t v : values) sqlite3_bind_int64(stmt_, ++i, v);
        return *this;
    }
    bool done() { return stmt_ && sqlite3_step(stmt_) == SQLITE_DONE; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// The columns probeSampleAt reads, in its order, from echoes `e` joined with failures `f`;
// a file only read may be older than the stale-address note.
inline std::string probeSampleColumns(bool withStale) {
    return std::string("e.at, e.rtt, e.ttl, e.address, f.outcome, f.ttl, f.size, f.icmp_type, f.icmp_code, "
                       "f.reporter, f.errno, f.timeout, f.detail, f.reporter_ip, f.reporter_scope, ") +
           (withStale ? "f.stale" : "NULL");
}
inline constexpr const char* EchoesWithFailures = " FROM echoes e LEFT JOIN failures f ON f.site = e.site AND f.at = e.at ";
// One echo with everything stored of it; `addresses` are the site's, by number.
ProbeSample probeSampleAt(sqlite3_stmt* s, const SiteKey& site, const std::vector<IpAddress>& addresses);

inline bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace quorlan::sqlrows
