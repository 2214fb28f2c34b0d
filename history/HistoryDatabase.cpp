/*
 * Stores the monitoring history in one SQLite file and reads it back. open sets up the connection,
 * checks the file, brings the schema up to date and prepares the insert statements, and has to
 * succeed before anything can be written. write stores a whole batch in one transaction or none of
 * it, turning sites and addresses into numbers through siteIds_ and addressNumbers_. Those caches
 * hold only while their rows exist, so a rollback or a close empties them. Reads prepare their own
 * queries and look site ids up afresh. SQLite's error codes reach the caller as a Status with a
 * Failure kind and a reason.
 */
#include "history/HistoryDatabase.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

#include "history/SqliteRows.h"

namespace quorlan {

using namespace sqlrows;

namespace {

// A name without address: nothing was sent. Stored apart from the echo outcomes, so that
// the history tells it from a send that failed; older programs read it as a timeout.
constexpr int kUnresolvedStored = 4;

// probeSampleAt undoes this: the stored 4 comes back as SendError with `unresolved` set.
int storedOutcome(const ProbeSample& p) { return p.unresolved ? kUnresolvedStored : static_cast<int>(p.outcome); }

// A file may hold anything; an outcome this program never wrote reads as a timeout.
EchoOutcome outcomeOf(int stored) {
    // The upper bound is SendError, so an enumerator added after it would be read back as Timeout
    // until the bound moves with it. The number must also stay clear of kUnresolvedStored, which
    // is tested before this is called.
    return stored >= 0 && stored <= static_cast<int>(EchoOutcome::SendError) ? static_cast<EchoOutcome>(stored)
                                                                              : EchoOutcome::Timeout;
}

// A valid reply has the monitor's 32 data bytes; the rest is the failure's row.
constexpr std::uint16_t kValidDataSize = 32;

// `n` comes from the file and is checked on both sides: with two known addresses, 0 and 1 give an
// address, while -1 and 2 give the empty one.
IpAddress addressNumbered(const std::vector<IpAddress>& addresses, std::int64_t n) {
    return n >= 0 && static_cast<std::size_t>(n) < addresses.size() ? addresses[static_cast<std::size_t>(n)]
                                                                     : IpAddress{};
}

HistoryDatabase::Failure failureOf(int code) {
    // Extended codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT, 517, becomes
    // 5, SQLITE_BUSY. A full disk or an I/O error has no case of its own and ends as CannotWrite.
    switch (code & 0xff) {
    case SQLITE_NOTADB: return HistoryDatabase::Failure::NotADatabase;
    case SQLITE_CORRUPT: return HistoryDatabase::Failure::Damaged;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH: return HistoryDatabase::Failure::CannotOpen;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return HistoryDatabase::Failure::Busy;
    default: return HistoryDatabase::Failure::CannotWrite;
    }
}

// Two echoes of one site can end in the same millisecond (two windows on one file); the
// later is stored a millisecond on rather than lost. Beyond this many, it is one echo twice.
constexpr int kSameMillisecondTries = 16;

}  // namespace

// The column numbers follow the list that probeSampleColumns puts into the SELECT, so the two
// change together. Column 0 is the time, 1 to 3 belong to the echo and those from 4 on to its
// failure.
ProbeSample sqlrows::probeSampleAt(sqlite3_stmt* s, const SiteKey& site, const std::vector<IpAddress>& addresses) {
    ProbeSample p;
    p.site = site;
    p.at.wall = fromMs(sqlite3_column_int64(s, 0));
    p.sentTo = addressNumbered(addresses, sqlite3_column_int64(s, 3));
    // A stored round trip is what marks a valid reply; NULL means the echo was lost.
    if (sqlite3_column_type(s, 1) != SQLITE_NULL) {
        p.outcome = EchoOutcome::Reply;
        p.valid = true;
        p.roundTripUs = microsecondsAt(s, 1);
        p.ttl = static_cast<std::uint8_t>(ttlOfStored(sqlite3_column_int64(s, 2)));
        p.dataSize = kValidDataSize;
        return p;
    }
    // With no outcome stored the loss counts as a timeout. The numeric columns below read as 0
    // where they are NULL, which is how SQLite converts it.
    const int stored = sqlite3_column_type(s, 4) == SQLITE_NULL ? static_cast<int>(EchoOutcome::Timeout)
                                                                 : sqlite3_column_int(s, 4);
    p.unresolved = stored == kUnresolvedStored;
    p.outcome = p.unresolved ? EchoOutcome::SendError : outcomeOf(stored);
    p.ttl = static_cast<std::uint8_t>(sqlite3_column_int(s, 5));
    p.dataSize = static_cast<std::uint16_t>(sqlite3_column_int(s, 6));
    p.icmpType = static_cast<std::uint8_t>(sqlite3_column_int(s, 7));
    p.icmpCode = static_cast<std::uint8_t>(sqlite3_column_int(s, 8));
    p.reporter = static_cast<std::uint32_t>(sqlite3_column_int64(s, 9));
    p.errorNumber = sqlite3_column_int(s, 10);
    p.timeoutMs = static_cast<std::uint32_t>(sqlite3_column_int64(s, 11));
    p.detail = text(s, 12);
    // NULL leaves the reporter's address empty, matching insertSample, which stores an empty
    // address as NULL. addressAt reads an address and its scope, so column 14 is used here as well
    // and the note follows in 15.
    if (sqlite3_column_type(s, 13) == SQLITE_BLOB) p.reporterAddress = addressAt(s, 13);
    p.staleNote = text(s, 15);
    return p;
}

const char* const InsertSampleSql = "INSERT INTO echoes(site, at, rtt, ttl, address) VALUES(?,?,?,?,?)";

// Fills the five parameters of InsertSampleSql in their order. Round trip and ttl are either both
// set or both NULL.
void bindSample(sqlite3_stmt* s, std::int64_t siteId, const ProbeSample& p) {
    sqlite3_bind_int64(s, 1, siteId);
    sqlite3_bind_int64(s, 2, toMs(p.at.wall));
    if (p.valid) {
        sqlite3_bind_int64(s, 3, p.roundTripUs);
        sqlite3_bind_int64(s, 4, storedTtl(p.ttl));
    } else {
        sqlite3_bind_null(s, 3);
        sqlite3_bind_null(s, 4);
    }
    // Holds the place of the address number, which is not known here. insertSample binds the real
    // number over it before stepping.
    sqlite3_bind_int64(s, 5, 0);
}

HistoryDatabase::~HistoryDatabase() { closeFile(); }

// Has to run before any further call on the connection, because SQLite's message describes the
// latest one. That is why callers build the Status first and only then roll back or close.
HistoryDatabase::Status HistoryDatabase::fail(Failure kind) {
    // SQLite hands back no connection at all when it cannot allocate one, so there is nothing to
    // ask for a message.
    if (!db_) return {kind, "out of memory"};
    Status s{kind, sqlite3_errmsg(db_)};
    // "disk I/O error" alone hides whether the disk is full or the file too large.
    if (const int err = sqlite3_system_errno(db_)) s.reason += std::string(" (") + std::strerror(err) + ")";
    return s;
}

HistoryDatabase::Status HistoryDatabase::open(const std::string& path) {
    closeFile();
    // A failed open usually still leaves a connection behind. It supplies the reason and then has
    // to be closed.
    const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        Status s = fail(Failure::CannotOpen);
        closeFile();
        return s;
    }
    sqlite3_extended_result_codes(db_, 1);
    // Waits up to two seconds for another connection's lock before giving SQLITE_BUSY; setBusyWait
    // changes this later.
    sqlite3_busy_timeout(db_, 2000);
    // SQLite quietly falls back to reading a file it may not write.
    if (sqlite3_db_readonly(db_, "main") == 1) {
        closeFile();
        return {Failure::CannotOpen, "the file is read-only"};
    }
    // WAL with NORMAL sync: a killed program loses at most the batch being written, and
    // the file stays whole. auto_vacuum takes effect on a new file only; the -wal is
    // checkpointed at 1 MiB and cut back to it rather than staying at its largest. A file that
    // has pages is left as it is until it is found whole.
    bool empty = false;
    {
        Query pages(db_, "PRAGMA page_count");
        empty = pages.row() && sqlite3_column_int64(pages.get(), 0) == 0;
    }
    // auto_vacuum comes first because it must be set before the file has its first page, and the
    // switch to WAL may write one. For a file with content, SELECT 1 merely fills the slot. With
    // pages of 4096 bytes, 256 of them make the 1 MiB.
    for (const char* sql : {empty ? "PRAGMA auto_vacuum=INCREMENTAL" : "SELECT 1", "PRAGMA journal_mode=WAL",
                            "PRAGMA synchronous=NORMAL", "PRAGMA journal_size_limit=1048576",
                            "PRAGMA wal_autocheckpoint=256"}) {
        if (!exec(db_, sql)) {
            Status s = fail(failureOf(sqlite3_extended_errcode(db_)));
            closeFile();
            return s;
        }
    }
    if (createTraceTables(db_) != SQLITE_OK || createUsualPathTable(db_) != SQLITE_OK) {
        Status s = fail(failureOf(sqlite3_extended_errcode(db_)));
        closeFile();
        return s;
    }
    bool whole = false;
    {
        Query check(db_, "PRAGMA quick_check");
        // A sound file gives the single row "ok". Any other text, or no row at all, leaves `whole`
        // false.
        whole = check.row() && text(check.get(), 0) == "ok";
    }
    if (!whole) {
        closeFile();
        return {Failure::Damaged, "the integrity check failed"};
    }
    // The upgrade rewrites nothing until the check above has passed.
    if (!createOrUpgradeSchema(db_)) {
        Status s = fail(failureOf(sqlite3_extended_errcode(db_)));
        closeFile();
        return s;
    }
    // The reads build their column lists from flags like these, as samples does with staleColumn_
    // and changes with heldBackColumn_. After the schema step the columns are there.
    staleColumn_ = true;
    firstFailureColumn_ = true;
    heldBackColumn_ = true;
    causeColumns_ = true;
    // Statements can be prepared only once their tables and columns exist, hence after the schema
    // step.
    if (Status s = prepareAll(); !s.ok()) {
        closeFile();
        return s;
    }
    return {};
}

