#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "alerts/ChangeCommand.h"
#include "alerts/ChangeStorms.h"
#include "alerts/ConsoleAlerts.h"
#include "alerts/ResolverLines.h"
#include "app/AlertmanagerService.h"
#include "app/ChangeCommandService.h"
#include "settings/FollowedConfiguration.h"
#include "app/MonitorSession.h"
#include "settings/ProgramSettings.h"
#include "metrics/MetricsService.h"
#include "runtime/SilenceBook.h"
#include "runtime/StatusBoardKeeper.h"

namespace quorlan {

struct RuntimeDeps {
    EventLoop& loop;
    EchoService& echo;
    NetworkServices& net;
    StatusPanels& panels;
    LogLines& log;        // a line for every state change
    WindowShell& window;  // messages and the beep
    SetupControls& setup;
    std::string program;        // "quorlan" or "quorlan-monitor": the name on its stderr lines
    std::string currentFolder;  // where trov.ini is looked for
    std::string settingsFile = {};   // another settings file instead of that trov.ini
    std::string historyPath = {};    // the history file; "" for the one under $XDG_DATA_HOME
    std::string metricsListen = {};  // where the metrics are served instead of [Metrics] Listen=
    const WallClock* wallClock = nullptr;  // the machine's clock when null
    NameResolver* resolver = nullptr;      // c-ares on `loop` when null
    PathTracer* tracer = nullptr;          // the session's own tracer when null
    // No desktop: messages are stderr lines already, and so are storms and traces.
    bool headless = false;
    // Where the command's troubles go; both to standard error under `program` when unset.
    ChangeCommandReports commandReports = {};
};

// Everything of a program that is not a widget, built in one place for both programs:
// the settings read once, the session (state, grid, cycle, start-up, history, traces),
// the news (first results, storms), the channels that need no desktop (the command, the
// metrics, Alertmanager) and the trace reports. The window adds its desktop channels to news().
class Runtime : public FollowedConfiguration {
public:
    explicit Runtime(RuntimeDeps deps);
    ~Runtime() override;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Metrics that were asked for but cannot be served; the window was told why.
    bool metricsRefused() const { return metricsRefused_; }
    StartupReport start();
    // Reads the settings file again, loads the list it names and takes its command.
    SiteListLoad reload();
    // Every list the grid takes; see MonitorSession::onListLoaded.
    void onListLoaded(std::function<void(const SiteGrid&)> heard) { session_->onListLoaded(std::move(heard)); }

    // Ends the cycle's exchanges and timer chain for good (see MonitorSession::stopMonitor).
    void stopMonitor() { session_->stopMonitor(); }
    // No change is told any more and the metrics are no longer served.
    void stopServices();
    // Ends everything; only the first call acts.
    void close();

    const SettingsRead& settings() const { return session_->settings(); }
    MonitorSession& session() { return *session_; }
    // Which changes are news, and storms merged: desktop channels are added here.
    ChangeStorms& news() { return *news_; }
    ChangeCommand& changeCommand() { return command_->command(); }
    MetricsService* metrics() { return metrics_.get(); }
    // The silences and acknowledgements of the history file, shared with every program on it.
    SilenceBook& silences() { return *silences_; }
    // Alerts to Alertmanager; none unless [Alerts] Alertmanager= names one.
    AlertmanagerService* alertmanager() { return alertmanager_.get(); }

    // What the list's follower reads besides the list: trov.ini (the Setup page's values,
    // the list to follow, the command) and the rules file. Without a window, each read of
    // the list is told on standard error: its skipped lines and a summary line.
    std::string settingsPath() const override;
    std::string rulesPath() const override;
    void settingsRead(const SettingsRead& read) override;
    void rulesRead(RulesRead read, ResolvedRules resolved, std::vector<SiteEntry> sites, bool now) override;
    void listRead(const SiteListRead& list) override;
    // The changes told on standard error; none for the window.
    ConsoleAlerts* consoleAlerts() { return consoleAlerts_.get(); }
    // The resolver's episodes and the names' moves: on standard error without a window, in
    // the window's log (the episodes alone) with it.
    ResolverLines& resolverLines() { return *resolverLines_; }

private:
    void serveMetrics();
    void tellResolver(MonitorEventStream& events);
    void tellReleased(std::vector<StateChange> changes);
    // quorlan_site_silenced: the listed sites a hold covers now.
    void showSilenced();

    RuntimeDeps d_;
    std::unique_ptr<MonitorSession> session_;
    std::unique_ptr<ChangeStorms> news_;
    std::unique_ptr<ConsoleAlerts> consoleAlerts_;
    std::unique_ptr<ResolverLines> resolverLines_;
    std::unique_ptr<ChangeCommandService> command_;
    std::unique_ptr<AlertmanagerService> alertmanager_;
    std::unique_ptr<MetricsService> metrics_;
    std::unique_ptr<SilenceBook> silences_;
    std::unique_ptr<StatusBoardKeeper> statusBoard_;  // quorlan-monitor's status page, beside the metrics
    bool metricsRefused_ = false;
    bool servicesStopped_ = false;
};

}  // namespace quorlan
