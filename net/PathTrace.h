#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/IpAddress.h"

namespace quorlan {

// One probe of a hop: answered or not, and its round trip.
struct TraceProbe {
    bool answered = false;
    std::uint32_t roundTripUs = 0;
};

// What came back from one TTL (hop limit).
struct TraceHop {
    int ttl = 0;
    std::optional<IpAddress> from;   // who answered; none when no probe was answered ("*")
    std::string name;                // from's name, when the background lookup found one in time
    std::vector<TraceProbe> probes;  // in the order sent
    std::uint8_t icmpType = 0;       // of the answer: time exceeded, unreachable, echo reply
    std::uint8_t icmpCode = 0;
};

enum class TraceEnd {
    Reached,      // the target's echo reply came back
    Unreachable,  // a hop answered destination unreachable
    Silent,       // hops beyond the last that answered stayed silent
    Failed,       // the trace could not run (no socket, no route...): see `failure`
};

// A whole trace of the path to one address.
struct PathTrace {
    IpAddress target;
    std::vector<TraceHop> hops;  // by TTL, from 1
    TraceEnd end = TraceEnd::Failed;
    int lastAnsweringHop = 0;  // the TTL of the last hop that answered; 0 when none did
    std::string verdict;       // in words: "reached 10.9.9.9 in 6 hops", ...
    std::string failure;       // Failed: why, in words
};

// The routers on the way, nearest first: the address of every hop that answered, without
// the target's own. A router is named by the address it answers time exceeded from.
inline std::vector<std::string> routersOf(const PathTrace& trace) {
    std::vector<std::string> routers;
    for (const TraceHop& hop : trace.hops)
        if (hop.from && *hop.from != trace.target) routers.push_back(toString(*hop.from));
    return routers;
}

// One trace in flight. Destroying it cancels it: its callback never runs afterwards.
class TraceRun {
public:
    virtual ~TraceRun() = default;
};

// Traces the path to an address on the program's event loop, never blocking it.
class PathTracer {
public:
    using Done = std::function<void(const PathTrace&)>;

    virtual ~PathTracer() = default;
    // Runs `send` when a rate lets one more probe go: now or on a later turn. `send`
    // returns false when it found nothing to send, so that its turn costs nothing.
    using Pace = std::function<void(std::function<bool()> send)>;

    // `done` runs exactly once, on a later turn of the loop, unless the run is destroyed.
    virtual std::unique_ptr<TraceRun> trace(const IpAddress& target, Done done) = 0;
    struct Options {
        // Lets every probe go in place of the tracer's own pace: a caller with a share of
        // the rate of its own (background traces) paces them itself. None: the tracer's.
        Pace pace;
        // The first hops, taken as they are from a path traced before: probing starts at
        // the TTL after them.
        std::vector<TraceHop> knownHops;
    };
    // As trace(), as `options` say. A tracer that paces nothing probes every hop.
    virtual std::unique_ptr<TraceRun> traceWithin(const IpAddress& target, Options options, Done done) {
        (void)options;
        return trace(target, std::move(done));
    }
};

}  // namespace quorlan
