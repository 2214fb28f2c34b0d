#include "history/SiteStatistics.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "net/IcmpPacket.h"
#include "state/ProgramState.h"

namespace quorlan {

namespace {

std::string dottedAddress(std::uint32_t networkOrder) {
    const auto* b = reinterpret_cast<const unsigned char*>(&networkOrder);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

// "Destination host unreachable" reads "host unreachable" in a sentence of our own.
std::string icmpWords(std::uint8_t type, std::uint8_t code) {
    std::string words = icmp::errorText(type, code);
    const std::string prefix = "Destination ";
    if (words.rfind(prefix, 0) == 0) words.erase(0, prefix.size());
    if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

std::string withoutFinalStop(std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string duration(std::uint32_t ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

}  // namespace

std::string failureEvidence(const ProbeSample& s) {
    if (s.valid) return "";
    switch (s.outcome) {
    case EchoOutcome::Reply:
        return "reply with " + std::to_string(s.dataSize) + " data bytes instead of 32";
    case EchoOutcome::Timeout:
        return "timed out after " + duration(s.timeoutMs);
    case EchoOutcome::IcmpError: {
        std::string text = icmpWords(s.icmpType, s.icmpCode) + " (ICMP " + std::to_string(s.icmpType) + "/" +
                           std::to_string(s.icmpCode) + ")";
        if (s.reporter != 0) text += " from " + dottedAddress(s.reporter);
        return text;
    }
    case EchoOutcome::SendError:
        if (s.errorNumber != 0) return std::string("send failed: ") + std::strerror(s.errorNumber);
        return "send failed: " + withoutFinalStop(s.detail);
    }
    return "";
}

void SiteStatistics::addSample(const ProbeSample& s) {
    if (lost_.size() < Window)
        lost_.push_back(!s.valid);
    else
        lost_[lostNext_] = !s.valid;
    lostNext_ = (lostNext_ + 1) % Window;
    if (s.valid) {
        if (rtts_.size() < Window)
            rtts_.push_back(s.roundTripMs);
        else
            rtts_[rttNext_] = s.roundTripMs;
        rttNext_ = (rttNext_ + 1) % Window;
        lastRtt_ = s.roundTripMs;
    } else {
        lastFailure_ = failureEvidence(s);
        lastFailureAt_ = s.at.wall;
    }
}


void SiteStatistics::addChange(const StateChange& c) {
    // A reload of the list empties the Status cells, so a site already DOWN comes back as
    // "" to DOWN: the same outage going on, not a new one.
    if (status_ == fixed::Down && c.newStatus == fixed::Down) return;
    const auto now = c.at.monotonic;
    if (statusSince_) {
        const auto span = now - *statusSince_;
        if (status_ == fixed::Up) upTime_ += span;
        if (status_ == fixed::Down) downTime_ += span;
    }
    if (!knownSince_) knownSince_ = now;
    status_ = c.newStatus;
    statusSince_ = now;
    downEvidence_.clear();
    if (status_ == fixed::Down) {
        ++outages_;
        if (c.failedVisits > 1)
            downEvidence_ = std::to_string(c.failedVisits) + " failed visits since " + c.failingSince;
    }
}

SiteFigures SiteStatistics::figures(const SiteKey& site, std::chrono::nanoseconds now) const {
    SiteFigures f;
    f.site = site;
    f.status = status_;
    f.lastRttMs = lastRtt_;
    // While DOWN after several failed visits, that is the evidence; the last echo's
    // failure follows it.
    f.lastFailure = downEvidence_.empty() ? lastFailure_
                    : lastFailure_.empty() ? downEvidence_
                                           : downEvidence_ + ", the last: " + lastFailure_;
    f.lastFailureAt = lastFailureAt_;
    f.outages = outages_;

    if (!rtts_.empty()) {
        const auto [lo, hi] = std::minmax_element(rtts_.begin(), rtts_.end());
        double sum = 0;
        for (auto r : rtts_) sum += r;
        const double mean = sum / static_cast<double>(rtts_.size());
        double dev = 0;
        for (auto r : rtts_) dev += std::abs(static_cast<double>(r) - mean);
        f.minRttMs = *lo;
        f.maxRttMs = *hi;
        f.avgRttMs = mean;
        f.meanDeviationMs = dev / static_cast<double>(rtts_.size());
    }
    if (!lost_.empty()) {
        const auto lost = std::count(lost_.begin(), lost_.end(), true);
        f.lossPercent = 100.0 * static_cast<double>(lost) / static_cast<double>(lost_.size());
    }

    auto up = upTime_;
    auto down = downTime_;
    if (statusSince_ && now > *statusSince_) {
        if (status_ == fixed::Up) up += now - *statusSince_;
        if (status_ == fixed::Down) down += now - *statusSince_;
    }
    f.downtime = std::chrono::duration_cast<std::chrono::milliseconds>(down);
    if (knownSince_ && now > *knownSince_) {
        const auto known = now - *knownSince_;
        f.availabilityPercent = 100.0 * static_cast<double>(up.count()) / static_cast<double>(known.count());
    }
    return f;
}

void SiteStatisticsTable::reset(const std::vector<SiteKey>& sites) {
    stats_.clear();
    order_.clear();
    awaitingSeed_ = true;
    samplesSinceReset_.clear();
    changesSinceReset_.clear();
    for (const SiteKey& s : sites) rowFor(s);
    changed();
}

void SiteStatisticsTable::seed(const std::vector<ProbeSample>& stored) {
    if (!awaitingSeed_) return;
    awaitingSeed_ = false;
    // The store writes in the order the events came, so what it holds of a site from its
    // first event since the reset on are those same events.
    std::map<SiteKey, WallTime> firstSinceReset;
    for (const ProbeSample& s : samplesSinceReset_) firstSinceReset.try_emplace(s.site, s.at.wall);
    for (auto& [site, row] : stats_) row = SiteStatistics{};
    for (const ProbeSample& s : stored) {
        const auto it = stats_.find(s.site);
        if (it == stats_.end()) continue;
        const auto first = firstSinceReset.find(s.site);
        if (first != firstSinceReset.end() && s.at.wall >= first->second) continue;
        it->second.addSample(s);
    }
    for (const ProbeSample& s : samplesSinceReset_) stats_.at(s.site).addSample(s);
    for (const StateChange& c : changesSinceReset_) stats_.at(c.site).addChange(c);
    samplesSinceReset_ = {};
    changesSinceReset_ = {};
    changed();
}

void SiteStatisticsTable::keepUntilSeeded(const ProbeSample* sample, const StateChange* change) {
    if (!awaitingSeed_) return;
    // A seed that never comes (a store that cannot answer) must not grow this without end;
    // the figures then go on from the events alone.
    if (samplesSinceReset_.size() + changesSinceReset_.size() >= MaxKeptUntilSeeded) {
        awaitingSeed_ = false;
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
    for (const SiteKey& k : order_) rows.push_back(stats_.at(k).figures(k, now));
    return rows;
}

std::optional<SiteFigures> SiteStatisticsTable::figures(const SiteKey& site, std::chrono::nanoseconds now) const {
    const auto it = stats_.find(site);
    if (it == stats_.end()) return std::nullopt;
    return it->second.figures(site, now);
}

SiteStatistics& SiteStatisticsTable::rowFor(const SiteKey& site) {
    auto [it, added] = stats_.try_emplace(site);
    if (added) order_.push_back(site);
    return it->second;
}

void SiteStatisticsTable::changed() {
    ++version_;
    if (onChange_) onChange_();
}

}  // namespace quorlan