void HistoryDatabase::setBusyWait(std::chrono::milliseconds wait) {
    // A negative wait becomes 0, which makes SQLite report a lock at once.
    if (db_) sqlite3_busy_timeout(db_, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
}

// Each statement listed here needs its place in finalizeAll too. The order of the question marks
// is what the binding code counts by, so a new column means a new number there.
HistoryDatabase::Status HistoryDatabase::prepareAll() {
    const std::pair<sqlite3_stmt**, const char*> statements[] = {
        {&insertSample_, InsertSampleSql},
        {&insertFailure_,
         "INSERT OR REPLACE INTO failures(site, at, outcome, ttl, size, icmp_type, icmp_code, reporter, errno, "
         "timeout, detail, reporter_ip, reporter_scope, stale) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)"},
        {&insertChange_,
         "INSERT OR IGNORE INTO changes(site, at, old_status, new_status, clock_text, log_line, first_failure_at, "
         "held_back) VALUES(?,?,?,?,?,?,?,?)"},
        {&insertSite_, "INSERT INTO sites(address, location) VALUES(?,?)"},
        {&findSite_, "SELECT id FROM sites WHERE address = ? AND location = ?"},
    };
    for (const auto& [stmt, sql] : statements)
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) != SQLITE_OK)
            return fail(failureOf(sqlite3_extended_errcode(db_)));
    return {};
}

