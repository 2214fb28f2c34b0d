#include "alerts/ChangeStorms.h"

#include <algorithm>

#include "alerts/ChangeNews.h"
#include "state/ProgramState.h"

namespace quorlan {

std::string placeOf(const SiteKey& site) {
    return site.location.empty() ? site.address : site.location;
}

// The changes a storm has gathered since its last summary, each site once.
struct ChangeStorms::Pending {
    std::map<SiteKey, std::size_t> index;  // into order
    std::vector<std::pair<const SiteKey*, bool>> order;  // the site and whether it is DOWN

    void add(const StateChange& change) {
        const bool down = change.newStatus != fixed::Up;
        const auto [it, added] = index.try_emplace(change.site, order.size());
        if (added)
            order.emplace_back(&it->first, down);
        else
            order[it->second].second = down;
    }

    bool empty() const { return order.empty(); }

    StormSummary summary(std::size_t placesListed) const {
        StormSummary s;
        for (const auto& [site, down] : order) {
            ++(down ? s.sitesDown : s.sitesUp);
            if (s.places.size() < placesListed)
                s.places.push_back(placeOf(*site));
            else
                ++s.placesLeft;
        }
        return s;
    }
};

ChangeStorms::ChangeStorms(EventLoop& loop, StormRules rules)
    : loop_(loop),
      rules_(rules),
      pending_(std::make_unique<Pending>()),
      summaryTimer_(loop.createTimer()) {
    summaryTimer_->setInterval(static_cast<std::uint32_t>(rules_.summaryEvery.count()));
    summaryTimer_->setOnTimer([this] { summaryDue(); });
}

ChangeStorms::~ChangeStorms() = default;

void ChangeStorms::addSink(AlertSink& sink) { sinks_.push_back(&sink); }

bool ChangeStorms::anySinkWants() const {
    return std::any_of(sinks_.begin(), sinks_.end(), [](const AlertSink* s) { return s->alertsWanted(); });
}

void ChangeStorms::onStateChange(const StateChange& change) {
    if (!isNews(change) || !anySinkWants()) return;
    if (turn_.empty())
        loop_.post([alive = std::weak_ptr<ChangeStorms*>(alive_)] {
            if (const auto self = alive.lock()) (*self)->judgeTurn();
        });
    turn_.push_back(change);
}

void ChangeStorms::forgetBefore(std::chrono::nanoseconds now) {
    const auto oldest = now - rules_.window;
    while (!recent_.empty() && recent_.front().first <= oldest) {
        recentChanges_ -= recent_.front().second;
        recent_.pop_front();
    }
}

void ChangeStorms::judgeTurn() {
    std::vector<StateChange> turn;
    turn.swap(turn_);
    const auto now = loop_.now();
    forgetBefore(now);
    recent_.emplace_back(now, turn.size());
    recentChanges_ += turn.size();

    if (!storm_ && recentChanges_ <= rules_.mostSingles) {
        for (const StateChange& change : turn)
            for (AlertSink* sink : sinks_)
                if (sink->alertsWanted()) sink->alertChange(change);
        return;
    }
    if (!storm_) {
        storm_ = true;
        firstSummary_ = true;
    }
    for (const StateChange& change : turn) pending_->add(change);
    if (!summaryTimer_->enabled()) {
        tellSummary();
        summaryTimer_->setEnabled(true);
    }
}

void ChangeStorms::tellSummary() {
    if (pending_->empty()) return;
    StormSummary summary = pending_->summary(rules_.placesListed);
    summary.first = firstSummary_;
    firstSummary_ = false;
    pending_ = std::make_unique<Pending>();
    for (AlertSink* sink : sinks_)
        if (sink->alertsWanted()) sink->alertStorm(summary);
}

void ChangeStorms::summaryDue() {
    tellSummary();
    forgetBefore(loop_.now());
    if (recentChanges_ > rules_.mostSingles) return;  // still stormy
    storm_ = false;
    summaryTimer_->setEnabled(false);
}

}  // namespace quorlan
