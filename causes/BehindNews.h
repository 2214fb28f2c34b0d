#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "causes/SiteParents.h"
#include "monitor/MonitorEvents.h"
#include "platform/EventLoop.h"

namespace quorlan {

// A parent the user was told of, and the sites behind it.
struct BehindCount {
    SiteKey parent;
    SiteStatus status = SiteStatus::Down;  // the parent's: Down, or Up once it came back
    // Down: the sites DOWN behind it now, those behind them included. Up: every site that
    // was behind it in this outage.
    std::vector<SiteKey> behind;
    std::vector<SiteKey> stillDown;  // Up: those of them still DOWN
};

struct BehindNewsDeps {
    EventLoop& loop;
    const SiteParents& parents;
    std::function<int(const SiteKey&)> downAfter;  // each site's DownAfter; 1 when empty
    // A child whose failures began before its parent's waits this long past the parent's
    // decision, so that it is never told just before its parent.
    std::chrono::milliseconds settle{2000};
    // ... and never longer than this, whatever the parent does.
    std::chrono::milliseconds longestWait{std::chrono::minutes(5)};
};

// The one judgement of whether a change is held back because the site sits behind a failed
// parent, made as the change is published (this listener hears the monitor's events right
// after the planned work's, before every channel), asked by every channel: notifications,
// sound, the beep, the command, traces and Alertmanager agree.
//
// A site that goes DOWN while its parent is DOWN is DOWN behind it: nothing of its own is
// told. One that goes DOWN while its parent is still being decided (failing, never marked,
// or not visited since the site's failures began) waits until the parent is DOWN (then it
// is behind it too) or answered, plus `settle`; then its DOWN is handed to `onReleased` as
// its own. Once a parent is Up again, a site behind it still DOWN after its own DownAfter
// whole passes is handed over too. A change to Up is held back exactly when the DOWN
// before it was: a recovery of anything told is always told.
class BehindNews : public MonitorEventListener {
public:
    explicit BehindNews(BehindNewsDeps deps);
    ~BehindNews() override;
    BehindNews(const BehindNews&) = delete;
    BehindNews& operator=(const BehindNews&) = delete;

    void onSample(const ProbeSample& sample) override;
    void onStateChange(const StateChange& change) override;
    void onPassComplete(const PassComplete& pass) override;

    // Whether the change was kept back; a change this object did not hear is not.
    bool heldBack(const StateChange& change) const;
    // Whether the latest change heard was kept back: the beep that follows it is too.
    bool lastChangeKeptBack() const { return lastKeptBack_; }
    // The parent the site is DOWN behind, if it is.
    std::optional<SiteKey> behindOf(const SiteKey& site) const;
    // "behind South router (10.99.2.2), which is DOWN" while the site is DOWN behind it; "".
    std::string evidenceOf(const SiteKey& site) const;
    // Every site DOWN behind a parent now.
    std::vector<SiteKey> allBehind() const;
    // The parent's sites behind it as told now: DOWN behind it, or back with it.
    BehindCount countOf(const SiteKey& parent) const;

    // Runs `then` once every site whose parent `parent` is has been decided since the
    // parent's failures began (DOWN, or answered), or `settle` after now, whichever comes
    // first: what a parent's command waits for, to say how many sit behind it.
    void whenSettled(const SiteKey& parent, std::function<void()> then);

    // DOWN changes held while their parent was decided, told now as the sites' own; every
    // function added hears them, in the order added.
    void onReleased(std::function<void(const std::vector<StateChange>&)> tell) { released_.push_back(std::move(tell)); }
    // A told parent's count changed (a site joined it, came Up with it or left it).
    void onCountChanged(std::function<void(const BehindCount&)> heard) { countChanged_ = std::move(heard); }
    // A site went DOWN behind `parent`: `down` is the change that began its outage.
    void onJoined(std::function<void(const StateChange& down, const SiteKey& parent)> heard) {
        joined_ = std::move(heard);
    }
    // Which sites are behind changed (told at the end of the turn, with the counts).
    void onBehindChanged(std::function<void()> heard) { behindChanged_ = std::move(heard); }

private:
    struct Waiting {
        StateChange change;
        SiteKey parent;
        std::chrono::nanoseconds failingFrom{0};
        std::chrono::nanoseconds since{0};
        std::optional<std::chrono::nanoseconds> due;
    };
    struct Settling {
        SiteKey parent;
        std::chrono::nanoseconds failingFrom{0};
        std::chrono::nanoseconds until{0};
        std::function<void()> then;
    };
    struct Recovery {
        std::chrono::nanoseconds upAt{0};
        int passes = 0;  // whole passes since the parent came Up
        std::vector<SiteKey> behind;
    };

    SiteStatus statusOf(const SiteKey& site) const;
    bool failing(const SiteKey& site) const;
    std::optional<std::chrono::nanoseconds> answeredSince(const SiteKey& site, std::chrono::nanoseconds from) const;
    void judgeDown(const StateChange& change);
    void judgeUp(const StateChange& change);
    void parentDown(const SiteKey& parent);
    void parentUp(const SiteKey& parent);
    void joinBehind(const SiteKey& site, const SiteKey& parent);
    SiteKey toldRootOf(const SiteKey& site) const;
    void tellCount(const SiteKey& parent);
    void flush();
    void lookAtWaiting();
    void release(std::vector<StateChange> changes);
    void leaveBehind(const SiteKey& site);
    void collectBehind(const SiteKey& parent, std::vector<SiteKey>& into) const;
    void collectMembers(const SiteKey& parent, std::vector<SiteKey>& into, std::set<SiteKey>& seen) const;
    void armTimer();
    bool childrenDecided(const Settling& s) const;
    void lookAtSettling();

    BehindNewsDeps d_;
    std::map<SiteKey, SiteStatus> status_;
    std::map<SiteKey, std::chrono::nanoseconds> failingFrom_;  // since its first failed echo in a row
    std::map<SiteKey, std::chrono::nanoseconds> answeredAt_;   // its latest good echo
    std::map<SiteKey, SiteKey> behind_;                        // site -> the parent it is DOWN behind
    std::map<SiteKey, StateChange> heldDown_;                  // sites whose DOWN was held back: that change
    std::map<SiteKey, Waiting> waiting_;
    std::vector<Settling> settling_;
    std::map<SiteKey, Recovery> recovering_;                   // parents Up again, by parent
    std::map<SiteKey, bool> lastKeptBackOf_;
    bool lastKeptBack_ = false;
    std::unique_ptr<Timer> timer_;
    std::vector<std::function<void(const std::vector<StateChange>&)>> released_;
    std::map<SiteKey, std::set<SiteKey>> directlyBehind_;      // parent -> sites DOWN behind it
    // parent -> every site that was DOWN behind it in its latest outage, in the order they
    // joined, those already Up again too: what its recovery tells of.
    std::map<SiteKey, std::vector<SiteKey>> members_;
    std::set<SiteKey> countsDue_;                              // told at the end of the turn
    bool flushPosted_ = false;
    std::shared_ptr<BehindNews*> alive_ = std::make_shared<BehindNews*>(this);
    std::function<void(const BehindCount&)> countChanged_;
    std::function<void()> behindChanged_;
    std::function<void(const StateChange&, const SiteKey&)> joined_;
};

}  // namespace quorlan
