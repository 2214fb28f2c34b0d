/*
 * Ties an Alertmanager channel to the event loop, the monitor events and the site history for as
 * long as the service lives. The channel's firing alerts are kept as text under one key of the
 * history store. On construction the text left there is asked for and, once it arrives, restored
 * into the channel.
 */
#include "app/AlertmanagerService.h"

namespace quorlan {

namespace {

constexpr const char* kFiringKey = "alertmanager.firing";

}  // namespace

AlertmanagerService::AlertmanagerService(EventLoop& loop, MonitorEventStream& events, SiteHistory* history,
                                         const SiteRules* rules, const AlertmanagerSettings& settings,
                                         std::function<void(const std::string&)> tell)
    : events_(events),
      poster_(loop),
      record_(history),
      channel_(AlertmanagerDeps{loop, poster_, alertmanagerPostUrls(settings.urls), settings.vantage,
                                [&events] { return events.wallNow(); },
                                [history](const SiteKey& site) {
                                    return history ? history->lastFailure(site) : std::string();
                                },
                                std::move(tell), history ? &record_ : nullptr, OutboxRules{}, rules}) {
    events_.subscribe(channel_);
    if (!history) return;
    history->store().queryKeptText(kFiringKey, [weak = std::weak_ptr<AlertmanagerService*>(alive_)](
                                                   std::optional<std::string> text) {
        // lock() gives null once alive_ has gone with the service, so the raw pointer inside is
        // followed only while the service exists.
        const auto self = weak.lock();
        if (self && text) (*self)->channel_.restore(firingFromRecord(*text));
    });
}

void AlertmanagerService::HistoryRecord::keep(const std::vector<AmAlert>& firing) {
    // history_ is not tested here: the constructor gives the channel this record only when there
    // is a history.
    history_->store().keepText(kFiringKey, firingRecordText(firing));
}

// Runs before the members are destroyed, so the stream lets go of channel_ while it is still
// whole.
AlertmanagerService::~AlertmanagerService() { events_.unsubscribe(channel_); }

std::unique_ptr<AlertmanagerService> startAlertmanager(EventLoop& loop, MonitorEventStream& events,
                                                       SiteHistory* history, const SiteRules* rules,
                                                       const AlertmanagerSettings& settings,
                                                       std::function<void(const std::string&)> tell) {
    // Decided by the post URLs derived from the settings; callers must expect null.
    if (alertmanagerPostUrls(settings.urls).empty()) return nullptr;
    return std::make_unique<AlertmanagerService>(loop, events, history, rules, settings, std::move(tell));
}

}  // namespace quorlan
