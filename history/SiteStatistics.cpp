#include "history/SiteStatistics.h"

#include <algorithm>
#include <cmath>

#include "net/EchoFailureText.h"
#include "state/ProgramState.h"

namespace quorlan {

namespace {

double msOf(std::uint32_t us) { return us / 1000.0; }

}  // namespace

namespace {

// The echo's failure alone, without the note of a stale address.
std::string echoEvidence(const ProbeSample& s) {
    EchoResult r;
    r.outcome = s.outcome;
    r.reply.dataSize = s.dataSize;
    r.icmpType = s.icmpType;
    r.icmpCode = s.icmpCode;
    r.reporter = s.reporter;
    r.reporterAddress = s.reporterAddress;
    r.sentTo = s.sentTo;
    r.errorNumber = s.errorNumber;
    r.detail = s.detail;
    return echoFailureText(r, s.timeoutMs);
}

}  // namespace

std::string failureEvidence(const ProbeSample& s) {
    if (s.valid) return "";
    // Nothing was sent: the resolver's words are the whole story.
    if (s.unresolved) return s.detail;
    std::string text = echoEvidence(s);
    if (!s.staleNote.empty()) text += " (" + s.staleNote + ")";
    return text;
}

void SiteStatistics::addSample(const ProbeSample& s) {
    // The name resolves again: what the resolver said of it is no longer so.
    if (resolverInFailure_ && !s.unresolved && s.staleNote.empty()) {
        lastFailure_ = failureOnceResolved_;
        if (lastFailure_.empty()) lastFailureAt_.reset();
        resolverInFailure_ = false;
    }
    if (lost_.size() < Window)
        lost_.push_back(!s.valid);
    else
        lost_[lostNext_] = !s.valid;
    lostNext_ = (lostNext_ + 1) % Window;
    if (s.valid) {
        if (rttsUs_.size() < Window)
            rttsUs_.push_back(s.roundTripUs);
        else
            rttsUs_[rttNext_] = s.roundTripUs;
        rttNext_ = (rttNext_ + 1) % Window;
        lastRttUs_ = s.roundTripUs;
    } else {
        lastFailure_ = failureEvidence(s);
        lastFailureAt_ = s.at.wall;
        resolverInFailure_ = s.unresolved || !s.staleNote.empty();
        failureOnceResolved_ = s.unresolved ? std::string() : echoEvidence(s);
    }
}


void SiteStatistics::addChange(const StateChange& c) {
    // A reload of the list empties the Status cells, so a site already DOWN comes back as
    // "" to DOWN: the same outage going on, not a new one.
    if (status_ == SiteStatus::Down && c.newStatus == SiteStatus::Down) return;
    const auto now = c.at.monotonic;
    if (statusSince_) {
        const auto span = now - *statusSince_;
        if (status_ == SiteStatus::Up) upTime_ += span;
        if (status_ == SiteStatus::Down) downTime_ += span;
    }
    if (!knownSince_) knownSince_ = now;
    status_ = c.newStatus;
    statusSince_ = now;
    downEvidence_.clear();
    // A site DOWN before a restart and DOWN at its first result goes on with that outage.
    const bool continued = c.kept && c.kept->status == SiteStatus::Down;
    if (status_ == SiteStatus::Down) {
        if (!continued) ++outages_;
        if (c.failedVisits > 1)
            downEvidence_ = std::to_string(c.failedVisits) + " failed visits since " + c.failingSince;
    }
}

void SiteStatistics::addRoundTrips(SiteFigures& f) const {
    if (rttsUs_.empty()) return;
    // Sorting a copy keeps the ring in arrival order, which the overwriting of its oldest entry
    // depends on.
    std::vector<std::uint32_t> sorted = rttsUs_;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    double sum = 0;
    for (auto r : sorted) sum += r;
    const double mean = sum / static_cast<double>(n);
    double dev = 0;
    // The mean distance from the mean, not a standard deviation: 10, 20 and 30 ms give 6.67 ms.
    for (auto r : sorted) dev += std::abs(static_cast<double>(r) - mean);
    f.minRttMs = msOf(sorted.front());
    f.maxRttMs = msOf(sorted.back());
    f.avgRttMs = mean / 1000.0;
    f.meanDeviationMs = dev / static_cast<double>(n) / 1000.0;
    f.medianRttMs = n % 2 ? msOf(sorted[n / 2]) : (static_cast<double>(sorted[n / 2 - 1]) + sorted[n / 2]) / 2 / 1000.0;
    // Nearest rank: the smallest reply at or above which 5 % of them lie.
    const std::size_t rank = (95 * n + 99) / 100;
    // The rank is 95 % of n rounded up: 95 for 100 replies, 19 for 20 and 1 for a single one, so
    // the index never falls below 0.
    f.p95RttMs = msOf(sorted[rank - 1]);
}

SiteFigures SiteStatistics::figures(const SiteKey& site, std::chrono::nanoseconds now) const {
    SiteFigures f;
    f.site = site;
    f.status = status_;
    if (lastRttUs_) f.lastRttMs = msOf(*lastRttUs_);
    // While DOWN after several failed visits, that is the evidence; the last echo's
    // failure follows it.
    f.lastFailure = downEvidence_.empty() ? lastFailure_
                    : lastFailure_.empty() ? downEvidence_
                                           : downEvidence_ + ", the last: " + lastFailure_;
    f.lastFailureAt = lastFailureAt_;
    f.outages = outages_;

    addRoundTrips(f);
    if (!lost_.empty()) {
        const auto lost = std::count(lost_.begin(), lost_.end(), true);
        f.lossPercent = 100.0 * static_cast<double>(lost) / static_cast<double>(lost_.size());
    }

    auto up = upTime_;
    auto down = downTime_;
    if (statusSince_ && now > *statusSince_) {
        if (status_ == SiteStatus::Up) up += now - *statusSince_;
        if (status_ == SiteStatus::Down) down += now - *statusSince_;
    }
    f.downtime = std::chrono::duration_cast<std::chrono::milliseconds>(down);
    if (knownSince_ && now > *knownSince_) {
        const auto known = now - *knownSince_;
        f.availabilityPercent = 100.0 * static_cast<double>(up.count()) / static_cast<double>(known.count());
    }
    return f;
}

void SiteStatisticsTable::reset(const std::vector<SiteKey>& sites) {
    // With the old rows gone, setSites finds none to keep and makes every listed site wait for a
    // seed.
    stats_.clear();
    order_.clear();
    awaiting_.clear();
    samplesSinceReset_.clear();
    changesSinceReset_.clear();
    setSites(sites);
}

void SiteStatisticsTable::setSites(const std::vector<SiteKey>& sites) {
    std::map<SiteKey, SiteStatistics> kept;
    std::set<SiteKey> awaiting;
    order_.clear();
    for (const SiteKey& s : sites) {
        // A site listed twice keeps its first place and gets one row.
        if (kept.count(s)) continue;
        const auto old = stats_.find(s);
        if (old != stats_.end()) {
            kept.emplace(s, std::move(old->second));
            // A site that stays but has not been seeded yet goes on waiting, with its kept events.
            if (awaiting_.count(s)) awaiting.insert(s);
        } else {
            kept.try_emplace(s);
            awaiting.insert(s);
        }
        order_.push_back(s);
    }
    stats_ = std::move(kept);
    awaiting_ = std::move(awaiting);
    // Must follow the new awaiting_, which decides whose events are dropped.
    forgetKeptEventsOfSitesNotAwaiting();
    changed();
}

void SiteStatisticsTable::forgetKeptEventsOfSitesNotAwaiting() {
    std::erase_if(samplesSinceReset_, [this](const ProbeSample& s) { return !awaiting_.count(s.site); });
    std::erase_if(changesSinceReset_, [this](const StateChange& c) { return !awaiting_.count(c.site); });
}

void SiteStatisticsTable::seed(const std::vector<ProbeSample>& stored) {
    if (awaiting_.empty()) return;
    // The store writes in the order the events came, so what it holds of a site from its
    // first event since it joined on are those same events.
    std::map<SiteKey, WallTime> firstSinceReset;
    // try_emplace keeps the first entry, so this holds the earliest kept sample of a site.
    for (const ProbeSample& s : samplesSinceReset_) firstSinceReset.try_emplace(s.site, s.at.wall);
    // These rows already counted the events as they came; without a fresh start the replay below
    // would count them twice.
    for (const SiteKey& site : awaiting_) stats_.at(site) = SiteStatistics{};
    for (const ProbeSample& s : stored) {
        if (!awaiting_.count(s.site)) continue;
        const auto first = firstSinceReset.find(s.site);
        if (first != firstSinceReset.end() && s.at.wall >= first->second) continue;
        stats_.at(s.site).addSample(s);
    }
    // Samples may all go before the changes because addSample and addChange touch separate fields;
    // within each kind the order of arrival is kept.
    for (const ProbeSample& s : samplesSinceReset_) stats_.at(s.site).addSample(s);
    for (const StateChange& c : changesSinceReset_) stats_.at(c.site).addChange(c);
    awaiting_.clear();
    samplesSinceReset_ = {};
    changesSinceReset_ = {};
    changed();
}

void SiteStatisticsTable::keepUntilSeeded(const ProbeSample* sample, const StateChange* change) {
    // Exactly one of the two pointers is expected to be set.
    const SiteKey& site = sample ? sample->site : change->site;
    if (!awaiting_.count(site)) return;
    // A seed that never comes (a store that cannot answer) must not grow this without end;
    // the figures then go on from the events alone.
    if (samplesSinceReset_.size() + changesSinceReset_.size() >= MaxKeptUntilSeeded) {
        // This ends the wait for all sites, so a seed that comes later returns at once. The event
        // at hand is not lost, as its row has already counted it.
        awaiting_.clear();
        samplesSinceReset_ = {};
        changesSinceReset_ = {};
        return;
    }
    if (sample) samplesSinceReset_.push_back(*sample);
    if (change) changesSinceReset_.push_back(*change);
}

void SiteStatisticsTable::onSample(const ProbeSample& s) {
    rowFor(s.site).addSample(s);
    keepUntilSeeded(&s, nullptr);
    changed();
}

void SiteStatisticsTable::onStateChange(const StateChange& c) {
    rowFor(c.site).addChange(c);
    keepUntilSeeded(nullptr, &c);
    changed();
}

std::vector<SiteFigures> SiteStatisticsTable::snapshot(std::chrono::nanoseconds now) const {
    std::vector<SiteFigures> rows;
    rows.reserve(order_.size());
    // order_ and stats_ hold the same sites, since setSites and rowFor add to both; at relies on
    // that.
    for (const SiteKey& k : order_) rows.push_back(stats_.at(k).figures(k, now));
    return rows;
}

std::optional<SiteFigures> SiteStatisticsTable::figures(const SiteKey& site, std::chrono::nanoseconds now) const {
    const auto it = stats_.find(site);
    if (it == stats_.end()) return std::nullopt;
    return it->second.figures(site, now);
}

// A site first met in an event gets a row but does not wait for a seed; a later setSites keeps it
// only if listed.
SiteStatistics& SiteStatisticsTable::rowFor(const SiteKey& site) {
    auto [it, added] = stats_.try_emplace(site);
    if (added) order_.push_back(site);
    return it->second;
}

void SiteStatisticsTable::changed() {
    // Raised before the callback, which therefore sees the new number.
    ++version_;
    if (onChange_) onChange_();
}

}  // namespace quorlan
