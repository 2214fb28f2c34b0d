#include "programs/quorlan-monitor/HeadlessMonitor.h"

#include <csignal>
#include <cstdio>

#include "settings/Settings.h"
#include "state/ProgramState.h"

namespace quorlan {

namespace {

// --once waits this long at most for the traces it started, then ends without them.
constexpr auto OnceTraceWait = std::chrono::seconds(30);

}  // namespace

HeadlessMonitor::HeadlessMonitor(EventLoop& loop, EchoService& echo, NetworkServices& net, ConsoleWindow& console,
                                 const MonitorArguments& args, std::string currentFolder, PathTracer* tracer)
    : console_(console),
      once_(args.once),
      quiet_(args.quiet),
      runtime_(RuntimeDeps{loop, echo, net, console, console, console, console, "quorlan-monitor",
                           std::move(currentFolder), args.configFile, args.historyFile, args.metricsListen,
                           /*wallClock=*/nullptr, /*resolver=*/nullptr, tracer, /*headless=*/true}),
      watcher_(loop),
      jobs_(loop),
      follower_({session().state(), session().grid(), console, session().cycle(), loop, watcher_, jobs_, console,
                 &runtime_}) {
    startedAt_ = loop.now();
    session().cycle().events().subscribe(*this);
    // A single run has nothing to wait for before its first visit.
    session().cycle().setFirstVisitAtOnce(once_);
    console_.setQuiet(quiet_);
    if (ConsoleAlerts* alerts = runtime_.consoleAlerts()) alerts->setQuiet(quiet_);
    runtime_.resolverLines().setQuiet(quiet_);
    if (MetricsService* metrics = runtime_.metrics()) {
        metrics->stdoutDropped(console_.droppedLines());
        console_.onDropped([metrics](std::uint64_t total) { metrics->stdoutDropped(total); });
    }
}

HeadlessMonitor::~HeadlessMonitor() {
    follower_.stop();
    console_.onDropped(nullptr);
    session().cycle().events().unsubscribe(*this);
}

// A server's monitor asked for metrics it cannot serve does not run without them.
std::optional<int> HeadlessMonitor::start() {
    if (runtime_.metricsRefused()) return UsageError;
    if (const auto refused = refusal(runtime_.start())) return refused;
    if (!quiet_) runtime_.listRead(ReadSiteList(session().state().dataFilePath));
    if (const std::string why = follower_.follow(); !why.empty())
            console_.showMessage(why + "; its changes are read at SIGHUP only", "Quorlan");
    return std::nullopt;
}

// Start-up has told what went wrong; a server's monitor does not go on with defaults or
// without sites the way the window waits for its user.
std::optional<int> HeadlessMonitor::refusal(const StartupReport& report) {
    if (!report.settingsProblem.empty() || report.networkFailed) return UsageError;
    if (!report.siteList.openError.empty() || !report.siteList.noSiteReason.empty()) return UsageError;
    if (session().state().dataFilePath.empty()) {
        console_.showMessage(settingsFilePath(session().state()) + " names no site list ([DatFile] DatFile=).",
                             "Quorlan");
        return UsageError;
    }
    if (report.echoUnavailable) return NoPermission;
    return std::nullopt;
}

void HeadlessMonitor::onSignal(int signal) {
    if (signal == SIGHUP) {
        follower_.reloadNow();
        return;
    }
    stopping_ = true;
}

// Every site has had its visit; a site the rule has not decided yet (failed visits below
// DownAfter, good ones below UpAfter) is visited again until it is.
void HeadlessMonitor::onPassComplete(const PassComplete& pass) {
    if (!once_ || pass_) return;
    pass_ = pass;
    session().cycle().decideUndecided([this] { decided_ = true; });
}

bool HeadlessMonitor::tracesRunning() {
    const TraceScheduler* traces = session().traces();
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
                         ConsoleWindow::MessagePrefix, session().traces()->running() + session().traces()->waiting(),
                         static_cast<long long>(OnceTraceWait.count()));
    }
    const int status = decided_ && !stopping_ ? summarize(loop.now()) : AllUp;
    runtime_.close();
    return status;
}

// The time is the whole run's, from start-up to the last decision and the traces.
int HeadlessMonitor::summarize(std::chrono::nanoseconds now) {
    const SiteCounts counts = session().grid().counts();
    const double seconds = std::chrono::duration<double>(now - startedAt_).count();
    if (!quiet_) {
        std::fprintf(stderr, "%d sites: %d Up (%d degraded), %d DOWN in %.1f s\n", counts.sites, counts.up,
                     counts.degraded, counts.down, seconds);
        std::fflush(stderr);
    }
    return counts.down > 0 ? SomeDown : AllUp;
}

}  // namespace quorlan
