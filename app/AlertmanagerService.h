#pragma once

#include <functional>
#include <memory>
#include <string>

#include "alerts/AlertmanagerChannel.h"
#include "settings/AlertSettings.h"
#include "app/SiteHistory.h"
#include "monitor/MonitorEvents.h"
#include "net/CurlMultiPoster.h"
#include "platform/EventLoop.h"

namespace quorlan {

// The Alertmanager channel of one program: its HTTP client on the loop, and the channel
// listening to the program's monitor events while this lives. Subscribe after the
// history, so that an alert's evidence includes the echo that made it. What fires is kept
// in the history file, and what the previous run left firing is read back from it, so
// that every alert that was posted is ended, across restarts too.
class AlertmanagerService {
public:
    AlertmanagerService(EventLoop& loop, MonitorEventStream& events, SiteHistory* history,
                        const SiteRules* rules, const AlertmanagerSettings& settings,
                        std::function<void(const std::string&)> tell);
    ~AlertmanagerService();
    AlertmanagerService(const AlertmanagerService&) = delete;
    AlertmanagerService& operator=(const AlertmanagerService&) = delete;

    AlertmanagerChannel& channel() { return channel_; }

private:
    // The firing set in the history file, under one key.
    class HistoryRecord : public FiringRecord {
    public:
        explicit HistoryRecord(SiteHistory* history) : history_(history) {}
        void keep(const std::vector<AmAlert>& firing) override;

    private:
        SiteHistory* history_;
    };

    MonitorEventStream& events_;
    CurlMultiPoster poster_;
    HistoryRecord record_;
    AlertmanagerChannel channel_;
    // An answer of the history that comes after this is gone does nothing.
    std::shared_ptr<AlertmanagerService*> alive_ = std::make_shared<AlertmanagerService*>(this);
};

// The channel when the settings name an Alertmanager; none otherwise.
std::unique_ptr<AlertmanagerService> startAlertmanager(EventLoop& loop, MonitorEventStream& events,
                                                       SiteHistory* history, const SiteRules* rules,
                                                       const AlertmanagerSettings& settings,
                                                       std::function<void(const std::string&)> tell);

}  // namespace quorlan
