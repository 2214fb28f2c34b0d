// The reads that stream what is stored to an export, row by row, whatever its size.
#include <sqlite3.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "history/HistoryDatabase.h"
#include "history/HistorySchema.h"
#include "history/SqliteRows.h"

namespace quorlan {

namespace {

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

Statement prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    return Statement(s, &sqlite3_finalize);
}

void bindOptional(sqlite3_stmt* s, int index, const std::optional<std::string>& value) {
    if (value)
        sqlite3_bind_text(s, index, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(s, index);
}

HistoryDatabase::Failure readFailure(int code) {
    switch (code & 0xff) {
    case SQLITE_CORRUPT: return HistoryDatabase::Failure::Damaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return HistoryDatabase::Failure::Busy;
    case SQLITE_NOTADB: return HistoryDatabase::Failure::NotADatabase;
    default: return HistoryDatabase::Failure::CannotOpen;
    }
}

// A path as a file: URI takes it: what would end the path or start an escape, escaped.
std::string uriPath(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri;
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '%' || b == '?' || b == '#' || b <= ' ' || b >= 0x7f) {
            uri += '%';
            uri += hex[b >> 4];
            uri += hex[b & 15];
        } else {
            uri += c;
        }
    }
    return uri;
}

void bindRange(sqlite3_stmt* s, std::int64_t site, std::int64_t fromMs, std::int64_t toMs) {
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, site);
    sqlite3_bind_int64(s, 2, fromMs);
    sqlite3_bind_int64(s, 3, toMs);
}

}  // namespace

HistoryDatabase::Status HistoryDatabase::openForReading(const std::string& path) {
    Status s = openReadOnly(path, false);
    // A file in WAL mode is read through its -shm file, which a reader that may not write the
    // folder cannot make; while no writer has the file open there is none, and nothing
    // changes the file under the reader that would need it.
    if (!s.ok() && !std::filesystem::exists(path + "-wal") && ::access(path.c_str(), R_OK) == 0)
        if (Status again = openReadOnly(path, true); again.ok()) return again;
    return s;
}

HistoryDatabase::Status HistoryDatabase::openReadOnly(const std::string& path, bool immutable) {
    closeFile();
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty history. A
    // reading connection is used from one thread at a time, so it needs no mutex of its own.
    const std::string name = immutable ? "file:" + uriPath(path) + "?immutable=1" : path;
    if (sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | (immutable ? SQLITE_OPEN_URI : 0),
                        nullptr) !=
        SQLITE_OK) {
        Status s = fail(Failure::CannotOpen);
        closeFile();
        return s;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 2000);
    // A file of another program opens as well; its first read says what it is.
    const Statement probe = prepare(
        db_, "SELECT (SELECT 1 FROM echoes LIMIT 1), (SELECT 1 FROM sites LIMIT 1), (SELECT 1 FROM changes LIMIT 1)");
    const int rc = probe ? sqlite3_step(probe.get()) : SQLITE_ERROR;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        Status s = fail(readFailure(sqlite3_extended_errcode(db_)));
        // Reading only, an export cannot turn the earlier layout into this one.
        const Statement earlier = prepare(db_, "SELECT 1 FROM samples LIMIT 1");
        if (earlier && (sqlite3_step(earlier.get()) == SQLITE_ROW || sqlite3_errcode(db_) == SQLITE_DONE))
            s = {Failure::NotADatabase,
                 "it has the layout of an earlier build of Quorlan; start Quorlan or quorlan-monitor on it once, "
                 "which turns it into the current one"};
        closeFile();
        return s;
    }
    readOnly_ = true;
    staleColumn_ = hasColumn(db_, "failures", "stale");
    firstFailureColumn_ = hasColumn(db_, "changes", "first_failure_at");
    heldBackColumn_ = hasColumn(db_, "changes", "held_back");
    causeColumns_ = hasColumn(db_, "changes", "cause");
    return {};
}

void HistoryDatabase::stopReadsWhen(const std::atomic<bool>& stop) {
    if (!db_) return;
    // Asked every few thousand steps of the engine: a read stops within a millisecond or so.
    sqlite3_progress_handler(
        db_, 4096, [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; },
        const_cast<std::atomic<bool>*>(&stop));
}

