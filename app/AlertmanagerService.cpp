#include "app/AlertmanagerService.h"

namespace quorlan {

AlertmanagerService::AlertmanagerService(EventLoop& loop, MonitorEventStream& events, const SiteHistory* history,
                                         const SiteRules* rules, const AlertmanagerSettings& settings,
                                         std::function<void(const std::string&)> tell, FiringRecord* record)
    : events_(events),
      poster_(loop),
      channel_(AlertmanagerDeps{loop, poster_, alertmanagerPostUrls(settings.urls), settings.vantage,
                                [&events] { return events.wallNow(); },
                                [history](const SiteKey& site) {
                                    return history ? history->lastFailure(site) : std::string();
                                },
                                std::move(tell), record, OutboxRules{}, rules}) {
    events_.subscribe(channel_);
}

AlertmanagerService::~AlertmanagerService() { events_.unsubscribe(channel_); }

std::unique_ptr<AlertmanagerService> startAlertmanager(EventLoop& loop, MonitorEventStream& events,
                                                       const SiteHistory* history, const SiteRules* rules,
                                                       const AlertmanagerSettings& settings,
                                                       std::function<void(const std::string&)> tell) {
    if (alertmanagerPostUrls(settings.urls).empty()) return nullptr;
    return std::make_unique<AlertmanagerService>(loop, events, history, rules, settings, std::move(tell));
}

}  // namespace quorlan
