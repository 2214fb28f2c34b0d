/*
 * Decides whether a site's DOWN is its own or follows from a failing parent, and keeps the second
 * kind from being told. Samples date failures and answers; each state change is then judged for
 * the site itself and afterwards applied to it as a parent. An undecided DOWN waits until the
 * parent goes DOWN, has answered for the settle time, or the longest wait is over. heldDown_ ties
 * this together: a site in it has an untold DOWN, so its Up stays untold too. After a parent
 * recovers, completed passes release the sites that remain DOWN.
 */
#include "causes/BehindNews.h"

#include <algorithm>

namespace quorlan {

using std::chrono::nanoseconds;

BehindNews::BehindNews(BehindNewsDeps deps) : d_(std::move(deps)), timer_(d_.loop.createTimer()) {
    // Waiting sites are few and short-lived: a look ten times a second is cheap and keeps
    // the settle time within a tenth of a second.
    timer_->setInterval(100);
    timer_->setOnTimer([this] {
        lookAtWaiting();
        lookAtSettling();
    });
}

BehindNews::~BehindNews() = default;

SiteStatus BehindNews::statusOf(const SiteKey& site) const {
    const auto it = status_.find(site);
    return it == status_.end() ? SiteStatus::NotVisited : it->second;
}

bool BehindNews::failing(const SiteKey& site) const { return failingFrom_.contains(site); }

// Gives the latest answer, not the first one after from; an answer exactly at from counts.
std::optional<nanoseconds> BehindNews::answeredSince(const SiteKey& site, nanoseconds from) const {
    const auto it = answeredAt_.find(site);
    if (it == answeredAt_.end() || it->second < from) return std::nullopt;
    return it->second;
}

void BehindNews::onSample(const ProbeSample& sample) {
    if (sample.valid) {
        answeredAt_[sample.site] = sample.at.monotonic;
        failingFrom_.erase(sample.site);
    } else {
        // try_emplace keeps the start of the failure: samples lost at 10, 12 and 14 s leave 10 s,
        // until an answer erases the entry.
        failingFrom_.try_emplace(sample.site, sample.at.monotonic);
    }
}

void BehindNews::onStateChange(const StateChange& change) {
    const SiteKey& site = change.site;
    status_[site] = change.newStatus;
    // The judges set this flag when they keep the change back; it is then stored per site for
    // heldBack.
    lastKeptBack_ = false;
    if (change.newStatus == SiteStatus::Down)
        judgeDown(change);
    else
        judgeUp(change);
    lastKeptBackOf_[site] = lastKeptBack_;
    // As a parent, after its own verdict: a router behind the core is both.
    if (change.newStatus == SiteStatus::Down)
        parentDown(site);
    else
        parentUp(site);
}

// Looks at the site alone, so it answers for the latest change judged, and turns false once
// release has let a held DOWN go.
bool BehindNews::heldBack(const StateChange& change) const {
    const auto it = lastKeptBackOf_.find(change.site);
    return it != lastKeptBackOf_.end() && it->second;
}

void BehindNews::judgeDown(const StateChange& change) {
    // An outage that goes on from before a restart was judged when it began.
    if (continuesKeptState(change)) return;
    const std::optional<SiteParent> parent = d_.parents.parentOf(change.site);
    if (!parent) return;
    if (statusOf(parent->site) == SiteStatus::Down) {
        // Stored before joinBehind, which looks the change up here to pass it to joined_.
        heldDown_.insert_or_assign(change.site, change);
        joinBehind(change.site, parent->site);
        lastKeptBack_ = true;
        return;
    }
    const nanoseconds now = d_.loop.now();
    const auto from = failingFrom_.find(change.site);
    // The failure counts from the first lost sample, not from the DOWN decision, so a parent's
    // answer between the two is evidence as well.
    Waiting w{change, parent->site, from == failingFrom_.end() ? change.at.monotonic : from->second, now, {}};
    // With a settle time of 2 s, a site failing from 10 s and a parent that answered at 11 s, a
    // DOWN at 14 s is told at once, while one at 12 s waits until 13 s. While the parent is
    // failing, no due time is set.
    if (!failing(parent->site))
        if (const auto answered = answeredSince(parent->site, w.failingFrom)) {
            if (*answered + d_.settle <= now) return;  // its parent answered since: its own fault
            w.due = *answered + d_.settle;
        }
    waiting_.insert_or_assign(change.site, std::move(w));
    heldDown_.insert_or_assign(change.site, change);
    lastKeptBack_ = true;
    armTimer();
}

void BehindNews::judgeUp(const StateChange& change) {
    const SiteKey& site = change.site;
    // Nothing to erase means no DOWN was kept back, so this change is told as usual.
    if (!heldDown_.erase(site)) return;
    // Its DOWN was never told: neither is its recovery.
    lastKeptBack_ = true;
    waiting_.erase(site);
    if (behind_.contains(site)) leaveBehind(site);
}

void BehindNews::joinBehind(const SiteKey& site, const SiteKey& parent) {
    waiting_.erase(site);
    // A site has one parent in behind_, and directlyBehind_ is the reverse of that map. Leaving
    // the old parent first keeps the two in step; the same parent again is no news.
    if (const auto old = behind_.find(site); old != behind_.end()) {
        if (old->second == parent) return;
        leaveBehind(site);
    }
    behind_[site] = parent;
    directlyBehind_[parent].insert(site);
    // Unlike directlyBehind_, members_ keeps sites that have since left, so a site that joins
    // twice in one outage must not be listed twice.
    if (auto& m = members_[parent]; std::find(m.begin(), m.end(), site) == m.end()) m.push_back(site);
    if (const auto down = heldDown_.find(site); joined_ && down != heldDown_.end()) joined_(down->second, parent);
    tellCount(toldRootOf(site));
}

void BehindNews::leaveBehind(const SiteKey& site) {
    const auto it = behind_.find(site);
    if (it == behind_.end()) return;
    // A copy, because erasing the entry destroys the original and the parent is needed below.
    const SiteKey parent = it->second;
    behind_.erase(it);
    if (auto d = directlyBehind_.find(parent); d != directlyBehind_.end()) {
        d->second.erase(site);
        if (d->second.empty()) directlyBehind_.erase(d);
    }
    tellCount(toldRootOf(parent));
}

void BehindNews::parentDown(const SiteKey& parent) {
    recovering_.erase(parent);
    // A new outage of the parent: its members are those behind it now and those to come.
    std::vector<SiteKey>& members = members_[parent];
    members.clear();
    if (const auto d = directlyBehind_.find(parent); d != directlyBehind_.end())
        members.assign(d->second.begin(), d->second.end());
    // Collected as copies first, since joinBehind erases from waiting_ and would break a loop over
    // it.
    std::vector<SiteKey> joining;
    for (const auto& [site, w] : waiting_)
        if (w.parent == parent) joining.push_back(site);
    for (const SiteKey& site : joining) joinBehind(site, parent);
}

// Uses members_ rather than behind_, so sites that recovered before their parent are counted too.
// The parent starts out in seen and cannot be listed behind itself.
void BehindNews::parentUp(const SiteKey& parent) {
    std::vector<SiteKey> behind;
    std::set<SiteKey> seen{parent};
    collectMembers(parent, behind, seen);
    if (behind.empty()) return;
    recovering_[parent] = Recovery{d_.loop.now(), 0, std::move(behind)};
    tellCount(parent);
}

void BehindNews::collectBehind(const SiteKey& parent, std::vector<SiteKey>& into) const {
    const auto it = directlyBehind_.find(parent);
    if (it == directlyBehind_.end()) return;
    for (const SiteKey& site : it->second) {
        into.push_back(site);
        collectBehind(site, into);
    }
}

// The lists can overlap when a site has changed parent, so seen lets each site in once and also
// ends any circle.
void BehindNews::collectMembers(const SiteKey& parent, std::vector<SiteKey>& into, std::set<SiteKey>& seen) const {
    const auto it = members_.find(parent);
    if (it == members_.end()) return;
    for (const SiteKey& site : it->second) {
        if (!seen.insert(site).second) continue;
        into.push_back(site);
        collectMembers(site, into, seen);
    }
}

// Climbs to the topmost site: for a site behind a router behind the core, that is the core, whose
// count includes both. A site behind nothing is its own root.
SiteKey BehindNews::toldRootOf(const SiteKey& site) const {
    SiteKey at = site;
    // Bounded: parents never form a cycle, but a bound costs nothing.
    for (std::size_t steps = 0; steps <= behind_.size(); ++steps) {
        const auto up = behind_.find(at);
        if (up == behind_.end()) break;
        at = up->second;
    }
    return at;
}

std::optional<SiteKey> BehindNews::behindOf(const SiteKey& site) const {
    const auto it = behind_.find(site);
    if (it == behind_.end()) return std::nullopt;
    return it->second;
}

// A site stays behind its parent for a while after the parent's recovery, hence the second
// wording.
std::string BehindNews::evidenceOf(const SiteKey& site) const {
    const auto it = behind_.find(site);
    if (it == behind_.end()) return "";
    const SiteKey& parent = it->second;
    const std::string name = parent.location.empty() ? parent.address : parent.location + " (" + parent.address + ")";
    return "behind " + name + (statusOf(parent) == SiteStatus::Down ? ", which is DOWN" : ", which is Up again");
}

std::vector<SiteKey> BehindNews::allBehind() const {
    std::vector<SiteKey> sites;
    sites.reserve(behind_.size());
    for (const auto& [site, parent] : behind_) sites.push_back(site);
    return sites;
}

BehindCount BehindNews::countOf(const SiteKey& parent) const {
    BehindCount count;
    count.parent = parent;
    count.status = statusOf(parent) == SiteStatus::Up ? SiteStatus::Up : SiteStatus::Down;
    const auto recovery = recovering_.find(parent);
    // The list is fixed at the moment of recovery, while stillDown is worked out anew on each
    // call: of 40 sites with 37 back, it holds 3.
    if (count.status == SiteStatus::Up && recovery != recovering_.end()) {
        count.behind = recovery->second.behind;
        for (const SiteKey& site : count.behind)
            if (statusOf(site) == SiteStatus::Down) count.stillDown.push_back(site);
        return count;
    }
    if (count.status == SiteStatus::Down) collectBehind(parent, count.behind);
    return count;
}

// At the end of the turn, once per parent: forty sites joining in one turn are one update.
void BehindNews::tellCount(const SiteKey& parent) {
    countsDue_.insert(parent);
    if (flushPosted_) return;
    flushPosted_ = true;
    // The weak pointer lets the posted task do nothing if this object is gone by the time it runs.
    d_.loop.post([alive = std::weak_ptr<BehindNews*>(alive_)] {
        if (const auto self = alive.lock()) (*self)->flush();
    });
}

void BehindNews::flush() {
    flushPosted_ = false;
    std::set<SiteKey> due;
    // Emptied before the callbacks, so a count they make due goes into a new flush and not into
    // the set being walked.
    due.swap(countsDue_);
    if (behindChanged_) behindChanged_();
    for (const SiteKey& parent : due)
        if (countChanged_) countChanged_(countOf(parent));
}

void BehindNews::onPassComplete(const PassComplete& pass) {
    const nanoseconds began = pass.at.monotonic - pass.duration;
    std::vector<StateChange> released;
    for (auto it = recovering_.begin(); it != recovering_.end();) {
        Recovery& r = it->second;
        // A pass begun before the parent was Up may have probed sites while they were cut off.
        // With the parent Up at 100 s, a pass of 20 s ending at 110 s does not count; one ending
        // at 130 s does.
        if (began >= r.upAt) ++r.passes;
        bool anyLeft = false;
        for (const SiteKey& site : r.behind) {
            if (!heldDown_.contains(site) || statusOf(site) != SiteStatus::Down) continue;
            // A site needs as many counted passes as its own DOWN threshold; a missing callback or
            // a value below 1 means one pass.
            const int downAfter = d_.downAfter ? std::max(d_.downAfter(site), 1) : 1;
            if (r.passes < downAfter) {
                anyLeft = true;
                continue;
            }
            // Its parent has answered long enough: whatever keeps it DOWN is its own.
            auto held = heldDown_.extract(site);
            leaveBehind(site);
            released.push_back(std::move(held.mapped()));
        }
        if (anyLeft)
            ++it;
        else
            it = recovering_.erase(it);
    }
    // Told after the loop, so a callback that calls back in cannot disturb the iteration.
    release(std::move(released));
}

void BehindNews::lookAtWaiting() {
    const nanoseconds now = d_.loop.now();
    std::vector<StateChange> released;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        Waiting& w = it->second;
        // Its parent's first answer since decides it; a parent failing again is undecided again.
        if (failing(w.parent)) {
            w.due.reset();
        } else if (!w.due) {
            // Set once, so later answers do not push the due time back.
            if (const auto answered = answeredSince(w.parent, w.failingFrom)) w.due = *answered + d_.settle;
        }
        const bool settled = w.due && *w.due <= now;
        // The longest wait runs from the DOWN decision and ends the wait even if the parent never
        // becomes clear.
        if (!settled && now - w.since < d_.longestWait) {
            ++it;
            continue;
        }
        // No longer held, so the site's later Up will be told as well.
        heldDown_.erase(it->first);
        released.push_back(std::move(w.change));
        it = waiting_.erase(it);
    }
    armTimer();
    release(std::move(released));
}

