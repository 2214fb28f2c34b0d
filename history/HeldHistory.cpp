/*
 * Keeps monitoring events in memory, answers range reads over them and merges those answers with
 * the file's. Rows enter through add, which counts each row's estimated cost into bytes_ and then
 * drops old rows until the age and size limits are met. BySite pairs per-site rows with one
 * arrival order across all sites, so both the oldest row and one site's rows are quick to reach. A
 * writer copies the oldest rows out and drops them afterwards. The join functions put the file's
 * rows before the held ones, an order their stable sorts keep for equal times.
 */
#include "history/HeldHistory.h"

#include <algorithm>
#include <iterator>
#include <tuple>

namespace quorlan {

namespace {

// What a string holds beyond the object itself, once it is too long for its own buffer.
std::size_t heapOf(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

// An estimate of what a held sample costs: itself, its strings and its place in the order.
std::size_t costOf(const ProbeSample& s) {
    // Computed once when a row is added and again when it is dropped. A held row must not change
    // in between, or bytes_, an unsigned running sum, no longer returns to zero.
    return sizeof(ProbeSample) + sizeof(void*) + heapOf(s.site.address) + heapOf(s.site.location) + heapOf(s.detail) + heapOf(s.staleNote);
}

std::size_t costOf(const StateChange& c) {
    return sizeof(StateChange) + heapOf(c.site.address) + heapOf(c.site.location) + heapOf(c.clockText) + heapOf(c.logLine) + heapOf(c.failingSince);
}

std::size_t costOf(const AddressChange& c) {
    return sizeof(AddressChange) + heapOf(c.site.address) + heapOf(c.site.location);
}

std::size_t costOf(const TraceTaken& t) {
    std::size_t bytes = sizeof(TraceTaken) + heapOf(t.site.address) + heapOf(t.site.location) +
                        heapOf(t.clockText) + heapOf(t.trace.verdict) + heapOf(t.trace.failure);
    for (const TraceHop& hop : t.trace.hops)
        bytes += sizeof hop + heapOf(hop.name) + hop.probes.capacity() * sizeof(TraceProbe);
    // The loop counted the hops in use; this adds the vector's spare room. With 3 hops in a
    // capacity of 4, one more sizeof(TraceHop) is added.
    return bytes + (t.trace.hops.capacity() - t.trace.hops.size()) * sizeof(TraceHop);
}

std::int64_t msOf(WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Half-open, so a row exactly on the border of two adjoining ranges is found in the second one
// only.
bool inRange(WallTime at, WallTime from, WallTime to) { return from <= at && at < to; }

WallTime timeOf(const StoredSample& s) { return s.at; }
WallTime timeOf(const ProbeSample& s) { return s.at.wall; }

template <typename Row>
void byTime(std::vector<Row>& rows) {
    // Rows arrive in recording order, which differs from wall time once the clock is set back.
    // Being stable, the sort leaves rows of equal time in arrival order.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return timeOf(a) < timeOf(b); });
}

// Stretches of `gaps` with no echo of `times` (sorted) strictly inside them.
void keepEmptyGaps(const std::vector<DownPeriod>& gaps, const std::vector<std::int64_t>& times,
                   std::vector<DownPeriod>& out) {
    for (const DownPeriod& g : gaps) {
        // The first echo later than the gap's start decides. For a gap from 1000 to 5000, echoes
        // at 1000 and 5000 leave it standing, while one at 3000 removes it. The binary search
        // needs `times` in ascending order.
        const auto first = std::upper_bound(times.begin(), times.end(), g.fromMs);
        if (first == times.end() || *first >= g.toMs) out.push_back(g);
    }
}

}  // namespace

template <typename Row>
void HeldHistory::BySite<Row>::push(Row row) {
    // The map iterator is kept in order_: it stays valid while other sites come and go. The key is
    // copied from the row before the row is moved away.
    auto site = rows_.try_emplace(row.site).first;
    site->second.push_back(std::move(row));
    order_.push_back(site);
}

template <typename Row>
void HeldHistory::BySite<Row>::dropOldest() {
    const auto site = order_.front();
    order_.pop_front();
    site->second.pop_front();
    // A site goes with its last row. Each row has one entry in order_, so none still points at the
    // erased site, and a deque found by `of` is never empty.
    if (site->second.empty()) rows_.erase(site);
}

template <typename Row>
std::deque<Row> HeldHistory::BySite<Row>::oldest(std::size_t n) const {
    std::deque<Row> out;
    std::map<const SiteKey*, std::size_t> taken;  // how far into each site's rows
    for (std::size_t i = 0; i < n && i < order_.size(); ++i) {
        const auto site = order_[i];
        // Walks the arrival order while counting how many rows of each site were passed. For
        // arrivals A, B, A it copies A's first row, B's first and A's second. More rows than are
        // held simply gives them all.
        out.push_back(site->second[taken[&site->first]++]);
    }
    return out;
}

template <typename Row>
const std::deque<Row>* HeldHistory::BySite<Row>::of(const SiteKey& site) const {
    const auto found = rows_.find(site);
    return found == rows_.end() ? nullptr : &found->second;
}

template <typename Row>
void HeldHistory::BySite<Row>::clear() {
    rows_.clear();
    order_.clear();
}

namespace {

// How long before `newest` a sample was taken: by the monotonic clock where both have its
// time (every sample the monitor makes), since a wall clock that was once ahead would make
// every later sample look old; by their wall times otherwise.
std::chrono::nanoseconds ageBefore(const ProbeSample& s, const ProbeSample& newest) {
    if (s.at.monotonic.count() > 0 && newest.at.monotonic.count() > 0) return newest.at.monotonic - s.at.monotonic;
    return newest.at.wall - s.at.wall;
}

}  // namespace

HeldDropped HeldHistory::add(HistoryBatch batch) {
    for (ProbeSample& s : batch.samples) {
        // Costed before the move, while the strings still belong to the sample.
        bytes_ += costOf(s);
        samples_.push(std::move(s));
    }
    for (StateChange& c : batch.changes) {
        bytes_ += costOf(c);
        changes_.push(std::move(c));
    }
    for (AddressChange& c : batch.addressChanges) {
        bytes_ += costOf(c);
        addressChanges_.push(std::move(c));
    }
    for (TraceTaken& t : batch.traces) {
        bytes_ += costOf(t);
        traces_.push(std::move(t));
    }
    HeldDropped dropped;
    // Against the newest sample held, which came last.
    if (!samples_.empty()) {
        // A copy, as the loop removes rows from the container it came from. Rows are tested from
        // the front only: an old sample behind a younger one waits until it gets there.
        const ProbeSample newest = samples_.newest();
        for (; !samples_.empty() && ageBefore(samples_.oldest(), newest) > limits_.keep; ++dropped.samples)
            dropOldestSample();
    }
    // Each loop stops as soon as the size fits, so a later kind is touched only when the kinds
    // before it are used up. Rows from this very batch can go too, if they alone exceed the limit.
    for (; !samples_.empty() && bytes_ > limits_.maxBytes; ++dropped.samples) dropOldestSample();
    for (; !traces_.empty() && bytes_ > limits_.maxBytes; ++dropped.traces) dropOldestTrace();
    for (; !addressChanges_.empty() && bytes_ > limits_.maxBytes; ++dropped.addressChanges) dropOldestAddressChange();
    for (; !changes_.empty() && bytes_ > limits_.maxBytes; ++dropped.changes) dropOldestChange();
    return dropped;
}

void HeldHistory::dropOldestSample() {
    // The cost has to be read first: oldest() refers to the row that the next call destroys.
    bytes_ -= costOf(samples_.oldest());
    samples_.dropOldest();
}

void HeldHistory::dropOldestChange() {
    bytes_ -= costOf(changes_.oldest());
    changes_.dropOldest();
}

void HeldHistory::dropOldestTrace() {
    bytes_ -= costOf(traces_.oldest());
    traces_.dropOldest();
}

void HeldHistory::dropOldestAddressChange() {
    bytes_ -= costOf(addressChanges_.oldest());
    addressChanges_.dropOldest();
}

std::deque<ProbeSample> HeldHistory::oldestSamples(std::size_t n) const { return samples_.oldest(n); }

std::vector<StateChange> HeldHistory::allChanges() const {
    const std::deque<StateChange> all = changes_.oldest(changes_.size());
    return {all.begin(), all.end()};
}

// Goes with oldestSamples(n), which only copies. No add may come between the two, since add can
// drop rows from the front and this would then remove samples that were not in the copy.
void HeldHistory::dropOldestSamples(std::size_t n) {
    for (; n > 0 && !samples_.empty(); --n) dropOldestSample();
}

std::vector<AddressChange> HeldHistory::allAddressChanges() const {
    const std::deque<AddressChange> all = addressChanges_.oldest(addressChanges_.size());
    return {all.begin(), all.end()};
}

void HeldHistory::dropChanges() {
    while (!changes_.empty()) dropOldestChange();
    while (!addressChanges_.empty()) dropOldestAddressChange();
}

void HeldHistory::clear() {
    samples_.clear();
    changes_.clear();
    addressChanges_.clear();
    traces_.clear();
    // The rows went without passing through the dropOldest methods, so their cost is taken off
    // here at once.
    bytes_ = 0;
}

std::vector<StoredSample> HeldHistory::samples(const SiteKey& site, WallTime from, WallTime to) const {
    std::vector<StoredSample> rows;
    const auto* held = samples_.of(site);
    if (!held) return rows;
    for (const ProbeSample& s : *held)
        if (inRange(s.at.wall, from, to))
            rows.push_back({s.at.wall, s.outcome, s.valid, s.roundTripUs, s.ttl, s.sentTo});
    byTime(rows);
    return rows;
}

std::vector<StoredChange> HeldHistory::changes(const SiteKey& site, WallTime from, WallTime to) const {
    std::vector<StoredChange> rows;
    const auto* held = changes_.of(site);
    if (!held) return rows;
    // Left in arrival order, not sorted by time, so a clock set back cannot swap two state
    // changes.
    for (const StateChange& c : *held)
        if (inRange(c.at.wall, from, to)) rows.push_back({c.at.wall, c.oldStatus, c.newStatus, c.clockText, c.firstFailureAt, c.heldBack});
    return rows;
}

std::vector<StoredAddressChange> HeldHistory::addressChanges(const SiteKey& site, WallTime from, WallTime to) const {
    std::vector<StoredAddressChange> rows;
    const auto* held = addressChanges_.of(site);
    if (!held) return rows;
    for (const AddressChange& c : *held)
        if (inRange(c.at.wall, from, to)) rows.push_back({c.at.wall, c.oldAddress, c.newAddress});
    return rows;
}

std::optional<IpAddress> HeldHistory::addressInUse(const SiteKey& site) const {
    const auto* held = samples_.of(site);
    // Looks at the last sample to arrive and no further back: if it carries no address, the answer
    // is none, even where an earlier sample has one.
    if (!held || held->back().sentTo == IpAddress{}) return std::nullopt;
    return held->back().sentTo;
}

// Visits every held sample, because the first to arrive need not have the earliest wall time.
std::optional<std::int64_t> HeldHistory::oldestSampleMs() const {
    std::optional<std::int64_t> oldest;
    for (const auto& [site, held] : samples_.sites())
        for (const ProbeSample& s : held)
            if (!oldest || msOf(s.at.wall) < *oldest) oldest = msOf(s.at.wall);
    return oldest;
}

std::vector<StoredTrace> HeldHistory::traces(const SiteKey& site, WallTime from, WallTime to) const {
    std::vector<StoredTrace> rows;
    const auto* held = traces_.of(site);
    if (!held) return rows;
    // Selected by the start of the outage, not by when the trace was taken: a trace taken after
    // `to` is still returned if its outage began before it.
    for (const TraceTaken& t : *held)
        if (inRange(t.outageStart, from, to)) rows.push_back({t.outageStart, t.at.wall, t.status, t.trace});
    return rows;
}

std::vector<ProbeSample> HeldHistory::recent(int perSite) const {
    std::vector<ProbeSample> rows;
    if (perSite <= 0) return rows;
    for (const auto& [site, held] : samples_.sites()) {
        // The last rows to arrive are chosen first and sorted by time afterwards. With 2 rows held
        // and 5 asked for, both are taken, which keeps the iterator below within the deque.
        const std::size_t take = std::min(held.size(), static_cast<std::size_t>(perSite));
        std::vector<ProbeSample> latest(held.end() - static_cast<std::ptrdiff_t>(take), held.end());
        byTime(latest);
        std::move(latest.begin(), latest.end(), std::back_inserter(rows));
    }
    return rows;
}

SpanTally HeldHistory::spanTally(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs) const {
    SpanTally tally;
    const auto* held = samples_.of(site);
    if (!held) return tally;
    for (const ProbeSample& s : *held) {
        const std::int64_t at = msOf(s.at.wall);
        if (at < fromMs || at >= toMs) continue;
        if (s.valid) {
            ++tally.replies;
            tally.roundTripSumUs += s.roundTripUs;
            continue;
        }
        ++tally.lost;
        // With equal times the later arrival wins, as <= lets it replace the earlier one.
        if (!tally.lastFailure || tally.lastFailure->at.wall <= s.at.wall) tally.lastFailure = s;
    }
    return tally;
}

void HeldHistory::plot(const SiteKey& site, Downsampler& into, std::vector<std::int64_t>& echoTimes) const {
    const auto* held = samples_.of(site);
    if (!held) return;
    for (const ProbeSample& s : *held) {
        const std::int64_t at = msOf(s.at.wall);
        if (into.columnOf(at) < 0) continue;
        echoTimes.push_back(at);
        // Microseconds become milliseconds, 12500 giving 12.5. A lost echo goes in without a
        // value, so it counts as a loss and not as a time of zero.
        into.add({at, s.valid ? std::optional<double>(s.roundTripUs / 1000.0) : std::nullopt});
    }
}

std::vector<StoredSample> joinSamples(std::vector<StoredSample> file, std::vector<StoredSample> held) {
    std::move(held.begin(), held.end(), std::back_inserter(file));
    byTime(file);
    return file;
}

std::vector<StoredChange> joinChanges(std::vector<StoredChange> file, std::vector<StoredChange> held) {
    // Appended without sorting: both parts are in recording order, and the held part is the later
    // one.
    std::move(held.begin(), held.end(), std::back_inserter(file));
    return file;
}

std::vector<StoredAddressChange> joinAddressChanges(std::vector<StoredAddressChange> file,
                                                    std::vector<StoredAddressChange> held) {
    std::move(held.begin(), held.end(), std::back_inserter(file));
    return file;
}

std::vector<StoredTrace> joinTraces(std::vector<StoredTrace> file, std::vector<StoredTrace> held) {
    std::move(held.begin(), held.end(), std::back_inserter(file));
    // As the file orders them: a held Up trace may end an outage whose DOWN trace is stored.
    std::stable_sort(file.begin(), file.end(), [](const StoredTrace& a, const StoredTrace& b) {
        return std::tie(a.outageStart, a.at) < std::tie(b.outageStart, b.at);
    });
    return file;
}

HistoryExtent joinExtent(HistoryExtent file, const HeldHistory& held) {
    const std::optional<std::int64_t> oldest = held.oldestSampleMs();
    if (oldest && (!file.oldestEchoMs || *oldest < *file.oldestEchoMs)) file.oldestEchoMs = oldest;
    return file;
}

// Merges per site, then keeps the last perSite rows by time: 100 stored and 30 held rows with
// perSite 100 leave the newest 100 of the 130. Sites come out in order of first appearance, the
// file's first. A negative perSite keeps nothing.
std::vector<ProbeSample> joinRecent(const std::vector<ProbeSample>& file, const std::vector<ProbeSample>& held,
                                    int perSite) {
    std::vector<SiteKey> order;
    std::map<SiteKey, std::vector<ProbeSample>> bySite;
    for (const auto* rows : {&file, &held})
        for (const ProbeSample& s : *rows) {
            auto [it, added] = bySite.try_emplace(s.site);
            if (added) order.push_back(s.site);
            it->second.push_back(s);
        }
    std::vector<ProbeSample> out;
    for (const SiteKey& site : order) {
        auto& rows = bySite[site];
        byTime(rows);
        const std::size_t keep = std::min(rows.size(), static_cast<std::size_t>(std::max(perSite, 0)));
        std::move(rows.end() - static_cast<std::ptrdiff_t>(keep), rows.end(), std::back_inserter(out));
    }
    return out;
}

SpanTally joinTallies(SpanTally file, const SpanTally& held) {
    file.replies += held.replies;
    file.lost += held.lost;
    file.roundTripSumUs += held.roundTripSumUs;
    // On equal times the held failure is preferred, since it was recorded after the file's.
    if (held.lastFailure && (!file.lastFailure || file.lastFailure->at.wall <= held.lastFailure->at.wall))
        file.lastFailure = held.lastFailure;
    return file;
}

DownsampledSeries joinSeries(const DownsampledSeries& file, const HeldHistory& held, const SiteKey& site,
                             std::int64_t fromMs, std::int64_t toMs, int columns) {
    // The file's points are each column's fastest, slowest and first loss: taken again with
    // the held echoes they give the columns of both, as every echo would.
    Downsampler downsampler(fromMs, toMs, columns);
    std::vector<std::int64_t> fileTimes;
    for (const PlotPoint& p : file.line) {
        downsampler.add({p.wallMs, p.rttMs});
        fileTimes.push_back(p.wallMs);
    }
    for (const std::int64_t at : file.lost) {
        downsampler.add({at, std::nullopt});
        fileTimes.push_back(at);
    }
    std::vector<std::int64_t> heldTimes;
    held.plot(site, downsampler, heldTimes);
    // Both lists must be ascending for the binary search in keepEmptyGaps. The file's times were
    // collected as points first and losses second, the held ones in arrival order.
    std::sort(fileTimes.begin(), fileTimes.end());
    std::sort(heldTimes.begin(), heldTimes.end());
    heldTimes.erase(std::unique(heldTimes.begin(), heldTimes.end()), heldTimes.end());

    DownsampledSeries out = downsampler.finish();
    // Each side's gaps are tested against the other side's echoes. If the file has a gap from 1000
    // to 9000 and a held echo lies at 4000, that gap goes.
    keepEmptyGaps(file.gaps, heldTimes, out.gaps);
    keepEmptyGaps(samplingGaps(heldTimes), fileTimes, out.gaps);
    std::sort(out.gaps.begin(), out.gaps.end(),
              [](const DownPeriod& a, const DownPeriod& b) { return a.fromMs < b.fromMs; });
    return out;
}

}  // namespace quorlan