void HistoryDatabase::finalizeAll() {
    // Finalizing a null statement does nothing, so this also serves after prepareAll stopped
    // halfway. The pointers are cleared so that a second call finds nothing to free.
    for (sqlite3_stmt** s : {&insertSample_, &insertFailure_, &insertChange_, &insertSite_, &findSite_}) {
        sqlite3_finalize(*s);
        *s = nullptr;
    }
}

// Serves a file that was opened fully, partly or not at all. The caches must go with the
// connection: another file numbers its sites and addresses in its own way, and an old id would
// file echoes under the wrong site.
void HistoryDatabase::closeFile() {
    finalizeAll();
    siteIds_.clear();
    addressNumbers_.clear();
    prune_.reset();
    // close_v2: a statement still alive somewhere must not keep the connection for good.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    readOnly_ = false;
}

std::int64_t HistoryDatabase::siteId(const SiteKey& site) {
    // Three steps: the cache, then the table, then a new row. Only an id whose row was found or
    // inserted is cached; -1 reports a failed insert.
    if (auto it = siteIds_.find(site); it != siteIds_.end()) return it->second;
    std::int64_t id = -1;
    bindText(findSite_, 1, site.address);
    bindText(findSite_, 2, site.location);
    if (sqlite3_step(findSite_) == SQLITE_ROW) id = sqlite3_column_int64(findSite_, 0);
    // A statement has to be reset before it can be bound again, so this happens whatever the step
    // returned.
    sqlite3_reset(findSite_);
    if (id < 0) {
        bindText(insertSite_, 1, site.address);
        bindText(insertSite_, 2, site.location);
        const int rc = sqlite3_step(insertSite_);
        sqlite3_reset(insertSite_);
        if (rc != SQLITE_DONE) return -1;
        id = sqlite3_last_insert_rowid(db_);
    }
    siteIds_.emplace(site, id);
    return id;
}

