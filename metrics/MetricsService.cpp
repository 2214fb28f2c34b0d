/*
 * Ties one exposition to the monitor's events and its web server, and rebuilds the site info
 * whenever the list, the rules or the parents change.
 */
#include "metrics/MetricsService.h"

namespace quorlan {

MetricsService::MetricsService(MonitorEventStream& events,
                               std::unique_ptr<MetricsExposition> exposition,
                               std::unique_ptr<MetricsServer> server, SiteRules* rules, SiteParents* parents)
    : events_(events), exposition_(std::move(exposition)), server_(std::move(server)), rules_(rules),
      parents_(rules ? parents : nullptr) {
    events_.subscribe(*exposition_);
    if (rules_) rulesListener_ = rules_->subscribe([this] { showInfo(); });
    if (parents_) parentsListener_ = parents_->subscribe([this] { showInfo(); });
}

// Dereferences rules_ unchecked: the constructor drops `parents` when `rules` is null, so neither
// subscription nor listLoaded() gets here without rules.
void MetricsService::showInfo() { exposition_->siteInfo(sites_, *rules_, parents_); }

void MetricsService::listLoaded(const std::vector<SiteKey>& sites) {
    exposition_->listLoaded(sites);
    // An equal list needs no new info series, as rule and parent changes arrive through their
    // subscriptions.
    if (!rules_ || sites == sites_) return;
    sites_ = sites;
    showInfo();
}

MetricsService::~MetricsService() {
    // Both callbacks capture this, so they are withdrawn before any member goes.
    if (rules_) rules_->unsubscribe(rulesListener_);
    if (parents_) parents_->unsubscribe(parentsListener_);
    server_.reset();
    events_.unsubscribe(*exposition_);
}

MetricsServiceStart startMetricsService(std::string_view listen, MonitorEventStream& events, SiteRules* rules,
                                        std::vector<double> bucketsMs, SiteParents* parents) {
    auto exposition = std::make_unique<MetricsExposition>(buildVersion(), std::move(bucketsMs));
    // The server refers to the exposition object itself, which stays in place when its unique_ptr
    // is moved below.
    MetricsServerStart started = startMetricsServer(listen, *exposition);
    if (!started.server) return {nullptr, started.error};
    return {
        std::make_unique<MetricsService>(events, std::move(exposition), std::move(started.server), rules, parents),
        ""};
}

}  // namespace quorlan
