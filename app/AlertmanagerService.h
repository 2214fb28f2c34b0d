#pragma once

#include <functional>
#include <memory>
#include <string>

#include "alerts/AlertmanagerChannel.h"
#include "app/AlertSettings.h"
#include "app/SiteHistory.h"
#include "monitor/MonitorEvents.h"
#include "net/CurlMultiPoster.h"
#include "platform/EventLoop.h"

namespace quorlan {

// The Alertmanager channel of one program: its HTTP client on the loop, and the channel
// listening to the program's monitor events while this lives. Subscribe after the
// history, so that an alert's evidence includes the echo that made it.
class AlertmanagerService {
public:
    AlertmanagerService(EventLoop& loop, MonitorEventStream& events, const SiteHistory* history,
                        const SiteRules* rules, const AlertmanagerSettings& settings,
                        std::function<void(const std::string&)> tell, FiringRecord* record = nullptr);
    ~AlertmanagerService();
    AlertmanagerService(const AlertmanagerService&) = delete;
    AlertmanagerService& operator=(const AlertmanagerService&) = delete;

    AlertmanagerChannel& channel() { return channel_; }

private:
    MonitorEventStream& events_;
    CurlMultiPoster poster_;
    AlertmanagerChannel channel_;
};

// The channel when the settings name an Alertmanager; none otherwise.
std::unique_ptr<AlertmanagerService> startAlertmanager(EventLoop& loop, MonitorEventStream& events,
                                                       const SiteHistory* history, const SiteRules* rules,
                                                       const AlertmanagerSettings& settings,
                                                       std::function<void(const std::string&)> tell);

}  // namespace quorlan