// Numbers count from 0 separately for each site, which lets an echo store a small number in place
// of the address.
std::int64_t HistoryDatabase::addressNumber(std::int64_t site, const IpAddress& address) {
    const auto key = std::make_pair(site, address);
    if (auto it = addressNumbers_.find(key); it != addressNumbers_.end()) return it->second;
    std::int64_t n = -1;
    {
        Query find(db_, "SELECT n FROM addresses WHERE site = ? AND ip = ? AND scope = ?");
        sqlite3_bind_int64(find.get(), 1, site);
        bindAddress(find.get(), 2, address);
        if (find.row()) n = sqlite3_column_int64(find.get(), 0);
    }
    if (n < 0) {
        // A site with numbers 0 and 1 gives the next address 2. For its first address MAX is NULL,
        // which COALESCE turns into 0. Doing this inside the INSERT means no other writer can take
        // the number in between, and RETURNING hands it back.
        Query add(db_,
                  "INSERT INTO addresses(site, n, ip, scope) "
                  "VALUES(?1, (SELECT COALESCE(MAX(n) + 1, 0) FROM addresses WHERE site = ?1), ?2, ?3) RETURNING n");
        sqlite3_bind_int64(add.get(), 1, site);
        // Binds two parameters, the address and its scope.
        bindAddress(add.get(), 2, address);
        if (!add.row()) return -1;
        n = sqlite3_column_int64(add.get(), 0);
    }
    addressNumbers_.emplace(key, n);
    return n;
}

// Makes a vector whose index is the address number, as addressNumbered expects. Stored numbers 0
// and 2 give three entries, the middle one empty.
std::vector<IpAddress> HistoryDatabase::addressesOf(std::int64_t site) {
    std::vector<IpAddress> addresses;
    Query q(db_, "SELECT n, ip, scope FROM addresses WHERE site = ? ORDER BY n");
    sqlite3_bind_int64(q.get(), 1, site);
    while (q.row()) {
        const auto n = static_cast<std::size_t>(std::max<std::int64_t>(0, sqlite3_column_int64(q.get(), 0)));
        // Capped at 65536 entries, so that a huge number in a damaged file cannot ask for that
        // much memory; a number past the cap is left out. A negative one lands in slot 0, where a
        // real 0 overwrites it, as it sorts later.
        if (n >= addresses.size()) addresses.resize(std::min<std::size_t>(n + 1, 1u << 16));
        if (n < addresses.size()) addresses[n] = addressAt(q.get(), 1);
    }
    return addresses;
}

bool HistoryDatabase::insertSample(std::int64_t site, const ProbeSample& p) {
    const std::int64_t address = addressNumber(site, p.sentTo);
    if (address < 0) return false;
    std::int64_t at = toMs(p.at.wall);
    int rc = SQLITE_CONSTRAINT;
    // rc starts as a constraint error just to enter the loop. If 5000 is taken, the next try is
    // 5001, and so on up to 5015; any other result ends it.
    for (int tries = 0; tries < kSameMillisecondTries && (rc & 0xff) == SQLITE_CONSTRAINT; ++tries, ++at) {
        bindSample(insertSample_, site, p);
        // Replaces the time and the address that bindSample has just bound.
        sqlite3_bind_int64(insertSample_, 2, at);
        sqlite3_bind_int64(insertSample_, 5, address);
        rc = sqlite3_step(insertSample_);
        sqlite3_reset(insertSample_);
    }
    if ((rc & 0xff) == SQLITE_CONSTRAINT) return true;  // the same echo, stored already
    if (rc != SQLITE_DONE) return false;
    if (p.valid) return true;
    sqlite3_stmt* f = insertFailure_;
    // The loop moves `at` on once more after the successful try, so at - 1 is the time really
    // stored. Echo stored at 5001: `at` is 5002 and the failure gets 5001. Both rows need the same
    // time, for the reads join a failure to its echo. The values stand in the order of the first
    // ten parameters.
    const std::int64_t values[] = {site,        at - 1,      storedOutcome(p), p.ttl, p.dataSize,
                                   p.icmpType, p.icmpCode, p.reporter,                 p.errorNumber, p.timeoutMs};
    for (int i = 0; i < 10; ++i) sqlite3_bind_int64(f, i + 1, values[i]);
    if (p.detail.empty())
        sqlite3_bind_null(f, 11);
    else
        bindText(f, 11, p.detail);
    if (p.reporterAddress == IpAddress{}) {
        sqlite3_bind_null(f, 12);
        sqlite3_bind_null(f, 13);
    } else {
        // Fills 12 and 13, which is why the empty case sets both to NULL and the note is number
        // 14.
        bindAddress(f, 12, p.reporterAddress);
    }
    if (p.staleNote.empty())
        sqlite3_bind_null(f, 14);
    else
        bindText(f, 14, p.staleNote);
    rc = sqlite3_step(f);
    sqlite3_reset(f);
    return rc == SQLITE_DONE;
}

