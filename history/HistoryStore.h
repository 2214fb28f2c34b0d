#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/Downsample.h"
#include "history/SilenceTable.h"
#include "history/SpanFigures.h"
#include "history/TraceTable.h"
#include "history/UsualPathTable.h"
#include "monitor/MonitorEvents.h"
#include "platform/EventLoop.h"
#include "state/WindowOps.h"

namespace quorlan {

// One stored echo, as a plot needs it.
struct StoredSample {
    WallTime at;
    EchoOutcome outcome = EchoOutcome::Timeout;
    bool valid = false;
    std::uint32_t roundTripUs = 0;  // meaningful for a Reply
    std::uint8_t ttl = 0;           // a reply's
    IpAddress sentTo;               // the address the echo went to
};

// A named site's address changed, as stored.
struct StoredAddressChange {
    WallTime at;
    IpAddress oldAddress;
    IpAddress newAddress;
    bool operator==(const StoredAddressChange&) const = default;
};

// What the file holds: its size and, per tier, its oldest row (none while empty).
struct HistoryExtent {
    std::int64_t fileBytes = 0;  // the file and its -wal
    std::int64_t capBytes = 0;   // MaxMegabytes; 0 for none
    std::optional<std::int64_t> oldestEchoMs, oldestMinuteMs, oldestHourMs;
    // When the cap holds less than an hour of echoes: "at this rate 8 MB holds every echo of
    // the last 6 minutes"; "" otherwise.
    std::string capHolds;
};

struct StoredChange {
    WallTime at;
    SiteStatus oldStatus = SiteStatus::NotVisited;
    SiteStatus newStatus = SiteStatus::NotVisited;
    std::string clockText = {};
    // A change to DOWN: its run's first failed echo; none where it was not recorded
    // (files of earlier versions, or a DOWN that only went on from before a restart).
    std::optional<WallTime> firstFailureAt = {};
    bool heldBack = false;  // a hold kept it from being told (StateChange::heldBack)
    // A change to DOWN: why, where the monitor found out (see OutageCauseNote); "" for its own.
    std::string cause = {};
    std::string causeAddress = {};
};

// Why an outage began, learned once its DOWN was stored: "behind" a parent that was DOWN
// (`address` the parent's), or "root cause", one of many DOWN beyond the same last
// answering hop (`address` that hop's).
struct OutageCauseNote {
    std::string cause;
    std::string address;
};

// The status from each change on, as the DOWN periods are worked out from it.
std::vector<StatusFrom> statusTimeline(const std::vector<StoredChange>& changes);

// How much history is held in memory while the file cannot take it.
struct HeldLimits {
    std::chrono::milliseconds keep = std::chrono::hours(1);  // before the newest sample
    std::size_t maxBytes = 50u * 1024 * 1024;
};

struct HistorySettings {
    std::string path;  // the SQLite file
    // Every echo is kept rawDays, its per-minute rollup 30 days, its per-hour rollup and
    // the state changes retentionDays (0 or less: for ever); the file with its -wal stays
    // within maxMegabytes (0 or less: no cap), thinning the oldest first.
    int rawDays = 7;
    int retentionDays = 400;
    int maxMegabytes = 1024;
    // Written as one transaction once this many samples wait, or once a second.
    std::size_t batchSize = 1000;
    std::chrono::milliseconds batchInterval{1000};
    HeldLimits held{};
    // How long one write waits for another program's lock before the batch waits for the
    // next round; and how long closing, or a flush(), goes on trying in all.
    std::chrono::milliseconds busyWait{2000};
    std::chrono::milliseconds lockPatience{5000};
    // How often a file that could not be written is tried again, and the file in use is
    // checked for being deleted or replaced.
    std::chrono::milliseconds fileCheckInterval{60000};
    // The window shows messages in boxes: what closing gives up also goes to stderr. Off
    // where the messages are written to stderr already.
    bool windowShown = true;
};

// What waits in memory to be written.
struct HeldUse {
    std::size_t samples = 0;
    std::size_t changes = 0;
    std::size_t bytes = 0;
};

// $XDG_DATA_HOME/quorlan/history.sqlite, or ~/.local/share/quorlan/history.sqlite when
// XDG_DATA_HOME is unset or not absolute. Either argument may be null.
std::string defaultHistoryPath(const char* xdgDataHome, const char* home);

// Keeps every sample and state change in an SQLite file (WAL), written in batches by a
// thread of its own, so the loop only ever appends to a queue. A batch that meets another
// program's lock waits in memory and is tried again. A file that cannot be opened or
// written gives one message naming the path and the reason, shown on the loop; history
// then goes on in memory (bounded by HeldLimits), what the file holds is still read when
// it can be, and the file is tried again every fileCheckInterval until it takes what was
// held. A damaged file is moved aside as <path>.corrupt-<time> and a new one started; a
// file deleted or replaced under the store is noticed and the one at the path used.
//
// Queries run on the writer thread and answer on the loop, on a later turn.
class HistoryStore : public MonitorEventListener {
public:
    HistoryStore(EventLoop& loop, WindowShell& window, HistorySettings settings);
    // Writes what waits and joins the thread.
    ~HistoryStore() override;

