/*
 * Joins the exposition, fed by monitor events, to the web server that reads it, and builds both or
 * hands back an error.
 */
#include "metrics/MetricsService.h"

namespace quorlan {

MetricsService::MetricsService(MonitorEventStream& events,
                               std::unique_ptr<MetricsExposition> exposition,
                               std::unique_ptr<MetricsServer> server)
    : events_(events), exposition_(std::move(exposition)), server_(std::move(server)) {
    events_.subscribe(*exposition_);
}

MetricsService::~MetricsService() {
    server_.reset();
    // The listener is still alive here: exposition_ is destroyed only after this body ends.
    events_.unsubscribe(*exposition_);
}

MetricsServiceStart startMetricsService(std::string_view listen, MonitorEventStream& events) {
    auto exposition = std::make_unique<MetricsExposition>(buildVersion());
    MetricsServerStart started = startMetricsServer(listen, *exposition);
    // On failure nothing has subscribed yet, so events is left as it was.
    if (!started.server) return {nullptr, started.error};
    return {
        std::make_unique<MetricsService>(events, std::move(exposition), std::move(started.server)),
        ""};
}

}  // namespace quorlan
