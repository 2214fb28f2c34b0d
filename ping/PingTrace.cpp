#include "ping/PingTrace.h"

#include "net/AddressText.h"
#include "net/EchoPathTracer.h"
#include "net/PathTraceText.h"
#include "ping/PingHistory.h"

namespace quorlan {

void PingTrace::start() {
    const std::string text = d_.view.editText();
    if (text.empty()) return;
    cancel();
    d_.view.clearResults();
    d_.view.setHistoryItems(updatedPingHistory(d_.view.historyItems(), text));
    // As the page's ping takes it: IPv4 as inet_addr reads it, IPv6, or a host name.
    const AddressText parsed = classifyAddress(text);
    if (parsed.kind == AddressText::Kind::IPv4 || parsed.kind == AddressText::Kind::IPv6)
        return traceTo(parsed.address, toString(parsed.address));
    if (parsed.kind == AddressText::Kind::None || !d_.resolver) {
        d_.view.appendResult(text + ": invalid Address.");
        return;
    }
    resolving_ = true;
    lookup_ = d_.resolver->resolve(
        text, d_.state.settings.addressFamily, [this, text](const Resolution& r) {
            resolving_ = false;  // the request itself goes with the next start or cancel
            if (r.status != Resolution::Status::Found) {
                d_.view.appendResult("Cannot resolve " + text + ": " + r.reason + ".");
                return;
            }
            traceTo(r.addresses.front(), text + " [" + toString(r.addresses.front()) + "]");
        });
}

void PingTrace::traceTo(const IpAddress& target, const std::string& shown) {
    d_.view.appendResult("Tracing the path to " + shown + ", " +
                         std::to_string(EchoPathTracer::MaxHops) + " hops at most:");
    run_ = d_.tracer.trace(target, [this](const PathTrace& trace) { done(trace); });
}

void PingTrace::done(const PathTrace& trace) {
    for (const auto& hop : trace.hops) d_.view.appendResult(traceHopLine(hop));
    d_.view.appendResult(trace.verdict);
    // Last: this may be the run whose callback is running.
    run_.reset();
}

}  // namespace quorlan