// A change the file already has is ignored by the INSERT and still ends in SQLITE_DONE, so writing
// a batch again does not fail on it.
bool HistoryDatabase::insertChange(std::int64_t site, const StateChange& c) {
    sqlite3_stmt* s = insertChange_;
    sqlite3_bind_int64(s, 1, site);
    sqlite3_bind_int64(s, 2, toMs(c.at.wall));
    bindText(s, 3, statusText(c.oldStatus));
    bindText(s, 4, statusText(c.newStatus));
    bindText(s, 5, c.clockText);
    bindText(s, 6, c.logLine);
    // The first failure belongs to the start of an outage; for a change to any other status it is
    // stored as NULL even if set.
    if (c.newStatus == SiteStatus::Down && c.firstFailureAt)
        sqlite3_bind_int64(s, 7, toMs(*c.firstFailureAt));
    else
        sqlite3_bind_null(s, 7);
    // NULL stands for "not held back"; changes reads it as 0 and so as false.
    if (c.heldBack)
        sqlite3_bind_int64(s, 8, 1);
    else
        sqlite3_bind_null(s, 8);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
}

// `downAt` has to be the time of the DOWN change itself, as the row is matched to the millisecond.
// An UPDATE that matches no row also ends in SQLITE_DONE, so true means that the statement ran.
bool HistoryDatabase::noteOutageCause(const SiteKey& site, WallTime downAt, const OutageCauseNote& note) {
    if (!db_ || readOnly_) return false;
    Query q(db_, "UPDATE changes SET cause = ?, behind = ? WHERE site = (SELECT id FROM sites WHERE address = ? AND "
                 "location = ?) AND at = ? AND new_status = 'DOWN'");
    bindText(q.get(), 1, note.cause);
    bindText(q.get(), 2, note.address);
    bindText(q.get(), 3, site.address);
    bindText(q.get(), 4, site.location);
    sqlite3_bind_int64(q.get(), 5, toMs(downAt));
    return sqlite3_step(q.get()) == SQLITE_DONE;
}

bool HistoryDatabase::insertAddressChange(std::int64_t site, const AddressChange& c) {
    Query q(db_, "INSERT OR IGNORE INTO address_changes(site, at, old_ip, old_scope, new_ip, new_scope) "
                 "VALUES(?,?,?,?,?,?)");
    sqlite3_bind_int64(q.get(), 1, site);
    sqlite3_bind_int64(q.get(), 2, toMs(c.at.wall));
    // Each address takes two parameters, so the old one fills 3 and 4 and the new one 5 and 6.
    bindAddress(q.get(), 3, c.oldAddress);
    bindAddress(q.get(), 5, c.newAddress);
    return q.done();
}

HistoryDatabase::Status HistoryDatabase::write(const std::deque<ProbeSample>& samples,
                                               const std::vector<StateChange>& changes,
                                               const std::vector<AddressChange>& addressChanges) {
    if (!db_) return {Failure::CannotWrite, "the file is not open"};
    if (readOnly_) return {Failure::CannotWrite, "the file is open for reading only"};
    // Nothing to store needs no transaction and no lock.
    if (samples.empty() && changes.empty() && addressChanges.empty()) return {};
    // The reason is taken before the ROLLBACK, which would replace SQLite's last error. Keeping
    // the caches would let a later batch use ids whose rows no longer exist.
    auto abandon = [this] {
        Status s = fail(failureOf(sqlite3_extended_errcode(db_)));
        exec(db_, "ROLLBACK");
        // Sites and addresses added in the lost transaction are gone with it.
        siteIds_.clear();
        addressNumbers_.clear();
        return s;
    };
    // IMMEDIATE takes the write lock at the start, so a busy file shows here and not halfway
    // through the rows.
    if (!exec(db_, "BEGIN IMMEDIATE")) return abandon();
    for (const ProbeSample& p : samples) {
        const std::int64_t id = siteId(p.site);
        if (id < 0 || !insertSample(id, p)) return abandon();
    }
    for (const StateChange& c : changes) {
        const std::int64_t id = siteId(c.site);
        if (id < 0 || !insertChange(id, c)) return abandon();
    }
    for (const AddressChange& c : addressChanges) {
        const std::int64_t id = siteId(c.site);
        if (id < 0 || !insertAddressChange(id, c)) return abandon();
    }
    // A COMMIT that fails, on a busy file for instance, can leave the transaction open; abandon
    // ends it.
    if (!exec(db_, "COMMIT")) return abandon();
    return {};
}

