/*
 * Turns echo results into a Status for each site, Up or DOWN, and judges separately whether an Up
 * link is degraded. For each packet, sample must run before record, because a change to DOWN
 * publishes the time of the first failed echo that sample noted. record counts the visit, lets
 * nextStatus rule, then changes the status, shows a kept one again or just follows the grid, and
 * judges the link last. Both work on one entry per site key; rows belong to the grid and can shift
 * when a list is loaded.
 */
#include "monitor/SiteRecorder.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace quorlan {

void EchoWindow::add(bool lost, std::uint32_t roundTripUs) {
    if (echoes_.size() < Size)
        echoes_.push_back({lost, roundTripUs});
    else
        echoes_[next_] = {lost, roundTripUs};
    // next_ also moves while the window fills, so it is back at 0 once 100 echoes are in, and the
    // 101st replaces the oldest.
    next_ = (next_ + 1) % Size;
}

double EchoWindow::lossPercent() const {
    if (echoes_.empty()) return 0;
    const auto lost = std::count_if(echoes_.begin(), echoes_.end(), [](const Echo& e) { return e.lost; });
    return 100.0 * static_cast<double>(lost) / static_cast<double>(echoes_.size());
}

std::optional<double> EchoWindow::averageRoundTripMs() const {
    double sum = 0;
    int answered = 0;
    for (const Echo& e : echoes_) {
        if (e.lost) continue;
        sum += e.roundTripUs;
        ++answered;
    }
    // With no echo answered there is no average, rather than one of 0 ms; answers after 20000 and
    // 30000 us give 25 ms.
    if (answered == 0) return std::nullopt;
    return sum / 1000.0 / answered;
}

LinkVerdict judgeLink(const EchoWindow& window, int lossWarnPercent, int rttWarnMs) {
    LinkVerdict v;
    const auto add = [&v](const std::string& part) { v.reason += (v.reason.empty() ? "" : "; ") + part; };
    const double loss = window.lossPercent();
    // The limit itself is still accepted: with a warning of 5, 5 lost of 100 pass and 6 do not.
    if (lossWarnPercent > 0 && window.count() >= MinEchoesForLoss && loss > lossWarnPercent) {
        v.loss = true;
        add(std::to_string(std::lround(loss)) + " % of the last " + std::to_string(window.count()) +
            " echoes lost (warning above " + std::to_string(lossWarnPercent) + " %)");
    }
    const std::optional<double> rtt = window.averageRoundTripMs();
    if (rttWarnMs > 0 && rtt && *rtt > rttWarnMs) {
        v.rtt = true;
        add("round trip " + std::to_string(std::lround(*rtt)) + " ms on average (warning above " +
            std::to_string(rttWarnMs) + " ms)");
    }
    return v;
}

std::string degradedReason(const EchoWindow& window, int lossWarnPercent, int rttWarnMs) {
    return judgeLink(window, lossWarnPercent, rttWarnMs).reason;
}

SiteRecorder::SiteRecorder(SiteRecorderDeps deps) : d_(std::move(deps)) {}

void SiteRecorder::sample(const ProbeSample& sample) {
    Site& s = sites_[sample.site];
    // Echoes while DOWN say nothing about the link's quality once it is back.
    if (s.down) return;
    s.echoes.add(!sample.valid, sample.roundTripUs);
    // count clears this at a good packet, so a lost echo whose retry is answered leaves no failure
    // time behind.
    if (!sample.valid && !s.firstFailureAt) s.firstFailureAt = sample.at.wall;
}

void SiteRecorder::record(int row, bool succeeded, bool firstOfVisit) {
    const quorlan::Site& listed = d_.grid.site(row);
    auto it = sites_.find(listed.key);
    if (it == sites_.end()) it = sites_.emplace(listed.key, Site{}).first;
    Site& s = it->second;
    count(s, succeeded, firstOfVisit);
    const SiteStatus status = listed.status;
    const SiteSettings settings = settingsOf(listed.key);
    // A site not visited yet with a kept status: the rule goes on from that status.
    const bool fromKept = status == SiteStatus::NotVisited && s.kept;
    // With a kept DOWN, UpAfter 2 and one good visit, the site stays DOWN and showKept runs; ruled
    // from NotVisited, the same packet would make it Up at once.
    const SiteStatus ruling = fromKept ? s.kept->status : status;
    if (const std::optional<SiteStatus> next = nextStatus(s, settings, ruling, succeeded)) {
        // The beep may let a restart in that loads another list and forgets this site.
        const SiteKey key = listed.key;
        // notify: false keeps the beep back with every other way of telling.
        change(row, key, s, status, *next, settings.notify);
        if (!sites_.contains(key)) return;
    } else if (fromKept) {
        showKept(row, listed.key, s);
    } else {
        s.up = status == SiteStatus::Up;
        s.down = status == SiteStatus::Down;
    }
    // The key comes from the map entry, as `listed` may refer to another site after the beep.
    judgeDegraded(row, it->first, s);
}