void BehindNews::release(std::vector<StateChange> changes) {
    if (changes.empty()) return;
    // Cleared before the callbacks, which may ask heldBack.
    for (const StateChange& c : changes) lastKeptBackOf_[c.site] = false;
    for (const auto& tell : released_) tell(changes);
}

// joinBehind and judgeUp can empty waiting_ without calling this; the next tick then switches the
// timer off.
void BehindNews::armTimer() { timer_->setEnabled(!waiting_.empty() || !settling_.empty()); }

// May call then before returning, when the children are already decided or there are none.
// Otherwise it runs from the timer, at the latest on the first tick after the settle time.
void BehindNews::whenSettled(const SiteKey& parent, std::function<void()> then) {
    const nanoseconds now = d_.loop.now();
    const auto from = failingFrom_.find(parent);
    Settling s{parent, from == failingFrom_.end() ? now : from->second, now + d_.settle, std::move(then)};
    if (childrenDecided(s)) {
        s.then();
        return;
    }
    settling_.push_back(std::move(s));
    armTimer();
}

bool BehindNews::childrenDecided(const Settling& s) const {
    // A child that is failing but not yet DOWN is undecided; one that is DOWN, or has answered
    // since the parent began to fail, is decided.
    for (const SiteKey& child : d_.parents.childrenOf(s.parent))
        if (statusOf(child) != SiteStatus::Down && !answeredSince(child, s.failingFrom)) return false;
    return true;
}

void BehindNews::lookAtSettling() {
    const nanoseconds now = d_.loop.now();
    std::vector<std::function<void()>> due;
    for (auto it = settling_.begin(); it != settling_.end();) {
        if (now < it->until && !childrenDecided(*it)) {
            ++it;
            continue;
        }
        due.push_back(std::move(it->then));
        it = settling_.erase(it);
    }
    armTimer();
    // Run after the loop because a callback may call whenSettled, which appends to settling_.
    for (auto& then : due) then();
}

}  // namespace quorlan
