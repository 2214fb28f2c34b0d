/*
 * Keeps three kinds of hold and answers which one covers a site at a given second. Maintenance
 * rules become occurrences on demand, cached for the last moment asked; silences are a filtered
 * list; acknowledgements sit in a map by lowercased address. Status notes and expire() remove
 * acknowledgements, so callers run those before asking holdOn().
 */
#include "planned/PlannedModel.h"

namespace quorlan {

void PlannedModel::setMaintenance(std::vector<MaintenanceRule> windows) {
    maintenance_ = std::move(windows);
    // Without this, a query for the same second would still get the old windows' occurrences.
    occurrencesAt_.reset();
}

const std::vector<Hold>& PlannedModel::maintenanceAt(std::int64_t at) const {
    // An empty cache time differs from any `at`, so the first call computes. The returned
    // reference shows other occurrences once a different moment is asked.
    if (occurrencesAt_ != at) {
        occurrences_.clear();
        for (const MaintenanceRule& rule : maintenance_)
            if (auto occurrence = quorlan::maintenanceAt(rule, at)) occurrences_.push_back(std::move(*occurrence));
        occurrencesAt_ = at;
    }
    return occurrences_;
}

void PlannedModel::setSilences(std::vector<Hold> silences) {
    silences_.clear();
    for (Hold& s : silences)
        if (holdProblem(s).empty()) silences_.push_back(std::move(s));
}

void PlannedModel::acknowledge(const std::string& address, bool degraded, Hold hold) {
    Selector site;
    site.kind = Selector::Kind::Address;
    site.text = lowerCase(address);
    hold.kind = HoldKind::Ack;
    hold.scope = {site};
    if (hold.end - hold.start > kLongestHoldSeconds) hold.end = hold.start + kLongestHoldSeconds;
    // A repeated acknowledgement starts with no Up time counted.
    acks_[site.text] = Ack{std::move(hold), degraded, std::nullopt};
}

void PlannedModel::noteStatus(const std::string& address, SiteStatus status, std::int64_t at) {
    const auto it = acks_.find(lowerCase(address));
    if (it == acks_.end()) return;
    Ack& ack = it->second;
    if (status == SiteStatus::Down && ack.ofDegraded) {
        acks_.erase(it);  // worse than what was acknowledged: told
    } else if (status == SiteStatus::Down) {
        // The Up stretch starts over: Up at 1000, Down at 1300 and Up at 1400 counts from 1400.
        ack.upSince.reset();
    } else if (status == SiteStatus::Up && !ack.ofDegraded && !ack.upSince) {
        ack.upSince = at;
    }
}

void PlannedModel::noteRecovered(const std::string& address) {
    const auto it = acks_.find(lowerCase(address));
    if (it != acks_.end() && it->second.ofDegraded) acks_.erase(it);
}

std::vector<Hold> PlannedModel::acknowledgements() const {
    std::vector<Hold> holds;
    for (const auto& [address, ack] : acks_) holds.push_back(ack.hold);
    return holds;
}

void PlannedModel::dropAcknowledgement(std::int64_t id) {
    std::erase_if(acks_, [id](const auto& entry) { return entry.second.hold.id == id; });
}

void PlannedModel::expire(std::int64_t at) {
    std::erase_if(acks_, [&](const auto& entry) {
        const Ack& ack = entry.second;
        // With the default 600, a site Up since 1000 loses its acknowledgement at 1600, even when
        // the hold itself ends later.
        return at >= ack.hold.end || (ack.upSince && at - *ack.upSince >= ackEndsAfterUp_);
    });
}

std::optional<Hold> PlannedModel::holdOn(const SiteFacts& site, std::int64_t at) const {
    std::optional<Hold> found;
    const auto consider = [&](const Hold& h) {
        // On equal ends the one considered first stays: maintenance before silences, silences
        // before the acknowledgement.
        if (inEffect(h, at) && covers(h, site) && (!found || h.end > found->end)) found = h;
    };
    for (const Hold& occurrence : maintenanceAt(at)) consider(occurrence);
    for (const Hold& s : silences_) consider(s);
    // The address is looked up as given, so the caller must have lowercased it.
    if (const auto ack = acks_.find(site.address); ack != acks_.end()) consider(ack->second.hold);
    return found;
}

std::vector<Hold> PlannedModel::holdsAround(std::int64_t at, std::int64_t horizon) const {
    std::vector<Hold> holds;
    for (const MaintenanceRule& rule : maintenance_)
        if (auto occurrence = quorlan::maintenanceAt(rule, at, horizon)) holds.push_back(std::move(*occurrence));
    // With `at` 1000 and `horizon` 3600, a silence starting at 4600 is listed and one ending at
    // 1000 is not.
    for (const Hold& s : silences_)
        if (s.end > at && s.start <= at + horizon) holds.push_back(s);
    for (const auto& [address, ack] : acks_) holds.push_back(ack.hold);
    return holds;
}

}  // namespace quorlan