// Each counter rises at most once per visit: three failed packets in one visit make one failed
// visit. A result of the other kind sets it back to 0.
void SiteRecorder::count(Site& s, bool succeeded, bool firstOfVisit) {
    if (firstOfVisit) s.failCountedThisVisit = s.goodCountedThisVisit = false;
    if (succeeded) {
        s.failedVisits = 0;
        s.failingSince.clear();
        s.firstFailureAt.reset();
        if (!s.goodCountedThisVisit) ++s.goodVisits;
        s.goodCountedThisVisit = true;
    } else {
        s.goodVisits = 0;
        // Tested before the count rises, so once a failed visit is counted, later failures in a
        // row leave the starting time alone.
        if (s.failedVisits == 0) s.failingSince = d_.state.clockText;
        if (!s.failCountedThisVisit) ++s.failedVisits;
        s.failCountedThisVisit = true;
    }
}

SiteSettings SiteRecorder::settingsOf(const SiteKey& key) const {
    return settingsFor(d_.rules, d_.state.settings, key.address, key.location);
}

std::optional<SiteStatus> SiteRecorder::nextStatus(const Site& s, const SiteSettings& settings, SiteStatus status,
                                                   bool succeeded) const {
    // A threshold of 0 or less acts as 1.
    const int downAfter = std::max<int>(settings.downAfter, 1);
    const int upAfter = std::max<int>(settings.upAfter, 1);
    if (succeeded) {
        if (status == SiteStatus::NotVisited || (status == SiteStatus::Down && s.goodVisits >= upAfter))
            return SiteStatus::Up;
    } else if (status != SiteStatus::Down && s.failedVisits >= downAfter) {
        return SiteStatus::Down;
    }
    return std::nullopt;
}

void SiteRecorder::change(int row, const SiteKey& key, Site& s, SiteStatus oldStatus, SiteStatus next, bool beep) {
    const bool down = next == SiteStatus::Down;
    s.up = !down;
    s.down = down;
    d_.grid.setStatus(row, next, d_.state.clockText);
    d_.log.appendLine(logLine(row));
    // Copied before keep overwrites it, so that the event can still carry the status from before
    // the list load or restart.
    std::optional<KeptSiteState> before = oldStatus == SiteStatus::NotVisited ? s.kept : std::nullopt;
    keep(s, next);
    publish(row, key, s, oldStatus, next, std::move(before));
    // The beep comes last because `s` may be gone after it.
    if (down && beep) d_.window.beep();
}

// Needs a kept status, which record has checked. keep is not called, so the kept Since and the
// number of changes stay as they are.
void SiteRecorder::showKept(int row, const SiteKey& key, Site& s) {
    s.up = s.kept->status == SiteStatus::Up;
    s.down = s.kept->status == SiteStatus::Down;
    d_.grid.setStatus(row, s.kept->status, s.kept->sinceText);
    d_.log.appendKnownLine(logLine(row));
    publish(row, key, s, SiteStatus::NotVisited, s.kept->status, s.kept);
}

// The status the site now has, for the next list load or start to go on from.
void SiteRecorder::keep(Site& s, SiteStatus next) {
    if (s.kept && s.kept->status == next) return;
    // The first status kept has 0 changes; going on to DOWN and then Up again makes 2.
    const std::uint64_t changes = s.kept ? s.kept->changes + 1 : 0;
    s.kept = KeptSiteState{next, d_.state.clockText, d_.now().wall, true, changes};
}

void SiteRecorder::publish(int row, const SiteKey& key, const Site& s, SiteStatus oldStatus, SiteStatus next,
                           std::optional<KeptSiteState> kept) {
    StateChange c;
    c.site = key;
    c.at = d_.now();
    c.oldStatus = oldStatus;
    c.newStatus = next;
    c.clockText = d_.state.clockText;
    c.logLine = logLine(row);
    if (next == SiteStatus::Down) {
        c.failedVisits = s.failedVisits;
        c.failingSince = s.failingSince;
        c.firstFailureAt = s.firstFailureAt;
    }
    c.kept = std::move(kept);
    d_.events.publish(c);
}

