#include "programs/quorlan-monitor/HeadlessMonitor.h"

#include <csignal>
#include <cstdio>

#include "app/AlertSettings.h"
#include "app/MetricsSettingsFile.h"
#include "app/Settings.h"

namespace quorlan {

HeadlessMonitor::HeadlessMonitor(EventLoop& loop, EchoService& echo, NetworkServices& net, ConsoleWindow& console,
                                 const MonitorArguments& args, std::string currentFolder)
    : loop_(loop),
      console_(console),
      once_(args.once),
      metricsFlag_(args.metricsListen),
      session_(MonitorSessionDeps{loop, echo, net, console, console, console, console, std::move(currentFolder),
                                  args.configFile, args.historyFile, /*wallClock=*/nullptr, /*resolver=*/nullptr,
                                  /*messagesOnStderr=*/true}) {
    session_.cycle().events().subscribe(*this);
}

HeadlessMonitor::~HeadlessMonitor() { session_.cycle().events().unsubscribe(*this); }

std::optional<int> HeadlessMonitor::start() {
    if (const auto refused = serveMetrics()) return refused;
    const StartupReport report = session_.start();
    if (const auto refused = refusal(report)) return refused;
    // After the history has subscribed: a change's evidence includes the echo that made it.
    changeCommand_ = startChangeCommand(loop_, session_.cycle().events(), session_.state(), &session_.history(),
                                        "quorlan-monitor");
    return std::nullopt;
}

// Before start-up, so that the first list and its first echoes are heard. A server's
// monitor asked for metrics it cannot serve does not run without them.
std::optional<int> HeadlessMonitor::serveMetrics() {
    const std::string listen = metricsFlag_.empty() ? ReadMetricsListen(session_.state()) : metricsFlag_;
    if (listen.empty()) return std::nullopt;
    MetricsServiceStart started = startMetricsService(listen, session_.cycle().events());
    if (!started.service) {
        console_.showMessage(started.error, "Quorlan");
        return UsageError;
    }
    metrics_ = std::move(started.service);
    session_.onListLoaded([this](const SiteGrid& grid) { metrics_->listLoaded(sitesOf(grid)); });
    return std::nullopt;
}

// Start-up has told what went wrong; a server's monitor does not go on with defaults or
// without sites the way the window waits for its user.
std::optional<int> HeadlessMonitor::refusal(const StartupReport& report) {
    if (!report.settingsProblem.empty() || report.networkFailed) return UsageError;
    if (!report.siteList.openError.empty() || !report.siteList.noSiteReason.empty()) return UsageError;
    if (session_.state().dataFilePath.empty()) {
        console_.showMessage(settingsFilePath(session_.state()) + " names no site list ([DatFile] DatFile=).",
                             "Quorlan");
        return UsageError;
    }
    if (report.echoUnavailable) return NoPermission;
    return std::nullopt;
}

void HeadlessMonitor::onSignal(int signal) {
    if (signal == SIGHUP) {
        session_.reload();
        if (changeCommand_) changeCommand_->command().setCommand(ReadAlertSettings(session_.state()).command);
        return;
    }
    stopping_ = true;
}

void HeadlessMonitor::onPassComplete(const PassComplete& pass) {
    if (once_ && !pass_) pass_ = pass;
}

int HeadlessMonitor::run(PollEventLoop& loop) {
    // A signal's byte wakes the poll at once; the wait only bounds an idle turn. A reader
    // of the lines that went away (`quorlan-monitor | head -1`) ends the run as SIGTERM does.
    while (!stopping_ && !pass_ && !console_.linesUnread()) loop.runOnce(std::chrono::milliseconds(250));
    const int status = pass_ && !stopping_ ? summarize(*pass_) : AllUp;
    session_.close();
    return status;
}

int HeadlessMonitor::summarize(const PassComplete& pass) {
    const SiteGrid& grid = session_.grid();
    int up = 0;
    int down = 0;
    for (int row = 1; row < grid.rowCount(); ++row) {
        const std::string& status = grid.cell(SiteGrid::Status, row);
        up += status == fixed::Up ? 1 : 0;
        down += status == fixed::Down ? 1 : 0;
    }
    const double seconds = std::chrono::duration<double>(pass.duration).count();
    std::fprintf(stderr, "%d sites: %d Up, %d DOWN in %.1f s\n", pass.sites, up, down, seconds);
    std::fflush(stderr);
    return down > 0 ? SomeDown : AllUp;
}

}  // namespace quorlan
