#pragma once

#include <cstdint>
#include <string>

#include "net/IpAddress.h"
#include "net/PathTrace.h"

namespace quorlan {

// What a destination unreachable says, in the verdict's words: "host unreachable",
// "port unreachable", ... for IPv4's type 3 and IPv6's type 1 codes.
std::string unreachableWords(IpAddress::Family family, std::uint8_t code);

// True when an ICMP type of `family` is destination unreachable.
bool isUnreachable(IpAddress::Family family, std::uint8_t icmpType);

// The verdict of a finished trace from its end, hops and target: "reached 10.9.9.9 in 6
// hops", "no answer beyond hop 3 (10.0.0.3)", "hop 4 (192.0.2.1) says host unreachable";
// for a trace that could not run, its failure.
std::string traceVerdict(const PathTrace& trace);

// A hop that answered some of its probes and not others: a router spending its ration of
// time exceeded messages, not a silent one.
bool isRateLimited(const TraceHop& hop);

// One hop as the Ping page and the alert's hop lines show it, as traceroute prints it:
// " 3  gw.example.net (10.0.0.3)  0.412 ms  *  rate-limited", " 4  *  *  *".
std::string traceHopLine(const TraceHop& hop);
// Every hop of the trace as traceHopLine gives it, one a line (no newline after the last).
std::string traceHopLines(const PathTrace& trace);

}  // namespace quorlan
