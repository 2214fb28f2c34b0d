/*
 * Writes alerts as single text lines to a stdio stream, worded by the same helpers that fill the
 * desktop notifications. Each handler decides whether its event deserves a line, builds the line
 * and passes it to write(). The quiet switch silences storms, traces, recoveries, behind counts
 * and root causes, while a link that becomes degraded is written regardless.
 */
#include "alerts/ConsoleAlerts.h"

#include "alerts/DesktopNotifier.h"
#include "alerts/TraceText.h"
#include "state/ProgramState.h"

namespace quorlan {

std::string stormLine(const StormSummary& summary) {
    // The storm's notification, its lines joined: both say the same.
    const DesktopNotification n = notificationOf(summary);
    std::string line = "storm: " + n.summary;
    std::string::size_type from = 0;
    for (bool first = true; from <= n.body.size() && !n.body.empty(); first = false) {
        // The last line has no newline after it, so end becomes the body's size and from then
        // steps past it, which ends the loop. "Depot\nYard" takes from through 0, 6 and 11 and
        // adds ": Depot, Yard".
        const auto end = std::min(n.body.find('\n', from), n.body.size());
        line += (first ? ": " : ", ") + n.body.substr(from, end - from);
        from = end + 1;
    }
    return line;
}

void ConsoleAlerts::alertStorm(const StormSummary& summary) {
    if (!quiet_) write(stormLine(summary));
}

void ConsoleAlerts::alertTrace(const TraceTaken& trace) {
    if (trace.status != SiteStatus::Down || quiet_) return;
    write("trace " + trace.site.address + ": " + verdictOf(trace.trace));
}

// A site that went DOWN has its DOWN line; that is no recovery.
void ConsoleAlerts::alertDegraded(const DegradedChange& change) {
    if (change.degraded)
        write("degraded " + change.site.address + ": " + change.reason);
    else if (!change.wentDown && !quiet_)
        write("recovered " + change.site.address);
}

void ConsoleAlerts::alertBehind(const BehindCount& count) {
    if (quiet_ || count.behind.empty()) return;
    std::string line = "behind " + count.parent.address + ": " + placeOf(count.parent) + " is " +
                       statusText(count.status) + behindText(count);
    if (const std::string still = stillDownLine(count); !still.empty()) line += "; " + still;
    write(line);
}

void ConsoleAlerts::alertRootCause(const RootCause& cause) {
    if (!quiet_) write("root cause: " + rootCauseText(cause));
}

void ConsoleAlerts::write(const std::string& line) {
    std::fprintf(out_, "%s\n", line.c_str());
    // A stream to a file or pipe may be fully buffered; without the flush a line could wait there
    // long after its event.
    std::fflush(out_);
}

}  // namespace quorlan
