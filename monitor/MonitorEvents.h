#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/EchoService.h"
#include "net/IpAddress.h"
#include "net/PathTrace.h"
#include "sites/SiteGrid.h"
#include "sites/SiteKey.h"
#include "state/SiteStatus.h"

namespace quorlan {

// A site as history knows it: the same address under two locations is two sites.
// The sites of the grid's rows below its fixed rows, in row order.
std::vector<SiteKey> sitesOf(const SiteGrid& grid);

using WallTime = std::chrono::system_clock::time_point;

struct EventTime {
    std::chrono::nanoseconds monotonic{0};  // the loop's clock: durations within a run
    WallTime wall{};                        // for storing and showing across runs
};

// One echo the monitor sent and what came of it. Fields that do not belong to the
// outcome stay zero.
struct ProbeSample {
    SiteKey site;
    EventTime at;  // when the outcome was known
    EchoOutcome outcome = EchoOutcome::Timeout;
    bool valid = false;            // the monitor's rule: a reply echoing 32 data bytes
    std::uint32_t roundTripUs = 0; // Reply, in microseconds
    std::uint8_t ttl = 0;          // Reply
    std::uint16_t dataSize = 0;    // Reply
    std::uint8_t icmpType = 0;     // IcmpError
    std::uint8_t icmpCode = 0;     // IcmpError
    std::uint32_t reporter = 0;    // IcmpError: who sent it, network order; 0 unknown or IPv6
    IpAddress reporterAddress;     // IcmpError: who sent it, either family; all zero unknown
    int errorNumber = 0;           // SendError: errno, 0 when the failure had none
    std::uint32_t timeoutMs = 0;   // the deadline the echo was given
    std::string detail;            // the echo service's words for a failure
    IpAddress sentTo;              // the address the echo went to: the site's own, or its name's
    // A name with no address: nothing was sent, and detail says why ("name not found: ...").
    bool unresolved = false;
    // A name's address kept while its resolver fails: "stale address of <name>: <reason>".
    std::string staleNote = {};
};

// What the history kept of a site from before this start: the status it last had, since
// when, and how many times it changed. A program starting again takes up from it.
struct KeptSiteState {
    SiteStatus status = SiteStatus::NotVisited;  // Up or Down
    std::string sinceText;   // the Since cell of that status: the clock text of its change
    WallTime since{};        // when that status began (for a DOWN, the outage's start)
    bool told = true;        // the status was news when it began, and was told
    std::uint64_t changes = 0;  // changes between Up and DOWN, all runs together
    // An Up site degraded when the last run ended, and whether that was told: a link found
    // degraded again is no news, one found well again has recovered.
    bool degraded = false;
    bool degradedTold = false;
};

// A site's Status cell changed; published right after its log line was written.
struct StateChange {
    SiteKey site;
    EventTime at;
    SiteStatus oldStatus = SiteStatus::NotVisited;  // NotVisited for a site not probed before
    SiteStatus newStatus = SiteStatus::NotVisited;  // Up or Down
    std::string clockText;
    std::string logLine;
    // For a change to DOWN: the failed visits in a row that made it (DownAfter) and the
    // clock text of the first of them.
    int failedVisits = 0;
    std::string failingSince = {};
    // For a change to DOWN: when the first failed echo of those visits was taken, where
    // this run saw it; the outage begins there.
    std::optional<WallTime> firstFailureAt = {};
    // A first result after a start (oldStatus "") of a site the history kept: what it was.
    std::optional<KeptSiteState> kept = {};
    // Whether maintenance, a silence or an acknowledgement kept it from every channel: set
    // as the history stores it, for the next run to know it was never told.
    bool heldBack = false;
};

// A first result that says again what the kept state said, of a status that was told:
// nothing has changed, so nothing is news, traced or counted.
inline bool continuesKeptState(const StateChange& change) {
    return change.oldStatus == SiteStatus::NotVisited && change.kept && change.kept->status == change.newStatus &&
           change.kept->told;
}

// A site became degraded (its Status stays "Up" while loss or round trip is over its
// warning) or stopped being so: recovered, or gone DOWN, which the state change before
// it says.
struct DegradedChange {
    SiteKey site;
    EventTime at;
    bool degraded = false;
    std::string reason;  // why, in words, while degraded; "" otherwise
    bool wentDown = false;  // no longer degraded because it is DOWN, not because it recovered
    // Whether the site counted as degraded before: the same as `degraded` when only the
    // reasons changed (loss, then loss and round trip), and for a link told degraded before
    // a restart and found degraded again.
    bool wasDegraded = false;
    bool loss = false;  // the loss is over its warning
    bool rtt = false;   // the average round trip is over its warning
    std::string clockText = {};
};

// A named site's address in use changed: its name now resolves elsewhere. No log line
// belongs to it; history keeps it and the plot marks it.
struct AddressChange {
    SiteKey site;
    EventTime at;
    IpAddress oldAddress;
    IpAddress newAddress;
};

// The resolver of the list's names began to fail, or answers again: one event each per
// episode, whatever the number of names. Down when lookups of two names (or of the only
// name) failed with no answer between; up again at the next answer, a "no such name"
// included. The first event of a run may be either.
struct ResolverChange {
    EventTime at;
    bool up = true;
    std::string reason = {};  // while down: the resolver's words for the failure, "" when up
};

// The path to a site, traced when it went DOWN or came Up again. Both traces of one
// outage carry the wall time of the DOWN change that began it, which links them to it.
struct TraceTaken {
    SiteKey site;
    EventTime at;             // when the trace ended
    SiteStatus status = SiteStatus::NotVisited;  // the change it follows: Down or Up
    std::string clockText;    // that change's clock text
    WallTime outageStart{};   // the DOWN change's wall time
    PathTrace trace;
    // The site whose trace this is, when it was another's on the same usual path: "" for
    // a trace of this site's own.
    std::string sharedFrom = {};
};

// A whole pass over the list ended: every site row has had a finished visit since the
// pass began (at a start, a restart or the end of the previous pass).
struct PassComplete {
    EventTime at;
    std::chrono::nanoseconds duration{0};  // monotonic, from the pass's beginning
    int sites = 0;                         // site rows the pass covered
};

// Receives monitor events on the loop's thread, synchronously, as they happen. A
// listener must return quickly: anything slow goes to a queue or a thread of its own.
class MonitorEventListener {
public:
    virtual ~MonitorEventListener() = default;
    virtual void onSample(const ProbeSample&) {}
    virtual void onStateChange(const StateChange&) {}
    virtual void onPassComplete(const PassComplete&) {}
    virtual void onDegradedChange(const DegradedChange&) {}
    virtual void onAddressChange(const AddressChange&) {}
    virtual void onResolverChange(const ResolverChange&) {}
    virtual void onTrace(const TraceTaken&) {}
};

// The monitor publishes here without knowing who listens.
class MonitorEventStream {
public:
    using WallClockFn = std::function<WallTime()>;

    // `wallNow` stamps the events' wall time; the system clock when empty.
    explicit MonitorEventStream(WallClockFn wallNow = {});

    // Listeners are told in the order they subscribed. Subscribing twice adds nothing;
    // unsubscribing during delivery is safe, and the listener is not told again.
    void subscribe(MonitorEventListener& listener);
    void unsubscribe(MonitorEventListener& listener);

    void publish(const ProbeSample& sample);
    void publish(const StateChange& change);
    void publish(const PassComplete& pass);
    void publish(const DegradedChange& change);
    void publish(const AddressChange& change);
    void publish(const ResolverChange& change);
    void publish(const TraceTaken& trace);

    WallTime wallNow() const;

private:
    template <typename Event>
    void deliver(const Event& event);

    WallClockFn wallNow_;
    std::vector<MonitorEventListener*> listeners_;
    int delivering_ = 0;
};

}  // namespace quorlan