// A transaction of its own, so a trace that fails takes nothing else with it. siteId belongs
// inside, so that a new site is rolled back together with its trace. addressNumbers_ can stay on
// failure, as no address is numbered here.
HistoryDatabase::Status HistoryDatabase::writeTrace(const TraceTaken& trace) {
    if (!db_) return {Failure::CannotWrite, "the file is not open"};
    if (readOnly_) return {Failure::CannotWrite, "the file is open for reading only"};
    auto abandon = [this] {
        Status s = fail(failureOf(sqlite3_extended_errcode(db_)));
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        siteIds_.clear();
        return s;
    };
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return abandon();
    const std::int64_t id = siteId(trace.site);
    if (id < 0 || insertTrace(db_, id, trace) != SQLITE_DONE) return abandon();
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return abandon();
    return {};
}

HistoryDatabase::Status HistoryDatabase::keepUsualPath(const SiteKey& site, std::int64_t atSeconds,
                                                       const PathTrace& trace) {
    if (!db_) return {Failure::CannotWrite, "the file is not open"};
    if (readOnly_) return {Failure::CannotWrite, "the file is open for reading only"};
    const std::int64_t id = siteId(site);
    // The qualifier picks the free function; the bare name would find this method. There is no
    // explicit transaction, so a new site's row is committed by itself, before the path.
    if (id < 0 || quorlan::keepUsualPath(db_, id, atSeconds, trace) != SQLITE_DONE) {
        // Emptying the cache does not touch SQLite, so the error is still there for the next line
        // to read.
        siteIds_.clear();
        return fail(failureOf(sqlite3_extended_errcode(db_)));
    }
    return {};
}

std::vector<StoredUsualPath> HistoryDatabase::usualPaths(const SiteKey* only) {
    if (!db_) return {};
    return storedUsualPaths(db_, only);
}

