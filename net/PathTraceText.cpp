/*
 * Turns the results of a path trace into plain text and does no I/O of its own. One path gives a
 * single sentence for the whole trace, chosen by how it ended; the other gives a line per hop,
 * joined into a block. Both take their wording for ICMP unreachable codes from the same tables, so
 * a code reads alike in the sentence and in the hop line. The functions keep no state between
 * calls and only read the trace they are given.
 */
#include "net/PathTraceText.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace quorlan {

namespace {

// The two families number this message differently: type 3 in ICMPv6 is time exceeded, so a type
// means nothing without its family.
constexpr std::uint8_t Ipv4Unreachable = 3;
constexpr std::uint8_t Ipv6Unreachable = 1;

std::string hopAt(const TraceHop& hop) {
    return "hop " + std::to_string(hop.ttl) + " (" +
           (hop.from ? toString(*hop.from) : std::string("?")) + ")";
}

// Searches by TTL, not by index, and gives nullptr when no hop has it. The pointer leads into
// `trace.hops`, so it is good only while that vector is unchanged.
const TraceHop* hopOf(const PathTrace& trace, int ttl) {
    for (const auto& hop : trace.hops)
        if (hop.ttl == ttl) return &hop;
    return nullptr;
}

// Milliseconds with three decimals, as traceroute and ping print them.
std::string milliseconds(std::uint32_t us) {
    // The largest value, 4294967295 us, prints as "4294967.295 ms", 14 characters and the NUL. The
    // padding keeps 1050 us as "1.050 ms".
    char text[32];
    std::snprintf(text, sizeof text, "%u.%03u ms", us / 1000, us % 1000);
    return text;
}

}  // namespace

bool isUnreachable(IpAddress::Family family, std::uint8_t icmpType) {
    return icmpType == (family == IpAddress::Family::V4 ? Ipv4Unreachable : Ipv6Unreachable);
}

std::string unreachableWords(IpAddress::Family family, std::uint8_t code) {
    static constexpr std::array<const char*, 16> v4{"network unreachable",
                                                    "host unreachable",
                                                    "protocol unreachable",
                                                    "port unreachable",
                                                    "fragmentation needed",
                                                    "source route failed",
                                                    "network unknown",
                                                    "host unknown",
                                                    "source host isolated",
                                                    "network prohibited",
                                                    "host prohibited",
                                                    "network unreachable for this service",
                                                    "host unreachable for this service",
                                                    "communication prohibited",
                                                    "host precedence violation",
                                                    "precedence cutoff"};
    static constexpr std::array<const char*, 7> v6{"no route to the destination",
                                                   "communication prohibited",
                                                   "beyond the scope of the source address",
                                                   "address unreachable",
                                                   "port unreachable",
                                                   "source address failed policy",
                                                   "reject route"};
    // The code indexes the table directly, so each table's order is the code's numbering. A code
    // past its end, such as 16 for IPv4, falls through to "unreachable (code 16)".
    if (family == IpAddress::Family::V4 && code < v4.size()) return v4[code];
    if (family == IpAddress::Family::V6 && code < v6.size()) return v6[code];
    return "unreachable (code " + std::to_string(code) + ")";
}

std::string traceVerdict(const PathTrace& trace) {
    switch (trace.end) {
        case TraceEnd::Reached: {
            // The last hop's TTL is the distance, whatever the number of entries in the vector.
            const int hops = trace.hops.empty() ? 0 : trace.hops.back().ttl;
            return "reached " + toString(trace.target) + " in " + std::to_string(hops) +
                   (hops == 1 ? " hop" : " hops");
        }
        case TraceEnd::Unreachable: {
            // back() needs a hop; without one, control leaves the switch for the fallback text at
            // the end.
            if (trace.hops.empty()) break;
            const TraceHop& last = trace.hops.back();
            return hopAt(last) + " says " + unreachableWords(trace.target.family, last.icmpCode);
        }
        case TraceEnd::Silent: {
            // With no answer lastAnsweringHop is 0, which matches no hop since TTLs start at 1, so
            // the lookup gives nullptr.
            const TraceHop* last = hopOf(trace, trace.lastAnsweringHop);
            if (!last) return "no hop answered (this machine's first hop did not answer: check its own link)";
            return "no answer beyond " + hopAt(*last);
        }
        case TraceEnd::Failed:
            break;
    }
    return trace.failure.empty() ? std::string("the trace could not run") : trace.failure;
}

std::string traceHopLine(const TraceHop& hop) {
    char number[8];
    std::snprintf(number, sizeof number, "%2d", hop.ttl);
    std::string line = number;
    if (hop.from) {
        const std::string address = toString(*hop.from);
        line += "  " + (hop.name.empty() ? address : hop.name + " (" + address + ")");
    }
    for (const auto& probe : hop.probes)
        line += "  " + (probe.answered ? milliseconds(probe.roundTripUs) : "*");
    // Unreachable is tested first: a hop that answered one probe of three with it shows the
    // reason, not "rate-limited".
    if (hop.from && isUnreachable(hop.from->family, hop.icmpType))
        line += "  " + unreachableWords(hop.from->family, hop.icmpCode);
    else if (isRateLimited(hop))
        line += "  rate-limited";
    return line;
}

bool isRateLimited(const TraceHop& hop) {
    const auto answered = std::count_if(hop.probes.begin(), hop.probes.end(),
                                        [](const TraceProbe& p) { return p.answered; });
    // Two answers of three give true; none, all three, or an empty probe list give false.
    return answered > 0 && static_cast<std::size_t>(answered) < hop.probes.size();
}

std::string traceHopLines(const PathTrace& trace) {
    std::string lines;
    for (const auto& hop : trace.hops) {
        if (!lines.empty()) lines += "\n";
        lines += traceHopLine(hop);
    }
    return lines;
}

}  // namespace quorlan
