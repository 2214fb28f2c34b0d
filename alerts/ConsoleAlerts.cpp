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
        const auto end = std::min(n.body.find('\n', from), n.body.size());
        line += (first ? ": " : ", ") + n.body.substr(from, end - from);
        from = end + 1;
    }
    return line;
}

void ConsoleAlerts::alertStorm(const StormSummary& summary) { write(stormLine(summary)); }

void ConsoleAlerts::alertTrace(const TraceTaken& trace) {
    if (trace.status != fixed::Down) return;
    write("trace " + trace.site.address + ": " + verdictOf(trace.trace));
}

void ConsoleAlerts::write(const std::string& line) {
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}

}  // namespace quorlan