    void onSample(const ProbeSample& sample) override;
    void onStateChange(const StateChange& change) override;
    // Says of each change as it is stored whether a hold kept it back (StateChange::heldBack).
    void judgeHeldBackWith(std::function<bool(const StateChange&)> heldBack) { heldBack_ = std::move(heldBack); }
    void onTrace(const TraceTaken& trace) override;
    void onAddressChange(const AddressChange& change) override;

    template <typename T>
    using Answer = std::function<void(std::vector<T>)>;
    // Samples of one site with from <= at < to, oldest first.
    void querySamples(const SiteKey& site, WallTime from, WallTime to, Answer<StoredSample> done);
    void queryChanges(const SiteKey& site, WallTime from, WallTime to, Answer<StoredChange> done);
    // One site's [fromMs, toMs) downsampled to `columns` pixel columns.
    void queryPlotSeries(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs, int columns,
                         std::function<void(DownsampledSeries)> done);
    // The table's figures of each of `sites` over [fromMs, toMs), in the same order.
    void querySpanFigures(std::vector<SiteKey> sites, std::int64_t fromMs, std::int64_t toMs,
                          Answer<SpanFigures> done);
    // One site's traces of outages that began in [from, to), oldest first.
    void queryTraces(const SiteKey& site, WallTime from, WallTime to, Answer<StoredTrace> done);
    // One site's address changes with from <= at < to, in the order they were recorded.
    void queryAddressChanges(const SiteKey& site, WallTime from, WallTime to, Answer<StoredAddressChange> done);
    // What the file holds: its size and the oldest time of each tier.
    void queryExtent(std::function<void(HistoryExtent)> done);
    // The address the site's latest stored echo went to.
    void queryAddressInUse(const SiteKey& site, std::function<void(std::optional<IpAddress>)> done);
    // Up to `perSite` latest samples of every stored site, oldest first: what seeds the
    // statistics at start-up.
    void queryRecent(int perSite, Answer<ProbeSample> done);
    // A text kept across runs (see HistoryDatabase::keepText), written with the next batch;
    // and the one kept under `key`, none when there is none or the file cannot be read.
    void keepText(std::string key, std::string text);
    // The cause of the outage that began with the site's DOWN at `downAt`, written after
    // that change. A note for an outage the file does not hold changes nothing.
    void noteOutageCause(const SiteKey& site, WallTime downAt, OutageCauseNote note);
    void queryKeptText(std::string key, std::function<void(std::optional<std::string>)> done);

    // The silences table (see HistoryDatabase's silences): every row, or why it cannot be read.
    struct SilenceRows {
        std::vector<StoredSilence> rows;
        std::string problem;  // "" when read
    };
    void querySilences(std::function<void(SilenceRows)> done);
    // Keeps a row; `done` has its id, or why it was not kept.
    void addSilence(StoredSilence row, std::function<void(std::int64_t id, std::string problem)> done);
    // Ends silence `id` early at `atMs`; `done` has why not ("" when it ended, or had already).
    void endSilence(std::int64_t id, std::int64_t atMs, std::function<void(std::string problem)> done);
    // A site's latest usual path, written with the next batch; and every site's, as the
    // file holds them (none while it cannot be read).
    void keepUsualPath(SiteKey site, std::int64_t atSeconds, PathTrace trace);
    void queryUsualPaths(Answer<StoredUsualPath> done);
    void queryUsualPath(const SiteKey& site, std::function<void(std::optional<StoredUsualPath>)> done);

    // Blocks until everything queued so far is committed, held in memory while the file
    // cannot be written, or, when another program keeps the file locked past lockPatience,
    // reported on stderr as waiting: for closing and for tests.
    void flush();
    // Flushes and stops the thread; events after it are dropped. What still cannot be
    // written after lockPatience is given up and told, with its count. Only the first call acts.
    void close();

    // False while history goes to memory (the file could not be opened or written).
    bool onDisk() const;
    HeldUse held() const;
    const std::string& path() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::function<bool(const StateChange&)> heldBack_;
};

}  // namespace quorlan
