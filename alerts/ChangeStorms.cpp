/*
 * Passes changes that are news to the sinks, singly or summed up. onStateChange sorts each one
 * into turn_ or pending_, and judgeTurn, posted once per turn, opens the window, adds to it or
 * sends a storm's first summary; one timer closes the window, the other paces later summaries. In
 * calm times changes wait in turn_ and then held_, in a storm only in pending_. Traces wait until
 * their change has left turn_ and held_. Degraded changes, root causes and behind counts skip all
 * this and go straight to the sinks.
 */
#include "alerts/ChangeStorms.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "alerts/BehindText.h"
#include "alerts/ChangeNews.h"
#include "state/ProgramState.h"

namespace quorlan {

std::string placeOf(const SiteKey& site) {
    return site.location.empty() ? site.address : site.location;
}

namespace {

struct SiteKeyHash {
    std::size_t operator()(const SiteKey& k) const {
        const std::size_t a = std::hash<std::string>{}(k.address);
        return a ^ (std::hash<std::string>{}(k.location) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};

}  // namespace

// The changes a storm has gathered since its last summary, each site once.
struct ChangeStorms::Pending {
    std::unordered_map<SiteKey, std::size_t, SiteKeyHash> index;  // into order
    // Points at the keys inside `index`. That holds because an unordered_map does not move its
    // elements when it grows, and none is erased here.
    std::vector<std::pair<const SiteKey*, bool>> order;  // the site and whether it is DOWN

    void add(const StateChange& change) {
        const bool down = change.newStatus != SiteStatus::Up;
        // order.size() is the slot the next emplace_back fills. A site already known keeps its
        // place and takes the newer status, so DOWN and then Up counts once, as Up.
        const auto [it, added] = index.try_emplace(change.site, order.size());
        if (added)
            order.emplace_back(&it->first, down);
        else
            order[it->second].second = down;
    }

    bool empty() const { return order.empty(); }