std::vector<std::pair<std::int64_t, SiteKey>> HistoryDatabase::chosenSites(const SiteFilter& sites) {
    std::vector<std::pair<std::int64_t, SiteKey>> chosen;
    const Statement q = prepare(db_,
                                "SELECT id, address, location FROM sites WHERE (?1 IS NULL OR address = ?1) AND "
                                "(?1 IS NULL OR ?2 IS NULL OR location = ?2) ORDER BY id");
    if (!q) return chosen;
    bindOptional(q.get(), 1, sites.address);
    bindOptional(q.get(), 2, sites.location);
    while (sqlite3_step(q.get()) == SQLITE_ROW)
        chosen.push_back({sqlite3_column_int64(q.get(), 0), {sqlrows::text(q.get(), 1), sqlrows::text(q.get(), 2)}});
    return chosen;
}

HistoryDatabase::Status HistoryDatabase::forEachSample(const SiteFilter& sites, std::int64_t fromMs, std::int64_t toMs,
                                                       const SampleVisitor& each) {
    if (!db_) return {Failure::CannotOpen, "the file is not open"};
    const Statement q = prepare(db_, std::string("SELECT ") + sqlrows::probeSampleColumns(staleColumn_) + sqlrows::EchoesWithFailures +
                                         "WHERE e.site = ? AND e.at >= ? AND e.at < ? ORDER BY e.at");
    if (!q) return fail(readFailure(sqlite3_extended_errcode(db_)));
    for (const auto& [id, site] : chosenSites(sites)) {
        const std::vector<IpAddress> addresses = addressesOf(id);
        bindRange(q.get(), id, fromMs, toMs);
        int rc;
        while ((rc = sqlite3_step(q.get())) == SQLITE_ROW)
            if (!each(sqlrows::probeSampleAt(q.get(), site, addresses), true)) return {};
        if (rc != SQLITE_DONE) return fail(readFailure(sqlite3_extended_errcode(db_)));
    }
    return {};
}

std::int64_t HistoryDatabase::countSamples(const SiteFilter& sites, std::int64_t fromMs, std::int64_t toMs) {
    if (!db_) return 0;
    const Statement q = prepare(db_, "SELECT COUNT(*) FROM echoes WHERE site = ? AND at >= ? AND at < ?");
    if (!q) return 0;
    std::int64_t count = 0;
    for (const auto& chosen : chosenSites(sites)) {
        bindRange(q.get(), chosen.first, fromMs, toMs);
        if (sqlite3_step(q.get()) == SQLITE_ROW) count += sqlite3_column_int64(q.get(), 0);
    }
    return count;
}

HistoryDatabase::Status HistoryDatabase::forEachChange(const SiteFilter& sites, const ChangeVisitor& each) {
    if (!db_) return {Failure::CannotOpen, "the file is not open"};
    // The id is the order of recording, which a clock stepped back does not disturb.
    const Statement q = prepare(db_, std::string("SELECT at, old_status, new_status, ") + firstFailureColumn() +
                                         ", " + causeColumns() + " FROM changes WHERE site = ? ORDER BY id");
    if (!q) return fail(readFailure(sqlite3_extended_errcode(db_)));
    for (const auto& [id, site] : chosenSites(sites)) {
        sqlite3_reset(q.get());
        sqlite3_bind_int64(q.get(), 1, id);
        int rc;
        while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
            StoredChange change{WallTime(std::chrono::milliseconds(sqlite3_column_int64(q.get(), 0))),
                                statusFromText(sqlrows::text(q.get(), 1)),
                                statusFromText(sqlrows::text(q.get(), 2)), {},
                                sqlrows::optionalTimeAt(q.get(), 3)};
            change.cause = sqlrows::text(q.get(), 4);
            change.causeAddress = sqlrows::text(q.get(), 5);
            if (!each(site, change)) return {};
        }
        if (rc != SQLITE_DONE) return fail(readFailure(sqlite3_extended_errcode(db_)));
    }
    return {};
}

std::optional<ProbeSample> HistoryDatabase::lastFailureUpTo(const SiteKey& site, std::int64_t atMs) {
    if (!db_) return std::nullopt;
    const Statement q = prepare(db_, std::string("SELECT ") + sqlrows::probeSampleColumns(staleColumn_) + sqlrows::EchoesWithFailures +
                                         "WHERE e.site = ? AND e.at <= ? AND e.rtt IS NULL ORDER BY e.at DESC LIMIT 1");
    if (!q) return std::nullopt;
    std::optional<ProbeSample> latest;
    for (const std::int64_t id : storedIds(site)) {
        sqlite3_reset(q.get());
        sqlite3_bind_int64(q.get(), 1, id);
        sqlite3_bind_int64(q.get(), 2, atMs);
        if (sqlite3_step(q.get()) != SQLITE_ROW) continue;
        ProbeSample p = sqlrows::probeSampleAt(q.get(), site, addressesOf(id));
        if (!latest || latest->at.wall < p.at.wall) latest = std::move(p);
    }
    return latest;
}

}  // namespace quorlan
