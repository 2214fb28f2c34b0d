#include "programs/quorlan-monitor/HeadlessMonitor.h"

#include <csignal>
#include <cstdio>

#include "app/Settings.h"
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
      runtime_(RuntimeDeps{loop, echo, net, console, console, console, console, "quorlan-monitor",
                           std::move(currentFolder), args.configFile, args.historyFile, args.metricsListen,
                           /*wallClock=*/nullptr, /*resolver=*/nullptr, tracer, /*headless=*/true}) {
    session().cycle().events().subscribe(*this);
}

HeadlessMonitor::~HeadlessMonitor() { session().cycle().events().unsubscribe(*this); }

// A server's monitor asked for metrics it cannot serve does not run without them.
std::optional<int> HeadlessMonitor::start() {
    if (runtime_.metricsRefused()) return UsageError;
    return refusal(runtime_.start());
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
        runtime_.reload();
        return;
    }
    stopping_ = true;
}

void HeadlessMonitor::onPassComplete(const PassComplete& pass) {
    if (once_ && !pass_) pass_ = pass;
}

bool HeadlessMonitor::tracesRunning() {
    const TraceScheduler* traces = session().traces();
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
                         ConsoleWindow::MessagePrefix, session().traces()->running() + session().traces()->waiting(),
                         static_cast<long long>(OnceTraceWait.count()));
    }
    const int status = pass_ && !stopping_ ? summarize(*pass_) : AllUp;
    runtime_.close();
    return status;
}

int HeadlessMonitor::summarize(const PassComplete& pass) {
    const SiteGrid& grid = session().grid();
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