    StormSummary summary(std::size_t placesListed, const BehindNews* behind, const RootCauses* roots) const {
        StormSummary s;
        std::vector<std::pair<std::size_t, std::string>> causes;
        std::vector<std::string> alone;
        if (roots)
            for (const RootCause& r : roots->current()) causes.emplace_back(r.sites.size(), rootCausePlace(r));
        for (const auto& [site, down] : order) {
            ++(down ? s.sitesDown : s.sitesUp);
            // Such a site is in sitesDown already but gets no entry of its own.
            if (roots && down && roots->causeOf(*site)) continue;  // counted in its root cause
            const BehindCount count = behind ? behind->countOf(*site) : BehindCount{};
            if (!count.behind.empty())
                causes.emplace_back(count.behind.size(), placeOf(*site) + behindText(count));
            else
                alone.push_back(placeOf(*site));
        }
        // Most sites first. Being stable, the sort leaves root causes ahead of parents with the
        // same count, and parents in the order they changed.
        std::stable_sort(causes.begin(), causes.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
        std::vector<std::string> places;
        places.reserve(order.size());
        for (auto& cause : causes) places.push_back(std::move(cause.second));
        places.insert(places.end(), std::make_move_iterator(alone.begin()), std::make_move_iterator(alone.end()));
        for (std::string& place : places) {
            // Each entry counts as one, whatever it covers: of 13 entries with 10 listed, 3 are
            // left.
            if (s.places.size() < placesListed)
                s.places.push_back(std::move(place));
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
      summaryTimer_(loop.createTimer()),
      windowTimer_(loop.createTimer()) {
    // Both timers are only set up here; judgeTurn starts them.
    summaryTimer_->setInterval(static_cast<std::uint32_t>(rules_.summaryEvery.count()));
    summaryTimer_->setOnTimer([this] { summaryDue(); });
    windowTimer_->setInterval(static_cast<std::uint32_t>(rules_.window.count()));
    windowTimer_->setOnTimer([this] { windowEnds(); });
}

ChangeStorms::~ChangeStorms() = default;

void ChangeStorms::addSink(AlertSink& sink) { sinks_.push_back(&sink); }

void ChangeStorms::removeSink(AlertSink& sink) { std::erase(sinks_, &sink); }

bool ChangeStorms::anySinkWants() const {
    return std::any_of(sinks_.begin(), sinks_.end(), [](const AlertSink* s) { return s->alertsWanted(); });
}

void ChangeStorms::tellReleased(const std::vector<StateChange>& changes) {
    for (const StateChange& change : changes) onStateChange(change);
}

void ChangeStorms::onStateChange(const StateChange& change) {
    // A change that no sink wants is not counted towards a storm either.
    if (!isNews(change, planned_, behind_) || !anySinkWants()) return;
    // Only the first change of a turn posts the judgement, so many changes in a turn are judged
    // once.
    if (turnChanges_++ == 0)
        loop_.post([alive = std::weak_ptr<ChangeStorms*>(alive_)] {
            if (const auto self = alive.lock()) (*self)->judgeTurn();
        });
    // Once the count says storm, a change needs no copy: only its site and status count.
    if (!storm_) {
        // turnChanges_ already includes this change. With mostSingles 5, one told, three held and
        // this the turn's first, the sum is 5 and it stays single; another in the same turn makes
        // 6 and starts a storm.
        if (windowTold_ + held_.size() + turnChanges_ <= rules_.mostSingles) {
            turn_.push_back(change);
            return;
        }
        storm_ = true;
        firstSummary_ = true;
        // held_ goes in before turn_, so the later status of a site wins. What was told when the
        // window opened is not added again.
        for (const auto* changes : {&held_, &turn_})
            for (const StateChange& c : *changes) pending_->add(c);
        held_.clear();
        turn_.clear();
        windowOpen_ = false;
        windowTold_ = 0;
        windowTimer_->setEnabled(false);
    }
    pending_->add(change);
}

void ChangeStorms::onTrace(const TraceTaken& trace) {
    // A trace quicker than the window that holds its change would find nothing told to add
    // its path to.
    if (untold(trace.site)) {
        tracesHeld_.push_back(trace);
        return;
    }
    tellTrace(trace);
}

bool ChangeStorms::untold(const SiteKey& site) const {
    const auto isSite = [&site](const StateChange& c) { return c.site == site; };
    // pending_ is not looked at, so during a storm a trace goes to the sinks at once.
    return std::any_of(held_.begin(), held_.end(), isSite) || std::any_of(turn_.begin(), turn_.end(), isSite);
}

void ChangeStorms::tellTrace(const TraceTaken& trace) {
    for (AlertSink* sink : sinks_)
        if (sink->alertsWanted()) sink->alertTrace(trace);
}

// Also after a storm summed the held changes up: the sinks judge the trace of such a site.
void ChangeStorms::tellTracesOfTold() {
    std::vector<TraceTaken> traces;
    // Swapped out first, so traces that must wait longer can be put back while the loop runs.
    traces.swap(tracesHeld_);
    for (TraceTaken& trace : traces) {
        if (untold(trace.site))
            tracesHeld_.push_back(std::move(trace));
        else
            tellTrace(trace);
    }
}

void ChangeStorms::tellRootCause(const RootCause& cause) {
    for (AlertSink* sink : sinks_)
        if (sink->alertsWanted()) sink->alertRootCause(cause);
}

void ChangeStorms::tellBehind(const BehindCount& count) {
    for (AlertSink* sink : sinks_)
        if (sink->alertsWanted()) sink->alertBehind(count);
}

void ChangeStorms::onDegradedChange(const DegradedChange& change) {
    if (!isNews(change, planned_)) return;
    for (AlertSink* sink : sinks_)
        if (sink->alertsWanted()) sink->alertDegraded(change);
}

void ChangeStorms::tellAlone(const std::vector<StateChange>& changes) {
    for (const StateChange& change : changes)
        for (AlertSink* sink : sinks_)
            if (sink->alertsWanted()) sink->alertChange(change);
    tellTracesOfTold();
}

void ChangeStorms::windowEnds() {
    windowTimer_->setEnabled(false);
    windowOpen_ = false;
    windowTold_ = 0;
    std::vector<StateChange> held;
    // held_ must be empty before tellAlone, or untold would still find these sites and keep their
    // traces back.
    held.swap(held_);
    tellAlone(held);
}

void ChangeStorms::forgetBefore(std::chrono::nanoseconds now) {
    const auto oldest = now - rules_.window;
    // Entries are in time order, so the loop stops at the first one young enough. With a 2 s
    // window, a turn exactly 2 s old is forgotten. recentChanges_ stays the sum of what is left.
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
    // Records the count, not turn.size(): in a storm the changes are not copied, so 40 changes
    // count as 40 though `turn` is empty.
    recent_.emplace_back(now, turnChanges_);
    recentChanges_ += turnChanges_;
    turnChanges_ = 0;

    if (!storm_) {
        if (windowOpen_) {
            // The open window's timer tells these later; its running time is not extended.
            held_.insert(held_.end(), std::make_move_iterator(turn.begin()), std::make_move_iterator(turn.end()));
            return;
        }
        windowOpen_ = true;
        windowTold_ = turn.size();
        windowTimer_->setEnabled(true);
        tellAlone(turn);
        return;
    }
    // A stopped timer means the storm has just begun, so its first summary goes out now. Later
    // turns only gather, and the timer tells them.
    if (!summaryTimer_->enabled()) {
        tellSummary();
        summaryTimer_->setEnabled(true);
    }
    tellTracesOfTold();
}

void ChangeStorms::tellSummary() {
    if (pending_->empty()) return;
    StormSummary summary = pending_->summary(rules_.placesListed, behind_, rootCauses_);
    summary.first = firstSummary_;
    if (takeNotTraced_) summary.notTraced = takeNotTraced_();
    firstSummary_ = false;
    // Replaced before the sinks are called, so a change that arrives meanwhile belongs to the next
    // summary. The summary holds its own strings and does not need the old object.
    pending_ = std::make_unique<Pending>();
    for (AlertSink* sink : sinks_)
        if (sink->alertsWanted()) sink->alertStorm(summary);
}

void ChangeStorms::summaryDue() {
    // Told before the storm can end, so nothing gathered is left behind in pending_. With
    // mostSingles 5, six changes in the last window keep the storm going and five end it.
    tellSummary();
    forgetBefore(loop_.now());
    if (recentChanges_ > rules_.mostSingles) return;  // still stormy
    storm_ = false;
    summaryTimer_->setEnabled(false);
}

}  // namespace quorlan
