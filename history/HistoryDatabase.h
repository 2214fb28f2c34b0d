#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "history/Downsample.h"
#include "history/HistoryStore.h"
#include "history/SpanFigures.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorlan {

// Which sites a read covers: every site, every site of one address, or one site.
struct SiteFilter {
    std::optional<std::string> address;   // every site when absent
    std::optional<std::string> location;  // with an address: that one site
};

// The statement that adds one sample, and its binding; the recording benchmark's bare
// loop uses both, so that it writes exactly the rows the store writes.
extern const char* const InsertSampleSql;
void bindSample(sqlite3_stmt* insert, std::int64_t siteId, const ProbeSample& sample);
// The columns of one stored sample as readStoredSample takes them, `rttUs` being the
// expression of its round trip in microseconds; it fills everything but the site.
std::string storedSampleColumns(const char* rttUs);
void readStoredSample(sqlite3_stmt* row, ProbeSample& into);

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
    bool isOpen() const { return db_ != nullptr; }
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

    // Streaming reads, for exports of any size (HistoryReads.cpp).
    //
    // Opens a file that exists for reading only: nothing is created, upgraded or written,
    // and a monitor may go on writing it meanwhile.
    Status openForReading(const std::string& path);
    // `sentToStored`: whether the file kept the address the echo went to.
    using SampleVisitor = std::function<bool(const ProbeSample& sample, bool sentToStored)>;
    // Every stored sample of the chosen sites with fromMs <= at < toMs, site after site in
    // the order they were first stored, each oldest first, until `each` returns false.
    Status forEachSample(const SiteFilter& sites, std::int64_t fromMs, std::int64_t toMs, const SampleVisitor& each);
    std::int64_t countSamples(const SiteFilter& sites, std::int64_t fromMs, std::int64_t toMs);
    using ChangeVisitor = std::function<bool(const SiteKey& site, const StoredChange& change)>;
    // Every stored change of the chosen sites, site after site, each site's in the order
    // they were recorded.
    Status forEachChange(const SiteFilter& sites, const ChangeVisitor& each);
    // The latest failed echo of `site` at or before `atMs`: what made it DOWN then.
    std::optional<ProbeSample> lastFailureUpTo(const SiteKey& site, std::int64_t atMs);
    // Every read of this connection from now on ends early, failed, once `stop` is set:
    // a cancel reaches a count or a step over millions of rows too.
    void stopReadsWhen(const std::atomic<bool>& stop);

private:
    Status fail(Failure kind);
    Status prepareAll();
    Status addRollups();
    bool hasColumn(const char* table, const char* column);
    std::int64_t siteId(const SiteKey& site);  // adds the site when new; -1 on failure
    std::vector<std::int64_t> storedIds(const SiteKey& site);  // none when the site was never stored
    std::vector<std::pair<std::int64_t, SiteKey>> chosenSites(const SiteFilter& sites);
    Status openReadOnly(const std::string& path, bool immutable);
    std::string readableSampleColumns();  // storedSampleColumns() for this file's columns
    void finalizeAll();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insertSample_ = nullptr;
    sqlite3_stmt* insertChange_ = nullptr;
    sqlite3_stmt* insertSite_ = nullptr;
    sqlite3_stmt* findSite_ = nullptr;
    std::map<SiteKey, std::int64_t> siteIds_;
    std::int64_t rolledUpFromMs_ = 0;  // every sample from here on has its minute rollup
};

}  // namespace quorlan
