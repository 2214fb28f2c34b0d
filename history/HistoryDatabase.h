#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/Downsample.h"
#include "history/HistorySchema.h"
#include "history/HistoryStore.h"
#include "history/SilenceTable.h"
#include "history/SpanFigures.h"
#include "history/TraceTable.h"
#include "history/UsualPathTable.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorlan {

// Which sites a read covers: every site, every site of one address, or one site.
struct SiteFilter {
    std::optional<std::string> address;   // every site when absent
    std::optional<std::string> location;  // with an address: that one site
};

// The statement that adds one echo's row, and its binding (the site's first address);
// the recording benchmark's bare loop uses both, so that it writes exactly the rows the
// store writes.
extern const char* const InsertSampleSql;
void bindSample(sqlite3_stmt* insert, std::int64_t siteId, const ProbeSample& sample);

// How long each tier is kept and how large the file may grow.
struct Retention {
    int echoDays = 7;      // every echo
    int minuteDays = 30;   // the per-minute rollups
    int hourDays = 400;    // the per-hour rollups and the state changes; 0 or less: for ever
    std::int64_t maxBytes = 1024LL * 1024 * 1024;  // the file with its -wal; 0 or less: no cap
};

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
    bool isReadOnly() const { return readOnly_; }
    // How long a statement waits for another connection's lock before it gives Busy.
    void setBusyWait(std::chrono::milliseconds wait);
    void closeFile();

    // Everything in one transaction; nothing of it is kept when it fails. A change already
    // stored (by another window on the same file) is not stored again.
    Status write(const std::deque<ProbeSample>& samples, const std::vector<StateChange>& changes,
                 const std::vector<AddressChange>& addressChanges = {});
    // One trace, in a transaction of its own.
    Status writeTrace(const TraceTaken& trace);
    // A site's latest usual path, replacing the one before.
    Status keepUsualPath(const SiteKey& site, std::int64_t atSeconds, const PathTrace& trace);
    // Every site's latest usual path, or only `only`'s.
    std::vector<StoredUsualPath> usualPaths(const SiteKey* only = nullptr);
    // A text kept under `key` across runs, replacing the one before (the alerts a program
    // had firing, for one); none while nothing was kept.
    Status keepText(const std::string& key, const std::string& text);
    std::optional<std::string> keptText(const std::string& key);
    // Deletes every tier's rows, the changes and the traces of outages older than `cutoff`,
    // at once.
    Status prune(WallTime cutoff);

    // One bounded step of the prune that keeps `retention`: at most `chunkRows` rows
    // deleted in one transaction, or a checkpoint, or a few pages given back. `more` while
    // the prune has steps left; call again between batches until it has none.
    struct PruneStep {
        Status status;
        bool more = false;
        std::string notice;  // for the user, once: why nothing was pruned
    };
    PruneStep pruneStep(const Retention& retention, WallTime now, int chunkRows = 5000);
    // The writer waits this long between prune steps: another connection's busy wait
    // sleeps between its tries, and would otherwise never find the lock free.
    static constexpr std::chrono::milliseconds kPrunePause{25};

    std::vector<StoredSample> samples(const SiteKey& site, WallTime from, WallTime to);
    // One site's [fromMs, toMs) downsampled to `columns`, as the samples of the span would
    // give it, from the minute rollups where they fit.
    DownsampledSeries plotSeries(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs, int columns);
    // In the order they were recorded.
    std::vector<StoredChange> changes(const SiteKey& site, WallTime from, WallTime to);
    std::vector<StoredAddressChange> addressChanges(const SiteKey& site, WallTime from, WallTime to);
    // The address the site's latest echo went to; none before its first.
    std::optional<IpAddress> addressInUse(const SiteKey& site);
    HistoryExtent extent();
    // The file and its -wal on disk, in bytes.
    std::int64_t bytesOnDisk();
    // The -wal's share of a cap: autocheckpoint and cut back at it (writeWithin keeps the
    // transactions small enough for it).
    void setWalShare(std::int64_t bytes);
    std::int64_t walShare() const { return walShare_; }
    // After a write: the -wal back to nothing once it passed its share. Returns what it held.
    std::int64_t keepWalWithinShare();
    // One site's echoes of [fromMs, toMs), counted.
    SpanTally spanTally(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs);
    // One site's traces of outages that began in [from, to), oldest first.
    std::vector<StoredTrace> traces(const SiteKey& site, WallTime from, WallTime to);
    std::vector<ProbeSample> recent(int perSite);
    std::vector<SiteKey> sites();

    // From when on each tier holds its rows; older ones were pruned or thinned.
    std::int64_t heldFrom(Tier tier);

    // Streaming reads, for exports of any size (HistoryReads.cpp).
    //
    // Opens a file that exists for reading only: nothing is created, upgraded or written
    // (write() and the prune refuse), and a monitor may go on writing it meanwhile. A file
    // that cannot be written, in a folder that cannot be written either, is read as it is.
    Status openForReading(const std::string& path);
    // `sentToStored`: whether the file kept the address the echo went to.
    using SampleVisitor = std::function<bool(const ProbeSample& sample, bool sentToStored)>;
    // Every stored echo of the chosen sites with fromMs <= at < toMs, site after site in
    // the order they were first stored, each oldest first, until `each` returns false.
    Status forEachSample(const SiteFilter& sites, std::int64_t fromMs, std::int64_t toMs, const SampleVisitor& each);
    std::int64_t countSamples(const SiteFilter& sites, std::int64_t fromMs, std::int64_t toMs);
    using ChangeVisitor = std::function<bool(const SiteKey& site, const StoredChange& change)>;
    // Every stored change of the chosen sites, site after site, each site's in the order
    // they were recorded.
    Status forEachChange(const SiteFilter& sites, const ChangeVisitor& each);
    // The latest failed echo of `site` at or before `atMs`: what made it DOWN then.
    std::optional<ProbeSample> lastFailureUpTo(const SiteKey& site, std::int64_t atMs);
    // Silences, acknowledgements and the maintenance that took effect (HistorySilences.cpp).
    //
    // Opens a file that exists for keeping silences in, as a second program does while a
    // monitor writes the file: nothing else is created or checked, and the lock is waited
    // for up to `busyWait`.
    Status openForSilences(const std::string& path, std::chrono::milliseconds busyWait);
    // Adds the row in a transaction of its own; its id in `id`.
    Status addSilence(const StoredSilence& row, std::int64_t& id);
    // See endSilenceAt.
    Status endSilence(std::int64_t id, std::int64_t atMs, bool& found, bool& ended);
    Status readSilenceRows(std::vector<StoredSilence>& rows);
    // Reads for availability reports (HistoryReportReads.cpp).
    //
    // The first failed echo of the run of failures that ended in the DOWN at `downMs`, the
    // first after the last reply before it; none where those echoes are no longer held.
    std::optional<std::int64_t> firstFailureBefore(const SiteKey& site, std::int64_t downMs);
    struct HourTally {
        std::int64_t hourMs = 0;  // the hour's start
        std::int64_t replies = 0, lost = 0;
        std::int64_t roundTripSumUs = 0;
    };
    // What a report needs of one site.
    struct SiteSpan {
        SiteKey site;
        // The earliest and latest moment anything of the site is held (an echo, a change,
        // or a rollup where older echoes were thinned).
        std::optional<std::int64_t> firstMs, lastMs;
        std::vector<StoredChange> changes;  // every one, in the order recorded
        std::vector<HourTally> hours;       // the hourly rollups of [fromMs, toMs), oldest first
    };
    using SiteSpanVisitor = std::function<bool(SiteSpan& span)>;
    // Every site in the order first stored, until `each` returns false.
    Status forEachSiteSpan(std::int64_t fromMs, std::int64_t toMs, const SiteSpanVisitor& each);
    // Every read of this connection from now on ends early, failed, once `stop` is set:
    // a cancel reaches a count or a step over millions of rows too.
    void stopReadsWhen(const std::atomic<bool>& stop);

