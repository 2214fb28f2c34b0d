#include "metrics/MetricsService.h"

namespace quorlan {

MetricsService::MetricsService(MonitorEventStream& events,
                               std::unique_ptr<MetricsExposition> exposition,
                               std::unique_ptr<MetricsServer> server, SiteRules* rules)
    : events_(events), exposition_(std::move(exposition)), server_(std::move(server)), rules_(rules) {
    events_.subscribe(*exposition_);
    if (rules_) rulesListener_ = rules_->subscribe([this] { exposition_->siteInfo(sites_, *rules_); });
}

void MetricsService::listLoaded(const std::vector<SiteKey>& sites) {
    exposition_->listLoaded(sites);
    if (!rules_ || sites == sites_) return;
    sites_ = sites;
    exposition_->siteInfo(sites_, *rules_);
}

MetricsService::~MetricsService() {
    if (rules_) rules_->unsubscribe(rulesListener_);
    server_.reset();
    events_.unsubscribe(*exposition_);
}

MetricsServiceStart startMetricsService(std::string_view listen, MonitorEventStream& events, SiteRules* rules,
                                        std::vector<double> bucketsMs) {
    auto exposition = std::make_unique<MetricsExposition>(buildVersion(), std::move(bucketsMs));
    MetricsServerStart started = startMetricsServer(listen, *exposition);
    if (!started.server) return {nullptr, started.error};
    return {
        std::make_unique<MetricsService>(events, std::move(exposition), std::move(started.server), rules),
        ""};
}

}  // namespace quorlan