// The table comes with its first text, so that files of earlier runs need no upgrade.
HistoryDatabase::Status HistoryDatabase::keepText(const std::string& key, const std::string& text) {
    if (!db_) return {Failure::CannotWrite, "the file is not open"};
    if (readOnly_) return {Failure::CannotWrite, "the file is open for reading only"};
    if (sqlite3_exec(db_, "CREATE TABLE IF NOT EXISTS kept_texts(key TEXT PRIMARY KEY, text TEXT NOT NULL)", nullptr,
                     nullptr, nullptr) != SQLITE_OK)
        return fail(failureOf(sqlite3_extended_errcode(db_)));
    // Prepared after the CREATE, since a statement on a missing table cannot be prepared. A second
    // text under the same key replaces the first.
    Query q(db_, "INSERT OR REPLACE INTO kept_texts(key, text) VALUES (?, ?)");
    sqlite3_bind_text(q.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(q.get(), 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (!q.done()) return fail(failureOf(sqlite3_extended_errcode(db_)));
    return {};
}

// Tells a key without a text, nullopt, from a key whose text is empty.
std::optional<std::string> HistoryDatabase::keptText(const std::string& key) {
    if (!db_) return std::nullopt;
    Query q(db_, "SELECT text FROM kept_texts WHERE key = ?");
    if (!q.get()) return std::nullopt;  // no table: nothing was ever kept
    sqlite3_bind_text(q.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (!q.row()) return std::nullopt;
    const unsigned char* text = sqlite3_column_text(q.get(), 0);
    return std::string(text ? reinterpret_cast<const char*>(text) : "");
}

std::vector<StoredTrace> HistoryDatabase::traces(const SiteKey& site, WallTime from, WallTime to) {
    if (!db_) return {};
    return storedTraces(db_, storedIds(site), toMs(from), toMs(to));
}

// Unlike siteId this neither adds a site nor uses the cache, so a read leaves the file as it was.
// It returns every matching row, should the file hold a site twice.
std::vector<std::int64_t> HistoryDatabase::storedIds(const SiteKey& site) {
    std::vector<std::int64_t> ids;
    Query q(db_, "SELECT id FROM sites WHERE address = ? AND location = ?");
    bindText(q.get(), 1, site.address);
    bindText(q.get(), 2, site.location);
    while (q.row()) ids.push_back(sqlite3_column_int64(q.get(), 0));
    return ids;
}

std::vector<StoredSample> HistoryDatabase::samples(const SiteKey& site, WallTime from, WallTime to) {
    std::vector<StoredSample> rows;
    if (!db_) return rows;
    Query q(db_, std::string("SELECT ") + probeSampleColumns(staleColumn_) + EchoesWithFailures +
                     "WHERE e.site = ? AND e.at >= ? AND e.at < ? ORDER BY e.at");
    // One prepared query serves each id in turn, bound anew by `with`. Address numbers hold for
    // one id only, so the list is loaded again for each.
    for (const std::int64_t id : storedIds(site)) {
        const std::vector<IpAddress> addresses = addressesOf(id);
        q.with({id, toMs(from), toMs(to)});
        while (q.row()) {
            const ProbeSample p = probeSampleAt(q.get(), site, addresses);
            rows.push_back({p.at.wall, p.outcome, p.valid, p.roundTripUs, p.ttl, p.sentTo});
        }
    }
    // Each id's rows are in order by themselves; the sort interleaves those of several ids.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    return rows;
}

std::vector<StoredChange> HistoryDatabase::changes(const SiteKey& site, WallTime from, WallTime to) {
    std::vector<StoredChange> rows;
    if (!db_) return rows;
    // Ordered by id, hence as recorded, so a clock set back does not reorder them; joinChanges
    // relies on the same order. Where held_back is missing, NULL takes its place and the column
    // numbers stay as they are.
    Query q(db_,
            std::string("SELECT at, old_status, new_status, clock_text, ") + firstFailureColumn() + ", " +
                (heldBackColumn_ ? "held_back" : "NULL") +
                " FROM changes JOIN sites ON sites.id = changes.site "
                "WHERE address = ? AND location = ? AND at >= ? AND at < ? ORDER BY changes.id");
    bindText(q.get(), 1, site.address);
    bindText(q.get(), 2, site.location);
    sqlite3_bind_int64(q.get(), 3, toMs(from));
    sqlite3_bind_int64(q.get(), 4, toMs(to));
    while (q.row())
        rows.push_back({fromMs(sqlite3_column_int64(q.get(), 0)), statusFromText(text(q.get(), 1)),
                        statusFromText(text(q.get(), 2)), text(q.get(), 3), optionalTimeAt(q.get(), 4),
                        sqlite3_column_int64(q.get(), 5) != 0});
    return rows;
}

std::vector<StoredAddressChange> HistoryDatabase::addressChanges(const SiteKey& site, WallTime from, WallTime to) {
    std::vector<StoredAddressChange> rows;
    if (!db_) return rows;
    Query q(db_,
            "SELECT at, old_ip, old_scope, new_ip, new_scope FROM address_changes WHERE site = ? AND at >= ? AND at < ? "
            "ORDER BY id");
    // The rows of each id follow the order of recording; several ids come one after another.
    for (const std::int64_t id : storedIds(site)) {
        q.with({id, toMs(from), toMs(to)});
        while (q.row())
            rows.push_back({fromMs(sqlite3_column_int64(q.get(), 0)), addressAt(q.get(), 1), addressAt(q.get(), 3)});
    }
    return rows;
}

std::optional<IpAddress> HistoryDatabase::addressInUse(const SiteKey& site) {
    if (!db_) return std::nullopt;
    Query q(db_, "SELECT address FROM echoes WHERE site = ? ORDER BY at DESC LIMIT 1");
    // The first id that has any echo decides, by its latest one. Ids without echoes are passed
    // over.
    for (const std::int64_t id : storedIds(site)) {
        if (!q.with({id}).row()) continue;
        // An echo stored without its address (by a build that did not know it) says nothing.
        const IpAddress address = addressNumbered(addressesOf(id), sqlite3_column_int64(q.get(), 0));
        if (address == IpAddress{}) return std::nullopt;
        return address;
    }
    return std::nullopt;
}

std::vector<SiteKey> HistoryDatabase::sites() {
    std::vector<SiteKey> rows;
    if (!db_) return rows;
    Query q(db_, "SELECT address, location FROM sites ORDER BY id");
    while (q.row()) rows.push_back({text(q.get(), 0), text(q.get(), 1)});
    return rows;
}

std::vector<ProbeSample> HistoryDatabase::recent(int perSite) {
    std::vector<ProbeSample> rows;
    if (!db_ || perSite <= 0) return rows;
    // Takes the newest rows first so that LIMIT keeps the latest ones. With perSite 3 and echoes
    // at 1 to 5 it yields 5, 4, 3.
    Query q(db_, std::string("SELECT ") + probeSampleColumns(staleColumn_) + EchoesWithFailures +
                     "WHERE e.site = ? ORDER BY e.at DESC LIMIT ?");
    Query ids(db_, "SELECT id, address, location FROM sites ORDER BY id");
    std::set<SiteKey> seen;
    while (ids.row()) {
        const SiteKey site{text(ids.get(), 1), text(ids.get(), 2)};
        // Two rows of one site can only come from a damaged file; the first one counts.
        if (!seen.insert(site).second) continue;
        const std::int64_t id = sqlite3_column_int64(ids.get(), 0);
        const std::vector<IpAddress> addresses = addressesOf(id);
        q.with({id, perSite});
        const std::size_t first = rows.size();
        while (q.row()) rows.push_back(probeSampleAt(q.get(), site, addresses));
        // Turns only this site's part round, giving 3, 4, 5; the rows of earlier sites lie before
        // `first` and stay put.
        std::reverse(rows.begin() + static_cast<std::ptrdiff_t>(first), rows.end());
    }
    return rows;
}

std::int64_t HistoryDatabase::heldFrom(Tier tier) {
    Query q(db_, "SELECT held_from FROM tiers WHERE name = ?");
    sqlite3_bind_text(q.get(), 1, tierName(tier), -1, SQLITE_STATIC);
    // Without a row for the tier the answer is the lowest possible time, which lies before any
    // echo.
    return q.row() ? sqlite3_column_int64(q.get(), 0) : std::numeric_limits<std::int64_t>::min();
}

std::int64_t HistoryDatabase::bytesOnDisk() {
    const char* file = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
    // A database without a file has a null or empty name; its size is then taken from usedBytes.
    if (!file || !*file) return usedBytes();
    struct stat st {};
    std::int64_t bytes = 0;
    if (stat(file, &st) == 0) bytes += st.st_size;
    // The -wal is counted too, as pages written lately may be there and not yet in the main file.
    return bytes + walBytes();
}

std::int64_t HistoryDatabase::walBytes() {
    const char* file = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
    struct stat st {};
    // No -wal beside the file is a normal state and counts as 0 bytes.
    if (!file || !*file || stat((std::string(file) + "-wal").c_str(), &st) != 0) return 0;
    return st.st_size;
}

void HistoryDatabase::setWalShare(std::int64_t bytes) {
    walShare_ = bytes;
    if (!db_ || readOnly_) return;
    Query size(db_, "PRAGMA page_size");
    // The lower bound of 512, SQLite's smallest page, keeps the division below away from zero.
    const std::int64_t page = size.row() ? std::max<std::int64_t>(sqlite3_column_int64(size.get(), 0), 512) : 4096;
    // Checkpointed at half the share, so that the transaction that passes it stays within it.
    exec(db_, ("PRAGMA wal_autocheckpoint=" + std::to_string(std::max<std::int64_t>(bytes / page / 2, 16))).c_str());
    exec(db_, ("PRAGMA journal_size_limit=" + std::to_string(bytes)).c_str());
}

std::int64_t HistoryDatabase::keepWalWithinShare() {
    const std::int64_t wal = walBytes();
    // A reader of another program may hold the -wal: the checkpoint then does what it can.
    if (wal > walShare_) exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)");
    // The size measured before the checkpoint, not what is left after it.
    return wal;
}

HistoryExtent HistoryDatabase::extent() {
    HistoryExtent e;
    if (!db_) return e;
    // Includes the -wal, through bytesOnDisk.
    e.fileBytes = bytesOnDisk();
    if (!capHolds_.empty()) e.capHolds = "at this rate " + capHolds_;
    // Each tier reports its own oldest time. joinExtent may later move the one for echoes further
    // back, when an older echo is still held in memory.
    e.oldestEchoMs = oldestMs(Tier::Echoes);
    e.oldestMinuteMs = oldestMs(Tier::Minutes);
    e.oldestHourMs = oldestMs(Tier::Hours);
    return e;
}

}  // namespace quorlan
