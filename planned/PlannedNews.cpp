/*
 * Applies the hold model to state changes as they arrive and remembers for each site whether its
 * latest change was kept back. Sites that change under a hold are queued, and a one-second timer
 * drains the queue as holds end, passing the news still due to one callback as a batch.
 */
#include "planned/PlannedNews.h"

#include "net/AddressText.h"
#include "rules/Selector.h"

namespace quorlan {

namespace {

// The newline keeps the two parts distinct: without it, "a" with "bc" and "ab" with "c" would
// share a key.
std::string newsKey(const SiteKey& site) { return site.address + '\n' + site.location; }

}  // namespace

// `deps` is already moved from when model_ is built, so it reads d_, which is declared before it.
PlannedNews::PlannedNews(PlannedNewsDeps deps) : d_(std::move(deps)), model_(d_.ackEndsAfterUp) {
    timer_ = d_.loop.createTimer();
    timer_->setOnTimer([this] {
        releaseEnded();
        if (everySecond_) everySecond_();
    });
    timer_->setInterval(1000);
    timer_->setEnabled(true);
}

PlannedNews::~PlannedNews() = default;

SiteFacts PlannedNews::factsOf(const SiteKey& site, std::string& lowered) const {
    lowered = lowerCase(site.address);
    SiteFacts facts;
    facts.address = lowered;
    const AddressText parsed = classifyAddress(site.address);
    if (parsed.kind == AddressText::Kind::IPv4 || parsed.kind == AddressText::Kind::IPv6) facts.ip = parsed.address;
    facts.location = site.location;
    if (const SiteContext* c = d_.rules.contextOf(site.address, site.location)) {
        facts.group = c->group;
        // Points into the rules' own context, so the facts are for use at once, not for keeping.
        facts.tags = &c->tags;
    }
    return facts;
}

std::optional<Hold> PlannedNews::holdOn(const SiteKey& site) const {
    std::string lowered;
    return model_.holdOn(factsOf(site, lowered), d_.nowSeconds());
}

bool PlannedNews::heldNow(const SiteKey& site) const { return holdOn(site).has_value(); }

void PlannedNews::onStateChange(const StateChange& change) {
    const std::int64_t now = d_.nowSeconds();
    // The model hears the status before the hold is looked up: a Down that voids a degraded
    // acknowledgement must not be judged as held by it.
    model_.noteStatus(change.site.address, change.newStatus, now);
    model_.expire(now);
    const bool held = heldNow(change.site);
    const bool told = news_.judge(newsKey(change.site), change.newStatus, held);
    lastKeptBack_[change.site] = !told;
    lastKeptBackNow_ = !told;
    if (held) held_[change.site] = change.newStatus;
}

void PlannedNews::onDegradedChange(const DegradedChange& change) {
    if (!change.degraded) model_.noteRecovered(change.site.address);
}

bool PlannedNews::heldBack(const SiteKey& site) const {
    const auto it = lastKeptBack_.find(site);
    return it != lastKeptBack_.end() && it->second;
}

void PlannedNews::releaseEnded() {
    const std::int64_t now = d_.nowSeconds();
    model_.expire(now);
    std::vector<StateChange> released;
    for (auto it = held_.begin(); it != held_.end();) {
        if (heldNow(it->first)) {
            ++it;
            continue;
        }
        if (const auto status = news_.released(newsKey(it->first))) {
            StateChange c;
            c.site = it->first;
            c.at.wall = WallTime(std::chrono::seconds(now));
            c.at.monotonic = d_.loop.now();
            // The old status is derived, not remembered: Down is told as coming from Up, anything
            // else as coming from Down.
            c.oldStatus = *status == SiteStatus::Down ? SiteStatus::Up : SiteStatus::Down;
            c.newStatus = *status;
            // Cleared before tell_ runs, so a listener asking heldBack() gets false for this
            // change.
            lastKeptBack_[c.site] = false;
            released.push_back(std::move(c));
        }
        // The site leaves the queue even when nothing is left to tell.
        it = held_.erase(it);
    }
    // Called after the loop, so the callback cannot disturb the iteration over held_.
    if (!released.empty() && tell_) tell_(released);
}

}  // namespace quorlan
