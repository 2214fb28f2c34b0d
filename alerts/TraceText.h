#pragma once

#include <string>

#include "net/PathTrace.h"

namespace quorlan {

// One hop as a line: "3  10.0.3.1 (r3.example)  0.52 ms  *", its TTL, who answered and
// each probe's round trip, "*" for a probe without an answer; an unreachable ends with
// its mark ("!H" host, "!N" network, "!P" protocol, "!X" prohibited, "!<code>" other).
std::string hopLine(const TraceHop& hop, bool v6);
// The same without the TTL in front: "10.0.3.1 (r3.example)  0.52 ms  *".
std::string hopText(const TraceHop& hop, bool v6);
// Every hop of the trace, one a line.
std::string hopLines(const PathTrace& trace);
// The verdict, or why the trace could not run.
std::string verdictOf(const PathTrace& trace);

}  // namespace quorlan
