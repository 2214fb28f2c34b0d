#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "history/Downsample.h"
#include "history/HistoryStore.h"
#include "history/SpanFigures.h"
#include "history/TraceTable.h"
#include "monitor/MonitorEvents.h"

namespace quorlan {

// One round's events, as the file takes them in one transaction.
struct HistoryBatch {
    std::deque<ProbeSample> samples;
    std::vector<StateChange> changes;
    std::vector<AddressChange> addressChanges;
    std::vector<TraceTaken> traces;  // each written in a transaction of its own
    bool empty() const { return samples.empty() && changes.empty() && addressChanges.empty() && traces.empty(); }
};

// What was dropped by one add, to be told.
struct HeldDropped {
    std::size_t samples = 0;
    std::size_t changes = 0;
    std::size_t addressChanges = 0;
    std::size_t traces = 0;
    bool any() const { return samples + changes + addressChanges + traces > 0; }
};

// History not yet in the file: a batch waiting for another program's lock, or everything
// since the file could no longer be written. Bounded, so that a file that stays out of
// reach cannot take the machine's memory: samples older than `keep` before the newest
// one held go, then the oldest samples while it holds more than `maxBytes`; traces and address
// changes, few, only when no sample is left to drop, and state changes, what the DOWN
// periods are made of, last. A sample's age is counted on the monotonic clock, so a wall
// clock that jumps cannot make the whole backlog look old.
class HeldHistory {
public:
    explicit HeldHistory(HeldLimits limits) : limits_(limits) {}

    HeldDropped add(HistoryBatch batch);
    HeldDropped add(std::deque<ProbeSample> samples, std::vector<StateChange> changes) {
        return add({std::move(samples), std::move(changes), {}, {}});
    }
    bool empty() const { return samples_.empty() && changes_.empty() && addressChanges_.empty() && traces_.empty(); }
    std::size_t sampleCount() const { return samples_.size(); }
    std::size_t changeCount() const { return changes_.size(); }
    std::size_t addressChangeCount() const { return addressChanges_.size(); }
    std::size_t traceCount() const { return traces_.size(); }
    std::size_t bytes() const { return bytes_; }

    // The oldest `n` samples, in the order they came, as one write takes them; then gone.
    std::deque<ProbeSample> oldestSamples(std::size_t n) const;
    void dropOldestSamples(std::size_t n);
    std::vector<StateChange> allChanges() const;
    std::vector<AddressChange> allAddressChanges() const;
    void dropChanges();  // both kinds
    const TraceTaken& oldestTrace() const { return traces_.oldest(); }
    void dropOldestTrace();
    void clear();

    // The reads of the file's, over what is held.
    std::vector<StoredSample> samples(const SiteKey& site, WallTime from, WallTime to) const;
    std::vector<StoredChange> changes(const SiteKey& site, WallTime from, WallTime to) const;
    std::vector<StoredAddressChange> addressChanges(const SiteKey& site, WallTime from, WallTime to) const;
    // The address of the site's latest held echo; none when none is held.
    std::optional<IpAddress> addressInUse(const SiteKey& site) const;
    std::optional<std::int64_t> oldestSampleMs() const;
    // Of outages that began in [from, to), oldest first.
    std::vector<StoredTrace> traces(const SiteKey& site, WallTime from, WallTime to) const;
    std::vector<ProbeSample> recent(int perSite) const;
    SpanTally spanTally(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs) const;
    // The site's held echoes into the downsampler, and their times into `echoTimes`.
    void plot(const SiteKey& site, Downsampler& into, std::vector<std::int64_t>& echoTimes) const;

private:
    // Rows of every site in the order they came, found by site.
    template <typename Row>
    class BySite {
    public:
        void push(Row row);
        const Row& oldest() const { return order_.front()->second.front(); }
        const Row& newest() const { return order_.back()->second.back(); }
        void dropOldest();
        std::deque<Row> oldest(std::size_t n) const;
        const std::deque<Row>* of(const SiteKey& site) const;
        const std::map<SiteKey, std::deque<Row>>& sites() const { return rows_; }
        std::size_t size() const { return order_.size(); }
        bool empty() const { return order_.empty(); }
        void clear();

    private:
        using Rows = std::map<SiteKey, std::deque<Row>>;
        Rows rows_;
        std::deque<typename Rows::iterator> order_;  // the site of every row, oldest first
    };

    void dropOldestSample();
    void dropOldestChange();
    void dropOldestAddressChange();

    HeldLimits limits_;
    BySite<ProbeSample> samples_;
    BySite<StateChange> changes_;
    BySite<AddressChange> addressChanges_;
    BySite<TraceTaken> traces_;
    std::size_t bytes_ = 0;
};

// The file's answers joined with what is held. Samples and changes of the file come first
// in each site's order: they were recorded before anything still held.
std::vector<StoredSample> joinSamples(std::vector<StoredSample> file, std::vector<StoredSample> held);
std::vector<StoredChange> joinChanges(std::vector<StoredChange> file, std::vector<StoredChange> held);
std::vector<StoredAddressChange> joinAddressChanges(std::vector<StoredAddressChange> file,
                                                    std::vector<StoredAddressChange> held);
std::vector<StoredTrace> joinTraces(std::vector<StoredTrace> file, std::vector<StoredTrace> held);
// The file's extent with the oldest held echo, where the file holds none older.
HistoryExtent joinExtent(HistoryExtent file, const HeldHistory& held);
std::vector<ProbeSample> joinRecent(const std::vector<ProbeSample>& file, const std::vector<ProbeSample>& held,
                                    int perSite);
SpanTally joinTallies(SpanTally file, const SpanTally& held);
// The file's series over [fromMs, toMs) in `columns` with the held echoes of the site added:
// each column keeps the fastest, the slowest and the first loss of both. A stretch without
// echoes in one is kept only where the other has no echo inside it either.
DownsampledSeries joinSeries(const DownsampledSeries& file, const HeldHistory& held, const SiteKey& site,
                             std::int64_t fromMs, std::int64_t toMs, int columns);

}  // namespace quorlan
