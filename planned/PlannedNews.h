#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "monitor/MonitorEvents.h"
#include "planned/HeldNews.h"
#include "planned/PlannedModel.h"
#include "platform/EventLoop.h"
#include "rules/SiteRules.h"

namespace quorlan {

struct PlannedNewsDeps {
    EventLoop& loop;
    const SiteRules& rules;  // each site's group and tags, for the holds' scopes
    std::function<std::int64_t()> nowSeconds;  // the wall clock, seconds since the epoch
    std::int64_t ackEndsAfterUp = 600;
};

// The one judgement of whether a hold keeps a change back, made as the change is published
// (this listener hears the monitor's events before every channel), asked by every channel
// after it: notifications, sound, the beep, the command and Alertmanager agree. Every second
// it looks for holds that ended: each site whose status is not what the user last heard is
// handed to `onReleased`, all of one moment together, so that many are one summary.
class PlannedNews : public MonitorEventListener {
public:
    explicit PlannedNews(PlannedNewsDeps deps);
    ~PlannedNews() override;

    PlannedModel& model() { return model_; }
    const PlannedModel& model() const { return model_; }

    void onStateChange(const StateChange& change) override;
    void onDegradedChange(const DegradedChange& change) override;

    // Whether the change was kept back; a change this object did not hear is not.
    bool heldBack(const StateChange& change) const { return heldBack(change.site); }
    // Whether the site's latest change was kept back: so is the trace that follows it.
    bool heldBack(const SiteKey& site) const;
    // Whether the latest change heard was kept back: the beep that follows it is too.
    bool lastChangeKeptBack() const { return lastKeptBackNow_; }
    // Whether a hold covers the site now (its degraded news is kept back then).
    bool heldNow(const SiteKey& site) const;
    // The hold on the site now, if any: what a row's mark and tooltip show.
    std::optional<Hold> holdOn(const SiteKey& site) const;

    // Changes to tell now, a hold over them having ended; they are not on the event stream.
    void onReleased(std::function<void(const std::vector<StateChange>&)> tell) { tell_ = std::move(tell); }
    // Looks for holds that ended now (the timer does it every second).
    void releaseEnded();
    // Told every second, after the look for ended holds: what shows holds in effect.
    void onEverySecond(std::function<void()> heard) { everySecond_ = std::move(heard); }

private:
    SiteFacts factsOf(const SiteKey& site, std::string& lowered) const;

    PlannedNewsDeps d_;
    PlannedModel model_;
    HeldNews news_;
    bool lastKeptBackNow_ = false;
    std::map<SiteKey, bool> lastKeptBack_;  // the verdict on each site's latest change
    std::map<SiteKey, SiteStatus> held_;    // sites held at their latest change, with their status
    std::function<void(const std::vector<StateChange>&)> tell_;
    std::function<void()> everySecond_;
    std::unique_ptr<Timer> timer_;
};

}  // namespace quorlan
