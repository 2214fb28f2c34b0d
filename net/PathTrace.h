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
    // `done` runs exactly once, on a later turn of the loop, unless the run is destroyed.
    virtual std::unique_ptr<TraceRun> trace(const IpAddress& target, Done done) = 0;
};

}  // namespace quorlan
