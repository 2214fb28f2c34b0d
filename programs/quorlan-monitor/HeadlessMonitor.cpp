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
      quiet_(args.quiet),
      metricsFlag_(args.metricsListen),
      session_(MonitorSessionDeps{loop, echo, net, console, console, console, console, std::move(currentFolder),
                                  args.configFile, args.historyFile, /*wallClock=*/nullptr, /*resolver=*/nullptr, tracer,
                                  /*messagesOnStderr=*/true}) {
    session_.cycle().events().subscribe(*this);
    // A single run has nothing to wait for before its first visit.
    session_.cycle().setFirstVisitAtOnce(once_);
    console_.setQuiet(quiet_);
}

HeadlessMonitor::~HeadlessMonitor() {
    console_.onDropped(nullptr);
    session_.cycle().events().unsubscribe(*this);
}

std::optional<int> HeadlessMonitor::start() {
    startedAt_ = loop_.now();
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
    metrics_->stdoutDropped(console_.droppedLines());
    console_.onDropped([this](std::uint64_t total) { metrics_->stdoutDropped(total); });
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

// Every site has had its visit; a site the rule has not decided yet (failed visits below
// DownAfter, good ones below UpAfter) is visited again until it is.
void HeadlessMonitor::onPassComplete(const PassComplete& pass) {
    if (!once_ || pass_) return;
    pass_ = pass;
    session_.cycle().decideUndecided([this] { decided_ = true; });
}

void HeadlessMonitor::onDegradedChange(const DegradedChange& change) {
    if (change.degraded)
        std::fprintf(stderr, "degraded %s: %s\n", change.site.address.c_str(), change.reason.c_str());
    else if (!change.wentDown && !quiet_)
        std::fprintf(stderr, "recovered %s\n", change.site.address.c_str());
    std::fflush(stderr);
}

void HeadlessMonitor::onTrace(const TraceTaken& trace) {
    if (trace.status != fixed::Down || quiet_) return;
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
    while (!stopping_ && !decided_ && !console_.linesUnread()) loop.runOnce(std::chrono::milliseconds(250));
    if (decided_ && !stopping_) {
        // The pass's last DOWN started a trace moments ago: its verdict is part of the answer.
        const auto until = loop.now() + OnceTraceWait;
        while (!stopping_ && !console_.linesUnread() && tracesRunning() && loop.now() < until)
            loop.runOnce(std::chrono::milliseconds(250));
        if (tracesRunning())
            std::fprintf(stderr, "%s%zu trace(s) had not ended after %lld s; the run ends without them.\n",
                         ConsoleWindow::MessagePrefix, session_.traces()->running() + session_.traces()->waiting(),
                         static_cast<long long>(OnceTraceWait.count()));
    }
    const int status = decided_ && !stopping_ ? summarize() : AllUp;
    session_.close();
    return status;
}

// The time is the whole run's, from start-up to the last decision and the traces.
int HeadlessMonitor::summarize() {
    const SiteGrid& grid = session_.grid();
    int up = 0;
    int down = 0;
    int degraded = 0;
    for (int row = 1; row < grid.rowCount(); ++row) {
        const std::string& status = grid.cell(SiteGrid::Status, row);
        up += status == fixed::Up ? 1 : 0;
        down += status == fixed::Down ? 1 : 0;
        const SiteKey site{grid.cell(SiteGrid::Address, row), grid.cell(SiteGrid::Location, row)};
        degraded += status == fixed::Up && !session_.cycle().degradedReason(site).empty() ? 1 : 0;
    }
    const double seconds = std::chrono::duration<double>(loop_.now() - startedAt_).count();
    if (!quiet_) {
        std::fprintf(stderr, "%d sites: %d Up (%d degraded), %d DOWN in %.1f s\n", grid.rowCount() - 1, up, degraded,
                     down, seconds);
        std::fflush(stderr);
    }
    return down > 0 ? SomeDown : AllUp;
}

}  // namespace quorlan
