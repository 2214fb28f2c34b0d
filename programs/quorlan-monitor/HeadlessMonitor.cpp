#include "programs/quorlan-monitor/HeadlessMonitor.h"

#include <csignal>
#include <cstdio>

#include "app/AlertSettings.h"
#include "app/MetricsSettingsFile.h"
#include "app/Settings.h"
#include "state/ProgramState.h"

namespace quorlan {

namespace {

// --once waits this long at most for the traces it started, then ends without them.
constexpr auto OnceTraceWait = std::chrono::seconds(30);

}  // namespace

HeadlessMonitor::HeadlessMonitor(EventLoop& loop, EchoService& echo, NetworkServices& net, ConsoleWindow& console,
                                 const MonitorArguments& args, std::string currentFolder, PathTracer* tracer)
    : loop_(loop),
      console_(console),
      once_(args.once),
      metricsFlag_(args.metricsListen),
      session_(MonitorSessionDeps{loop, echo, net, console, console, console, console, std::move(currentFolder),
                                  args.configFile, args.historyFile, /*wallClock=*/nullptr, /*resolver=*/nullptr, tracer,
                                  /*messagesOnStderr=*/true}) {
    session_.cycle().events().subscribe(*this);
}

HeadlessMonitor::~HeadlessMonitor() { session_.cycle().events().unsubscribe(*this); }

std::optional<int> HeadlessMonitor::start() {
    session_.onListLoaded([this](const SiteGrid& grid) { listLoaded(grid); });
    if (const auto refused = serveMetrics()) return refused;
    const StartupReport report = session_.start();
    if (const auto refused = refusal(report)) return refused;
    // After the history has subscribed: a change's evidence includes the echo that made it.
    changeCommand_ = startChangeCommand(loop_, session_.cycle().events(), session_.state(), &session_.history(),
                                        "quorlan-monitor");
    startAlertmanager();
    return std::nullopt;
}

// After the history has subscribed, like the command, and fed by the same news.
void HeadlessMonitor::startAlertmanager() {
    alertmanager_ = quorlan::startAlertmanager(loop_, session_.cycle().events(), session_.state(), &session_.history(),
                                               [](const std::string& text) {
                                                   tellOnStandardError("quorlan-monitor", text);
                                               });
    if (!alertmanager_) return;
    if (metrics_) metrics_->exposition().showAlertmanager(alertmanager_->channel().figures());
    alertmanager_->channel().listLoaded(sitesOf(session_.grid()));
}

void HeadlessMonitor::listLoaded(const SiteGrid& grid) {
    if (metrics_) metrics_->listLoaded(sitesOf(grid));
    if (alertmanager_) alertmanager_->channel().listLoaded(sitesOf(grid));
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

void HeadlessMonitor::onTrace(const TraceTaken& trace) {
    if (trace.status != fixed::Down) return;
    const std::string verdict = trace.trace.verdict.empty() ? "not traced: " + trace.trace.failure : trace.trace.verdict;
    std::fprintf(stderr, "trace %s: %s\n", trace.site.address.c_str(), verdict.c_str());
    std::fflush(stderr);
}

bool HeadlessMonitor::tracesRunning() {
    const TraceScheduler* traces = session_.traces();
    return traces && !traces->idle();
}

int HeadlessMonitor::run(PollEventLoop& loop) {
    // A signal's byte wakes the poll at once; the wait only bounds an idle turn. A reader
    // of the lines that went away (`quorlan-monitor | head -1`) ends the run as SIGTERM does.
    while (!stopping_ && !pass_ && !console_.linesUnread()) loop.runOnce(std::chrono::milliseconds(250));
    if (pass_ && !stopping_) {
        // The pass's last DOWN started a trace moments ago: its verdict is part of the answer.
        const auto until = loop.now() + OnceTraceWait;
        while (!stopping_ && !console_.linesUnread() && tracesRunning() && loop.now() < until)
            loop.runOnce(std::chrono::milliseconds(250));
        if (tracesRunning())
            std::fprintf(stderr, "%s%zu trace(s) had not ended after %lld s; the run ends without them.\n",
                         ConsoleWindow::MessagePrefix, session_.traces()->running() + session_.traces()->waiting(),
                         static_cast<long long>(OnceTraceWait.count()));
    }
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
