#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/MetricsExposition.h"
#include "metrics/MetricsServer.h"
#include "monitor/MonitorEvents.h"

namespace quorlan {

// The metrics of one program while this lives: the exposition, listening to the program's
// monitor events, and the web server that offers it. The server goes before the
// exposition it reads.
class MetricsService {
  public:
    // With `rules`, each site's context is shown as quorlan_site_info, anew at every
    // change of the rules in force, and with `parents` at every change of a parent; both
    // must outlive the service.
    MetricsService(MonitorEventStream& events, std::unique_ptr<MetricsExposition> exposition,
                   std::unique_ptr<MetricsServer> server, SiteRules* rules = nullptr, SiteParents* parents = nullptr);
    ~MetricsService();
    MetricsService(const MetricsService&) = delete;
    MetricsService& operator=(const MetricsService&) = delete;

    // A list was loaded (see MetricsExposition::listLoaded).
    void listLoaded(const std::vector<SiteKey>& sites);
    void stdoutDropped(std::uint64_t total) { exposition_->stdoutDropped(total); }
    const MetricsServer& server() const { return *server_; }
    MetricsExposition& exposition() { return *exposition_; }

  private:
    MonitorEventStream& events_;
    std::unique_ptr<MetricsExposition> exposition_;
    std::unique_ptr<MetricsServer> server_;
    SiteRules* rules_;
    SiteParents* parents_;
    std::size_t rulesListener_ = 0;
    std::size_t parentsListener_ = 0;
    void showInfo();
    std::vector<SiteKey> sites_;  // the list as last loaded, for the info series
};

struct MetricsServiceStart {
    std::unique_ptr<MetricsService> service;
    std::string error;  // the server's sentence naming the address and the reason
};

// Serves the metrics on `listen` (see ListenAddress), fed by `events` from now on; the
// round trips in `bucketsMs` (the defaults when empty).
MetricsServiceStart startMetricsService(std::string_view listen, MonitorEventStream& events,
                                        SiteRules* rules = nullptr, std::vector<double> bucketsMs = {},
                                        SiteParents* parents = nullptr);

}  // namespace quorlan
