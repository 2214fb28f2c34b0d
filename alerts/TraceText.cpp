/*
 * Writes a path trace as text: a line per hop, and a verdict that is never empty. Hop lines are
 * built from the address, name, probe times and a short mark for unreachable replies.
 */
#include "alerts/TraceText.h"

#include "history/RoundTripText.h"

namespace quorlan {

namespace {

// The two ICMP versions number their types differently: 3 means unreachable in ICMPv4 but time
// exceeded in ICMPv6, so the type must be compared by family.
constexpr std::uint8_t Icmp4Unreachable = 3;
constexpr std::uint8_t Icmp6Unreachable = 1;

// Codes differ by family too: 1 gives "!H" for IPv4 and "!X" for IPv6. An unlisted code is shown
// as its number, such as "!5".
std::string unreachableMark(std::uint8_t code, bool v6) {
    if (v6) {
        switch (code) {
        case 0: return "!N";  // no route
        case 1: return "!X";  // administratively prohibited
        case 3: return "!H";  // address unreachable
        case 4: return "!P";  // port unreachable
        default: return "!" + std::to_string(code);
        }
    }
    switch (code) {
    case 0: return "!N";
    case 1: return "!H";
    case 2:
    case 3: return "!P";
    case 9:
    case 10:
    case 13: return "!X";
    default: return "!" + std::to_string(code);
    }
}

}  // namespace

std::string hopLine(const TraceHop& hop, bool v6) { return std::to_string(hop.ttl) + "  " + hopText(hop, v6); }

std::string hopText(const TraceHop& hop, bool v6) {
    // A hop with no address gets a single star, however many probes were sent.
    if (!hop.from) return "*";
    std::string line = toString(*hop.from);
    if (!hop.name.empty()) line += " (" + hop.name + ")";
    for (const TraceProbe& p : hop.probes)
        line += p.answered ? "  " + roundTripText(p.roundTripUs / 1000.0) + " ms" : "  *";
    if (hop.icmpType == (v6 ? Icmp6Unreachable : Icmp4Unreachable)) line += "  " + unreachableMark(hop.icmpCode, v6);
    return line;
}

std::string hopLines(const PathTrace& trace) {
    std::string lines;
    for (const TraceHop& hop : trace.hops) {
        // The break goes before each later hop, so the text has no trailing newline.
        if (!lines.empty()) lines += "\n";
        lines += hopLine(hop, trace.target.isV6());
    }
    return lines;
}

std::string verdictOf(const PathTrace& trace) {
    // A verdict wins even when a failure is also set.
    if (!trace.verdict.empty()) return trace.verdict;
    return trace.failure.empty() ? "not traced" : "not traced: " + trace.failure;
}

}  // namespace quorlan