private:
    // A prune under way: one tier's rows before a time, site by site, then the -wal
    // checkpointed and the freed pages given back.
    struct PruneTask {
        Tier tier = Tier::Echoes;
        std::int64_t beforeMs = 0;
        bool changesToo = false;  // the hours' retention takes the state changes with them
        std::vector<std::int64_t> sites;
        std::size_t next = 0;  // the site whose rows go next
        enum class Stage { Rows, Checkpoint, Vacuum } stage = Stage::Rows;
        std::int64_t freeBefore = -1;  // free pages before the last vacuum step
    };

    Status fail(Failure kind);
    Status prepareAll();
    bool insertSample(std::int64_t site, const ProbeSample& sample);
    bool insertChange(std::int64_t site, const StateChange& change);
public:
    // Records why the outage that began at the site's DOWN at `downAt` happened.
    bool noteOutageCause(const SiteKey& site, WallTime downAt, const OutageCauseNote& note);
private:
    bool insertAddressChange(std::int64_t site, const AddressChange& change);
    std::int64_t siteId(const SiteKey& site);  // adds the site when new; -1 on failure
    std::int64_t addressNumber(std::int64_t site, const IpAddress& address);  // adds it when new; -1 on failure
    std::vector<IpAddress> addressesOf(std::int64_t site);
    std::vector<std::int64_t> storedIds(const SiteKey& site);  // none when the site was never stored
    std::vector<std::pair<std::int64_t, SiteKey>> chosenSites(const SiteFilter& sites);
    Status openReadOnly(const std::string& path, bool immutable);
    void finalizeAll();
    std::optional<std::int64_t> newestMs();
    std::optional<std::int64_t> oldestMs(Tier tier);
    std::optional<std::pair<Tier, std::int64_t>> thinWithinKept(std::int64_t newest);
    void capHoldsNow(const Retention& r, std::int64_t newest, std::string& notice);
    std::int64_t walBytes();
    std::int64_t usedBytes();
    std::int64_t freePages();
    bool planPrune(const Retention& retention, WallTime now, std::string& notice);
    PruneStep runTask(int chunkRows);
    Status setHeldFrom(Tier tier, std::int64_t fromMs);
    Status deleteChangesBefore(std::int64_t site, std::int64_t beforeMs);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insertSample_ = nullptr;
    sqlite3_stmt* insertFailure_ = nullptr;
    sqlite3_stmt* insertChange_ = nullptr;
    sqlite3_stmt* insertSite_ = nullptr;
    sqlite3_stmt* findSite_ = nullptr;
    std::map<SiteKey, std::int64_t> siteIds_;
    std::map<std::pair<std::int64_t, IpAddress>, std::int64_t> addressNumbers_;
    std::unique_ptr<PruneTask> prune_;
    bool clockNoticeGiven_ = false;
    bool capNoticeGiven_ = false;
    bool echoesThinned_ = false;  // within their hour, since the cap was last said
    std::string capHolds_;        // "8 MB holds every echo of the last 6 minutes"
    std::int64_t walShare_ = 1024 * 1024;
    bool readOnly_ = false;  // opened by openForReading
    bool staleColumn_ = true;  // failures has the stale-address note (a file only read may not)
    bool firstFailureColumn_ = true;  // changes has the outages' first failures (likewise)
    bool heldBackColumn_ = true;      // and whether each change was held back
    const char* firstFailureColumn() const { return firstFailureColumn_ ? "first_failure_at" : "NULL"; }
    bool causeColumns_ = true;  // changes has the outages' causes (likewise)
    const char* causeColumns() const { return causeColumns_ ? "cause, behind" : "NULL, NULL"; }
};

}  // namespace quorlan
