#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "monitor/MonitorEvents.h"
#include "state/WindowOps.h"
#include "rules/SiteRules.h"
#include "sites/SiteGrid.h"
#include "state/ProgramState.h"

namespace quorlan {

// The last 100 echoes of a site while it is not DOWN: how many were lost and the round
// trips of those answered.
class EchoWindow {
public:
    static constexpr std::size_t Size = 100;

    void add(bool lost, std::uint32_t roundTripUs);
    std::size_t count() const { return echoes_.size(); }
    double lossPercent() const;
    std::optional<double> averageRoundTripMs() const;

private:
    struct Echo {
        bool lost;
        std::uint32_t roundTripUs;
    };
    std::vector<Echo> echoes_;
    std::size_t next_ = 0;
};

// Fewer echoes than this say too little about loss: one lost of three is not a bad link.
inline constexpr std::size_t MinEchoesForLoss = 10;

// What `window` says of a link under the warnings (0 is off): which of them it is over,
// and why in words ("" when none).
struct LinkVerdict {
    bool loss = false;
    bool rtt = false;
    std::string reason;
    bool degraded() const { return loss || rtt; }
};
LinkVerdict judgeLink(const EchoWindow& window, int lossWarnPercent, int rttWarnMs);
// Why `window` marks a link degraded under the warnings (0 is off); "" when it does not.
std::string degradedReason(const EchoWindow& window, int lossWarnPercent, int rttWarnMs);

struct SiteRecorderDeps {
    ProgramState& state;  // the thresholds, read at each use, and the clock text
    SiteGrid& grid;
    LogLines& log;
    WindowShell& window;  // the beep
    MonitorEventStream& events;
    std::function<EventTime()> now;
    // Each site's DownAfter, UpAfter, warnings and notify; trov.ini's for every site when null.
    const SiteRules* rules = nullptr;
};

// The one rule by which packets' results become a site's Status, shared by the cycle and
// the lanes. A packet is an echo and its one retry. A visit fails with its first failed
// packet and is good with its first good packet; a site is DOWN after DownAfter failed
// visits in a row and Up again after UpAfter good ones, each change with its cells, log
// line, event and beep (at 1 and 1, every packet decides, as it always did). A site not
// yet marked (after a start or a list load) is Up at its first good packet but DOWN only
// after DownAfter failed visits: a link that drops one echo at start-up is no outage. A
// site with a kept status (from before a list load, or from the history at start-up)
// goes on from it instead: its first packet marks it, with the kept Since while the rule
// keeps the status, and the change says so (StateChange::kept).
class SiteRecorder {
public:
    explicit SiteRecorder(SiteRecorderDeps deps);

    // Every echo, before it is published.
    void sample(const ProbeSample& sample);
    // The result of one packet at `row`; `firstOfVisit` for the first packet of a visit.
    void record(int row, bool succeeded, bool firstOfVisit);
    // Forgets the sites no longer in the grid (after a new list).
    void keepOnlyGridSites();
    // What the history kept of sites from before this start; a site that already has a
    // status of this run keeps its own.
    void takeKeptStates(const std::map<SiteKey, KeptSiteState>& kept);
    // Why the site counts as degraded now; "" when it does not.
    std::string degradedReason(const SiteKey& site) const;
    // Whether the rule has yet to decide the site: never marked (no visit, or failed
    // visits still below DownAfter), Up with failed visits below DownAfter since, or DOWN
    // with good visits below UpAfter since. Another visit would decide it or bring it closer.
    bool undecided(const SiteKey& site) const;

private:
    struct Site {
        int failedVisits = 0;
        int goodVisits = 0;
        bool failCountedThisVisit = false;
        bool goodCountedThisVisit = false;
        std::string failingSince;
        std::optional<WallTime> firstFailureAt;  // the first failed echo since the last good packet
        bool up = false;  // the site's status is Up
        bool down = false;
        EchoWindow echoes;
        bool degraded = false;
        bool lossOver = false, rttOver = false;
        // The status the site last had, kept over list loads and, from the history, over
        // restarts: a first result that finds the site not visited goes on from it.
        std::optional<KeptSiteState> kept;
    };

    void count(Site& s, bool succeeded, bool firstOfVisit);
    std::optional<SiteStatus> nextStatus(const Site& s, const SiteSettings& settings, SiteStatus status,
                                         bool succeeded) const;
    void change(int row, const SiteKey& key, Site& s, SiteStatus oldStatus, SiteStatus next, bool beep);
    // A first result that finds the kept status unchanged: the cells show it again, with
    // its Since, and the change event says that it continues.
    void showKept(int row, const SiteKey& key, Site& s);
    void keep(Site& s, SiteStatus next);
    void publish(int row, const SiteKey& key, const Site& s, SiteStatus oldStatus, SiteStatus next,
                 std::optional<KeptSiteState> kept);
    void judgeDegraded(int row, const SiteKey& key, Site& s);
    std::string logLine(int row) const;
    SiteSettings settingsOf(const SiteKey& key) const;

    SiteRecorderDeps d_;
    std::map<SiteKey, Site> sites_;
};

}  // namespace quorlan
