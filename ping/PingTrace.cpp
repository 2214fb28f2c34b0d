#include "ping/PingTrace.h"

#include <optional>

#include "net/EchoPathTracer.h"
#include "net/PathTraceText.h"
#include "ping/PingHistory.h"
#include "platform/Inet.h"

namespace quorlan {

void PingTrace::start() {
    const std::string text = view_.editText();
    if (text.empty()) return;
    run_.reset();
    view_.clearResults();
    view_.setHistoryItems(updatedPingHistory(view_.historyItems(), text));
    // As the page's ping takes it: IPv4 as inet_addr reads it, or a numeric IPv6 address.
    const std::optional<IpAddress> target =
        addressAccepted(text) ? std::optional(IpAddress::v4(InetAddr(text))) : parseIpv6(text);
    if (!target) {
        view_.appendResult(text + ": invalid Address.");
        return;
    }
    view_.appendResult("Tracing the path to " + toString(*target) + ", " +
                       std::to_string(EchoPathTracer::MaxHops) + " hops at most:");
    run_ = tracer_.trace(*target, [this](const PathTrace& trace) { done(trace); });
}

void PingTrace::done(const PathTrace& trace) {
    for (const auto& hop : trace.hops) view_.appendResult(traceHopLine(hop));
    view_.appendResult(trace.verdict);
    // Last: this may be the run whose callback is running.
    run_.reset();
}

}  // namespace quorlan
