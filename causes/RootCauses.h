#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "causes/BehindNews.h"
#include "causes/SiteParents.h"
#include "monitor/MonitorEvents.h"
#include "platform/EventLoop.h"

namespace quorlan {

// Many sites DOWN together whose traces stop at one hop: that hop's way on is the cause.
struct RootCause {
    std::string lastHop;          // the last hop that answers
    std::string nextHop;          // where the sites' usual paths went on from it
    std::vector<SiteKey> sites;   // DOWN beyond it, in the order their traces came
    bool first = false;           // its first telling; later ones add sites
};

struct RootCauseRules {
    std::size_t fewest = 3;                   // sites that make a root cause
    std::chrono::milliseconds window{2000};   // their DOWNs this close together (the storm's)
};

// Finds root causes where no parent is listed: sites DOWN within `window` of one another,
// not behind a parent, whose DOWN traces stop after the same last answering hop, which was
// on each site's usual path with a hop after it. Told once when `fewest` have gathered, and
// again as more join; a site that comes Up leaves it.
class RootCauses : public MonitorEventListener {
public:
    RootCauses(const SiteParents& parents, const BehindNews* behind, RootCauseRules rules = {});

    void onStateChange(const StateChange& change) override;
    void onTrace(const TraceTaken& trace) override;

    // The root cause the site is DOWN beyond, if any.
    std::optional<RootCause> causeOf(const SiteKey& site) const;
    // Root causes with their sites DOWN now, largest first.
    std::vector<RootCause> current() const;
    void onFound(std::function<void(const RootCause&)> heard) { found_ = std::move(heard); }
    // Each site of a told root cause, once: `downAt` is the wall time of the DOWN that began
    // its outage (for the history).
    void onJoined(std::function<void(const SiteKey& site, WallTime downAt, const std::string& lastHop)> heard) {
        joined_ = std::move(heard);
    }
    // A told root cause whose sites are all Up again.
    void onEnded(std::function<void(const std::string& lastHop)> heard) { ended_ = std::move(heard); }

private:
    struct Group {
        std::string lastHop, nextHop;
        std::vector<SiteKey> sites;
        std::vector<WallTime> downs;  // each site's DOWN, as its trace says
        std::chrono::nanoseconds latestDown{0};
        bool told = false;
    };

    std::optional<std::pair<std::string, std::string>> hopsOf(const TraceTaken& trace) const;
    RootCause causeOfGroup(const Group& g, bool first) const;

    const SiteParents& parents_;
    const BehindNews* behind_;
    RootCauseRules rules_;
    std::map<SiteKey, std::chrono::nanoseconds> downAt_;  // each DOWN site's change
    std::map<std::pair<std::string, std::string>, Group> groups_;  // by last hop and next hop
    std::map<SiteKey, std::pair<std::string, std::string>> memberOf_;
    std::function<void(const RootCause&)> found_;
    std::function<void(const SiteKey&, WallTime, const std::string&)> joined_;
    std::function<void(const std::string&)> ended_;
};

}  // namespace quorlan