void SiteRecorder::takeKeptStates(const std::map<SiteKey, KeptSiteState>& kept) {
    for (const auto& [site, state] : kept) {
        // This also creates entries for sites without a packet so far, so that their first record
        // finds the kept status.
        Site& s = sites_[site];
        if (!s.kept) s.kept = state;
    }
}

// A link degraded when the last run ended is judged again once it is Up and its window
// says enough of loss: found degraded, it goes on (no news if it was told); found well, it
// has recovered (news if its degraded was told) once a whole window of echoes says so, not
// from the first few. Going DOWN first ends it unsaid.
void SiteRecorder::judgeDegraded(int row, const SiteKey& key, Site& s) {
    const SiteSettings settings = s.up ? settingsOf(key) : SiteSettings{};
    // A site that is not Up gets an empty verdict, so going DOWN while degraded publishes the end
    // of the degraded state.
    const LinkVerdict v = s.up ? judgeLink(s.echoes, settings.lossWarn, settings.rttWarn) : LinkVerdict{};
    const bool degraded = v.degraded();
    bool keptTold = false;
    // Say a told degraded was kept and the link is now well: at 30 echoes nothing is published, at
    // 100 the change goes out with wasDegraded true, although s.degraded was false throughout.
    if (s.kept && s.kept->degraded && s.up && (degraded || s.echoes.count() >= EchoWindow::Size)) {
        keptTold = s.kept->degradedTold;
        s.kept->degraded = false;  // judged in this run from now on
    } else if (degraded == s.degraded && v.loss == s.lossOver && v.rtt == s.rttOver) {
        // A new cause is published even if the link stays degraded, such as round trip joining
        // loss; a loss that moves from 6 % to 7 % over the same warning is not.
        return;
    }
    DegradedChange c{key, d_.now(), degraded, v.reason, !degraded && s.down};
    c.wasDegraded = s.degraded || keptTold;
    c.loss = v.loss;
    c.rtt = v.rtt;
    c.clockText = d_.state.clockText;
    s.lossOver = v.loss;
    s.rttOver = v.rtt;
    // The row may hold another site after a list load during the beep; the key check keeps the
    // mark off it.
    if (degraded != s.degraded && d_.grid.site(row).key == key) d_.grid.setDegraded(row, degraded);
    s.degraded = degraded;
    d_.events.publish(c);
}

// Call it once the grid holds the new list. Sites that stay keep their counters and echoes; the
// others lose their kept status too.
void SiteRecorder::keepOnlyGridSites() {
    std::set<SiteKey> listed;
    d_.grid.forEachSite(1, [&](int row, const quorlan::Site& site) {
        listed.insert(site.key);
        // A site that stays in the list stays degraded in its new row too.
        const auto it = sites_.find(site.key);
        if (it != sites_.end() && it->second.degraded) d_.grid.setDegraded(row, true);
    });
    std::erase_if(sites_, [&listed](const auto& entry) { return !listed.contains(entry.first); });
}

std::string SiteRecorder::degradedReason(const SiteKey& site) const {
    const auto it = sites_.find(site);
    if (it == sites_.end() || !it->second.up) return "";
    const SiteSettings settings = settingsOf(site);
    // Qualified because the member of the same name hides the free function.
    return quorlan::degradedReason(it->second.echoes, settings.lossWarn, settings.rttWarn);
}

bool SiteRecorder::undecided(const SiteKey& site) const {
    const auto it = sites_.find(site);
    if (it == sites_.end()) return true;
    const Site& s = it->second;
    if (s.up) return s.failedVisits > 0;
    if (s.down) return s.goodVisits > 0;
    // A site with only a kept status has neither flag set before its first packet, so it is
    // undecided too.
    return true;
}

// Reads the Status cell back from the grid, so setStatus has to come first, as in change and
// showKept.
std::string SiteRecorder::logLine(int row) const {
    const char sep = ProgramState::LogSeparator;
    return d_.grid.cell(SiteGrid::Status, row) + sep + d_.grid.cell(SiteGrid::Address, row) + sep +
           d_.state.clockText + sep + d_.grid.cell(SiteGrid::Location, row);
}

}  // namespace quorlan
