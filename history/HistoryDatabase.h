#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "history/Downsample.h"
#include "history/HistoryStore.h"
#include "history/SpanFigures.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorlan {

// The statement that adds one sample, and its binding; the recording benchmark's bare
// loop uses both, so that it writes exactly the rows the store writes.
extern const char* const InsertSampleSql;
void bindSample(sqlite3_stmt* insert, std::int64_t siteId, const ProbeSample& sample);

// The history file itself: one SQLite connection, used from one thread at a time.
class HistoryDatabase {
public:
    // Busy: another connection held the file's lock past the busy wait.
    enum class Failure { None, CannotOpen, NotADatabase, Damaged, CannotWrite, Busy };
    struct Status {
        Failure failure = Failure::None;
        std::string reason;  // SQLite's words, for a message
        bool ok() const { return failure == Failure::None; }
    };

    HistoryDatabase() = default;
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase&) = delete;
    HistoryDatabase& operator=(const HistoryDatabase&) = delete;

    // Opens or creates the file (":memory:" for memory), in WAL mode with the tables in
    // place, and checks it. The folder must exist.
    Status open(const std::string& path);
    // Opens a file that cannot be written for its reads alone, as it is: nothing is added
    // to it, and write() and prune() refuse.
    Status openForReading(const std::string& path);
    bool isOpen() const { return db_ != nullptr; }
    bool isReadOnly() const { return readOnly_; }
    // How long a statement waits for another connection's lock before it gives Busy.
    void setBusyWait(std::chrono::milliseconds wait);
    void closeFile();

    // Everything in one transaction; nothing of it is kept when it fails.
    Status write(const std::deque<ProbeSample>& samples, const std::vector<StateChange>& changes);
    // Deletes samples and changes older than `cutoff`.
    Status prune(WallTime cutoff);

    std::vector<StoredSample> samples(const SiteKey& site, WallTime from, WallTime to);
    // One site's [fromMs, toMs) downsampled to `columns`, as the samples of the span would
    // give it, from the minute rollups where they fit.
    DownsampledSeries plotSeries(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs, int columns);
    std::vector<StoredChange> changes(const SiteKey& site, WallTime from, WallTime to);
    // One site's echoes of [fromMs, toMs), counted.
    SpanTally spanTally(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs);
    std::vector<ProbeSample> recent(int perSite);
    std::vector<SiteKey> sites();

private:
    Status fail(Failure kind);
    Status prepareAll();
    Status addRollups();
    Status openReadOnly(const std::string& name, int flags);
    Status readRollupState();
    bool hasColumn(const char* table, const char* column);
    std::int64_t siteId(const SiteKey& site);  // adds the site when new; -1 on failure
    std::vector<std::int64_t> storedIds(const SiteKey& site);  // none when the site was never stored
    void finalizeAll();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insertSample_ = nullptr;
    sqlite3_stmt* insertChange_ = nullptr;
    sqlite3_stmt* insertSite_ = nullptr;
    sqlite3_stmt* findSite_ = nullptr;
    std::map<SiteKey, std::int64_t> siteIds_;
    std::int64_t rolledUpFromMs_ = 0;
    bool readOnly_ = false;  // every sample from here on has its minute rollup
};

}  // namespace quorlan
