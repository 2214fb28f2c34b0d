#pragma once

#include <chrono>
#include <optional>

#include "app/AlertmanagerService.h"
#include "app/ChangeCommandService.h"
#include "app/MonitorSession.h"
#include "metrics/MetricsService.h"
#include "monitor/MonitorEvents.h"
#include "net/PollEventLoop.h"
#include "programs/quorlan-monitor/Arguments.h"
#include "programs/quorlan-monitor/ConsoleWindow.h"

namespace quorlan {

// Exit statuses that scripts rely on.
enum MonitorExit : int { AllUp = 0, SomeDown = 1, UsageError = 2, NoPermission = 3 };

// quorlan-monitor's run: the session on a poll loop with its metrics and the command on
// change, stopped by SIGINT or SIGTERM, reloaded by SIGHUP, or ended after one pass with
// --once.
class HeadlessMonitor : public MonitorEventListener {
public:
    // `tracer` traces each site that goes DOWN or comes Up; none when null.
    HeadlessMonitor(EventLoop& loop, EchoService& echo, NetworkServices& net, ConsoleWindow& console,
                    const MonitorArguments& args, std::string currentFolder, PathTracer* tracer = nullptr);
    ~HeadlessMonitor() override;

    // The metrics server, start-up and the command on change; returns the exit status when
    // the monitor cannot run.
    std::optional<int> start();
    // Runs until a stop signal or, with --once, the end of the first pass.
    int run(PollEventLoop& loop);

    void onSignal(int signal);
    void onPassComplete(const PassComplete& pass) override;
    // A DOWN's trace as "trace <address>: <verdict>" on standard error, after its line.
    void onTrace(const TraceTaken& trace) override;

    MonitorSession& session() { return session_; }

private:
    std::optional<int> serveMetrics();
    void startAlertmanager();
    void listLoaded(const SiteGrid& grid);
    std::optional<int> refusal(const StartupReport& report);
    int summarize(const PassComplete& pass);
    bool tracesRunning();

    EventLoop& loop_;
    ConsoleWindow& console_;
    bool once_;
    std::string metricsFlag_;
    MonitorSession session_;
    // These go before the session whose events they hear.
    std::unique_ptr<MetricsService> metrics_;
    std::unique_ptr<ChangeCommandService> changeCommand_;
    std::unique_ptr<AlertmanagerService> alertmanager_;
    bool stopping_ = false;
    std::optional<PassComplete> pass_;
};

}  // namespace quorlan
