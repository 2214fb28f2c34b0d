#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "causes/BehindNews.h"
#include "causes/RootCauses.h"
#include "monitor/MonitorEvents.h"
#include "planned/PlannedNews.h"
#include "platform/EventLoop.h"

namespace quorlan {

// When many sites change together (one router behind them all dropped), the user hears of
// it once, not once per site.
struct StormRules {
    std::size_t mostSingles = 5;                    // more changes than this within `window`
    std::chrono::milliseconds window{2000};         // ... are a storm
    std::chrono::milliseconds summaryEvery{10000};  // at most one summary this often
    std::size_t placesListed = 10;
};

// What a storm summary tells: the sites it covers, each counted once with its latest status.
struct StormSummary {
    int sitesDown = 0;
    int sitesUp = 0;
    // The first sites that changed, by location or address: the causes first (a parent as
    // "South router and 40 sites behind it", most behind first), then the sites on their own.
    std::vector<std::string> places;
    int placesLeft = 0;               // sites beyond those listed
    std::uint64_t notTraced = 0;      // sites whose path was not traced: too many at once
    bool first = false;               // the storm's first summary
};

// The location a user knows a site by; the address when the location is empty.
std::string placeOf(const SiteKey& site);

// Something that tells the user of changes: a notification, a sound, a command.
class AlertSink {
public:
    virtual ~AlertSink() = default;
    // Whether it would tell anything now; a sink that is switched off says no.
    virtual bool alertsWanted() const = 0;
    virtual void alertChange(const StateChange& change) = 0;
    virtual void alertStorm(const StormSummary& summary) = 0;
    // The path a change's trace found, after the change was told.
    virtual void alertTrace(const TraceTaken&) {}
    // A site became degraded or stopped being so; never merged into storms.
    virtual void alertDegraded(const DegradedChange&) {}
    // The sites behind a parent that was told changed in number.
    virtual void alertBehind(const BehindCount&) {}
    // Many sites DOWN beyond one last answering hop: told once, then as more join.
    virtual void alertRootCause(const RootCause&) {}
};

// Decides which state changes reach the sinks, alone or merged into storm summaries.
// Only news counts (see ChangeNews). Changes published in one turn of the loop are
// judged together at the end of that turn. In calm times a turn's changes go to the
// sinks at once, each on its own, and open a `window`: changes within it are held until
// it closes, then told on their own too, unless with them the window holds more than
// `mostSingles` changes. The change that makes more starts a storm, told at the end of
// its turn as one summary of what was held, then at most one summary per `summaryEvery`
// of what changed since. A turn of more than `mostSingles` changes is a storm at once.
// At a summary's time, a storm whose last `window` was calm ends. So a router dropping
// a thousand sites over a few seconds is one notification for the first site and one
// summary, and a lone change is told at the moment of its log line.
class ChangeStorms : public MonitorEventListener {
public:
    explicit ChangeStorms(EventLoop& loop, StormRules rules = {});
    ~ChangeStorms() override;

    // Sinks are told in the order they were added; they must outlive this object.
    void addSink(AlertSink& sink);
    // A sink that goes before this object is taken out first.
    void removeSink(AlertSink& sink);
    void onStateChange(const StateChange& change) override;
    // What maintenance, silences and acknowledgements keep back is told to no sink; `planned`
    // must outlive this object.
    void holdBackWith(const PlannedNews* planned) { planned_ = planned; }
    // What sits behind a failed parent is told to no sink; the parent's news says how many.
    void behindWith(const BehindNews* behind) { behind_ = behind; }
    // A told parent's count of sites behind it changed: each sink updates what it told.
    void tellBehind(const BehindCount& count);
    // A root cause found, or grown: every sink hears of it.
    void tellRootCause(const RootCause& cause);
    // The summaries put the root causes known by then first, with the sites beyond them.
    void rootCausesWith(const RootCauses* causes) { rootCauses_ = causes; }
    // Changes a hold kept back until it ended, judged as one turn (many are one summary).
    void tellReleased(const std::vector<StateChange>& changes);
    void onTrace(const TraceTaken& trace) override;
    void onDegradedChange(const DegradedChange& change) override;
    // Gives the sites left untraced since it was last asked, for each summary to say.
    void countNotTraced(std::function<std::uint64_t()> take) { takeNotTraced_ = std::move(take); }

    bool inStorm() const { return storm_; }

private:
    struct Pending;

    bool anySinkWants() const;
    void judgeTurn();
    void forgetBefore(std::chrono::nanoseconds now);
    void tellSummary();
    void summaryDue();
    void windowEnds();
    void tellAlone(const std::vector<StateChange>& changes);
    bool untold(const SiteKey& site) const;
    void tellTrace(const TraceTaken& trace);
    void tellTracesOfTold();

    EventLoop& loop_;
    StormRules rules_;
    const PlannedNews* planned_ = nullptr;
    const BehindNews* behind_ = nullptr;
    const RootCauses* rootCauses_ = nullptr;
    std::vector<AlertSink*> sinks_;
    std::vector<StateChange> turn_;  // changes of this turn to be told alone, not yet judged
    std::size_t turnChanges_ = 0;    // every change of this turn
    bool windowOpen_ = false;
    std::size_t windowTold_ = 0;     // changes told when the window opened
    std::vector<StateChange> held_;  // changes within the window, to be told when it closes
    std::vector<TraceTaken> tracesHeld_;  // traces of changes not told yet: told after them
    // The turns within `window` that had changes: when, and how many; and their sum.
    std::deque<std::pair<std::chrono::nanoseconds, std::size_t>> recent_;
    std::size_t recentChanges_ = 0;
    bool storm_ = false;
    bool firstSummary_ = false;
    std::unique_ptr<Pending> pending_;
    std::function<std::uint64_t()> takeNotTraced_;
    std::unique_ptr<Timer> summaryTimer_;
    std::unique_ptr<Timer> windowTimer_;
    // A judgement posted to the loop after this object is gone does nothing.
    std::shared_ptr<ChangeStorms*> alive_ = std::make_shared<ChangeStorms*>(this);
};

}  // namespace quorlan
