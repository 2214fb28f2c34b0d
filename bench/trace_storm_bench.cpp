// A storm of sites failing at once behind a few routers, on the program's own runtime
// (the session, its news and storms, its traces) with real sockets, in the monitor
// namespace of the tree trace_storm_bench.sh builds. Once every listed site is Up, the
// rules given are put in place at once and the run watches what the user is told.
//
//   trace_storm_bench <folder> <limit seconds> <namespace>=<nft rule> ...
//       <folder> holds trov.ini and its list. Prints, for what followed the failure:
//       the notifications (what the news told its sinks: changes and storm summaries),
//       the time to the first of them and to the first DOWN decision, the trace probes
//       sent (those of the background path traces apart) and the traces taken, and the
//       loop's longest stall; as one line of
//       key=value pairs after the human line.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/MessagesToStderr.h"
#include "bench/TickWatch.h"
#include "net/IcmpEchoService.h"
#include "net/PosixNetworkServices.h"
#include "platform/PollEventLoop.h"
#include "runtime/Runtime.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/NamedNamespaces.h"

namespace {

using namespace quorlan;
using std::chrono::nanoseconds;

double toMs(nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The program's echo service, its trace probes counted.
struct CountingEcho : EchoService {
    explicit CountingEcho(EchoService& inner) : inner(inner) {}
    EchoMethod method() const override { return inner.method(); }
    std::string unavailableReason() const override { return inner.unavailableReason(); }
    EchoMethod methodFor(IpAddress::Family f) const override { return inner.methodFor(f); }
    std::unique_ptr<EchoExchange> send(const IpAddress& a, std::span<const std::uint8_t> p, std::uint32_t t,
                                       Done done) override {
        return inner.send(a, p, t, std::move(done));
    }
    std::unique_ptr<EchoExchange> sendWithTtl(const IpAddress& a, std::uint8_t ttl, std::span<const std::uint8_t> p,
                                              std::uint32_t t, Done done) override {
        ++probes;
        return inner.sendWithTtl(a, ttl, p, t, std::move(done));
    }
    void expectRate(std::uint32_t rate) override { inner.expectRate(rate); }
    EchoService& inner;
    long probes = 0;
};

// What the user is told, as every desktop channel hears it.
struct CountingSink : AlertSink {
    explicit CountingSink(EventLoop& loop) : loop(loop) {}
    bool alertsWanted() const override { return true; }
    void alertChange(const StateChange&) override { told(); }
    void alertStorm(const StormSummary&) override { told(); }
    void told() {
        ++notifications;
        if (!first) first = loop.now();
    }
    EventLoop& loop;
    int notifications = 0;
    std::optional<nanoseconds> first;
};

struct Changes : MonitorEventListener {
    explicit Changes(EventLoop& loop) : loop(loop) {}
    void onStateChange(const StateChange& c) override {
        if (c.newStatus == SiteStatus::Up) ++up;
        if (c.newStatus != SiteStatus::Down) return;
        ++down;
        if (!firstDown) firstDown = loop.now();
        // The script lists its routers as "... router ...".
        if (!firstRouterDown && c.site.location.find("router") != std::string::npos) firstRouterDown = loop.now();
    }
    void onTrace(const TraceTaken& t) override {
        if (t.status != SiteStatus::Down) return;
        ++downTraces;
        ++verdicts[t.trace.verdict];
    }
    EventLoop& loop;
    int up = 0;
    int down = 0;
    int downTraces = 0;
    std::map<std::string, int> verdicts;
    std::optional<nanoseconds> firstDown;
    std::optional<nanoseconds> firstRouterDown;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: trace_storm_bench FOLDER LIMIT_SECONDS NAMESPACE=RULE...\n");
        return 2;
    }
    const std::string folder = argv[1];
    const auto limit = std::chrono::seconds(std::atoi(argv[2]));
    PollEventLoop loop;
    IcmpEchoService icmp(loop);
    CountingEcho echo(icmp);
    PosixNetworkServices net(echo);
    test::FakeStatusPanels panels;
    test::FakeLogLines log;
    bench::MessagesToStderr window;
    test::FakeSetupControls setup;
    Runtime runtime(RuntimeDeps{loop, echo, net, panels, log, window, setup, "quorlan-monitor", folder, "",
                                folder + "/history.sqlite", "", nullptr, nullptr, nullptr, true});
    CountingSink sink(loop);
    runtime.news().addSink(sink);
    Changes changes(loop);
    runtime.session().cycle().events().subscribe(changes);
    const StartupReport report = runtime.start();
    if (report.echoUnavailable || !report.siteList.openError.empty()) {
        std::fprintf(stderr, "cannot start: %s\n", icmp.unavailableReason().c_str());
        return 1;
    }
    const int sites = static_cast<int>(runtime.session().grid().rowCount()) - 1;
    if (!loop.runUntil([&] { return changes.up >= sites; }, std::chrono::minutes(5))) {
        std::fprintf(stderr, "only %d of %d sites came Up\n", changes.up, sites);
        return 1;
    }
    loop.runFor(std::chrono::seconds(3));  // the first pass's news is out
    const int toldBefore = sink.notifications;
    const long probesBefore = echo.probes;
    const auto backgroundBefore = runtime.session().usualPaths().probesSent();
    const nanoseconds failedAt = loop.now();
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (!test::addNftRule(arg.substr(0, eq), "qstorm", "prerouting", arg.substr(eq + 1))) {
            std::fprintf(stderr, "nft refused %s\n", arg.c_str());
            return 1;
        }
    }
    sink.notifications = toldBefore;
    sink.first.reset();
    changes.firstDown.reset();
    changes.firstRouterDown.reset();
    changes.down = 0;
    changes.downTraces = 0;
    changes.verdicts.clear();
    bench::TickWatch ticks(loop);
    ticks.start();
    // Until every DOWN's trace is in (or the limit), and the storm's summaries are out.
    TraceScheduler& scheduler = *runtime.session().traces();
    loop.runUntil([&] { return changes.down > 0 && loop.now() - *changes.firstDown > std::chrono::seconds(15) &&
                               scheduler.idle(); },
                  limit);
    ticks.stop();
    const long background = static_cast<long>(runtime.session().usualPaths().probesSent() - backgroundBefore);
    const long traceProbes = echo.probes - probesBefore - background;
    const double toFirst = sink.first ? toMs(*sink.first - failedAt) : -1;
    const double toDown = changes.firstDown ? toMs(*changes.firstDown - failedAt) : -1;
    const double toRouterDown = changes.firstRouterDown ? toMs(*changes.firstRouterDown - failedAt) : -1;
    std::printf("%d sites, %d DOWN: %d notifications, the first after %.0f ms (first DOWN decision after %.0f ms, of a router after %.0f ms), "
                "%ld trace probes (and %ld of background path traces) for %d DOWN traces, %s in %.0f s, longest stall %.2f ms\n",
                sites, changes.down, sink.notifications - toldBefore, toFirst, toDown, toRouterDown, traceProbes, background,
                changes.downTraces, scheduler.idle() ? "all traces done" : "traces still running", toMs(loop.now() - failedAt) / 1000,
                toMs(ticks.longest));
    for (const auto& [verdict, n] : changes.verdicts) std::printf("  %d DOWN traces: %s\n", n, verdict.c_str());
    std::printf("result sites=%d down=%d notifications=%d first_ms=%.0f down_ms=%.0f router_down_ms=%.0f probes=%ld traces=%d "
                "stall_ms=%.2f\n",
                sites, changes.down, sink.notifications - toldBefore, toFirst, toDown, toRouterDown, traceProbes,
                changes.downTraces, toMs(ticks.longest));
    runtime.close();
    return 0;
}
