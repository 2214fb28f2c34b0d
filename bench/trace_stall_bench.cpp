// The window's longest stall while traces and a pass of many lanes run together: the
// monitor cycle and the trace scheduler on the window's (Qt) event loop with real sockets,
// the grid shown in a table view, in the monitor namespace of the chain trace_stall_bench.sh
// builds (router 3 drops everything, so every trace runs through its silent hops).
//
//   trace_stall_bench <hosts> <lanes> <traces> <target> <rounds>
//       Rounds of one pass over the answering loopback hosts 127.0.x.y, alternately
//       alone and with <traces> traces to <target> started with it: the longest gap
//       between 1 ms timer ticks of each, and the worst of each side.

#include <QApplication>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "bench/TickWatch.h"
#include "monitor/EchoProbe.h"
#include "monitor/MonitorCycle.h"
#include "monitor/TraceScheduler.h"
#include "net/EchoPathTracer.h"
#include "net/IcmpEchoService.h"
#include "platform/Inet.h"
#include "ui/qt/QtEventLoop.h"
#include "state/ProgramState.h"
#include "state/WindowTimers.h"
#include "tests/support/FakeWindow.h"
#include "ui/SiteGridModel.h"

namespace {

using namespace quorlan;
using bench::TickWatch;
using std::chrono::nanoseconds;

double toMs(nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string hostAddress(int i) { return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250); }

struct Counts : MonitorEventListener {
    void onSample(const ProbeSample& s) override {
        if (++count[s.site.address] == 2) ++sitesWithTwo;
    }
    void onTrace(const TraceTaken& t) override {
        ++traces;
        verdict = t.trace.verdict;
    }
    std::unordered_map<std::string, int> count;
    int sitesWithTwo = 0;
    int traces = 0;
    std::string verdict;
};

struct Monitor {
    Monitor(int hosts, int lanes) {
        state.settings.pingTimeout = 1;
        state.settings.packetsPerSite = 2;
        state.settings.interPacketDelay = 0;
        state.settings.interSiteDelay = 0;
        state.settings.sitesAtOnce = static_cast<std::int16_t>(lanes);
        state.clockText = "bench";
        grid.setRowCount(hosts + 1);
        grid.setFixedRows(1);
        for (int i = 0; i < hosts; ++i) {
            grid.setCell(SiteGrid::Address, i + 1, hostAddress(i));
            grid.setCell(SiteGrid::Location, i + 1, "Host " + std::to_string(i + 1));
        }
        timers.packetTimer->setInterval(0);
        timers.siteTimer->setInterval(0);
        cycle.events().subscribe(scheduler);
    }
    void runUntil(const std::function<bool()>& done) {
        while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    QtEventLoop loop;
    IcmpEchoService service{loop};
    ProgramState state;
    SiteGrid grid;
    WindowTimers timers{loop};
    test::FakeStatusPanels panels;
    test::FakeLogLines log;
    test::FakeWindowShell window;
    EchoProbe probe{service, state};
    MonitorCycle cycle{MonitorDeps{state, grid, timers, panels, log, window, probe, loop}};
    EchoPathTracer tracer{EchoPathTracer::Deps{
        loop, service, [this](std::function<bool()> send) { cycle.pacer().requestKept(std::move(send)); },
        [this] { return static_cast<std::uint32_t>(state.settings.pingTimeout) * 1000u; }}};
    TraceScheduler scheduler{loop, tracer, cycle.events()};
};

// One pass, with `traces` DOWN changes of the target published as it starts; the longest
// tick gap until the pass and every trace are done.
nanoseconds round(Monitor& m, Counts& counts, int hosts, int traces, const std::string& target) {
    counts.count.clear();
    counts.sitesWithTwo = 0;
    counts.traces = 0;
    TickWatch ticks(m.loop);
    ticks.start();
    m.cycle.resume();
    for (int i = 0; i < traces; ++i) {
        StateChange c;
        c.site = {target, "trace " + std::to_string(i)};
        c.oldStatus = SiteStatus::Up;
        c.newStatus = SiteStatus::Down;
        m.cycle.events().publish(c);
    }
    m.runUntil([&] { return counts.sitesWithTwo >= hosts && counts.traces >= traces; });
    ticks.stop();
    m.cycle.stop();
    return ticks.longest;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int hosts = argc > 1 ? std::atoi(argv[1]) : 1024;
    const int lanes = argc > 2 ? std::atoi(argv[2]) : 1024;
    const int traces = argc > 3 ? std::atoi(argv[3]) : 16;
    const std::string target = argc > 4 ? argv[4] : "10.77.4.2";
    const int rounds = argc > 5 ? std::atoi(argv[5]) : 3;
    Monitor m(hosts, lanes);
    if (m.service.method() == EchoMethod::None) {
        std::fprintf(stderr, "%s\n", m.service.unavailableReason().c_str());
        return 1;
    }
    SiteGridModel model(m.grid);
    QTableView view;
    view.setModel(&model);
    view.resize(800, 600);
    view.show();
    Counts counts;
    m.cycle.events().subscribe(counts);
    round(m, counts, hosts, 0, target);  // warm-up: sockets, ARP, first stamps
    nanoseconds worstAlone{}, worstWith{};
    for (int r = 0; r < rounds; ++r) {
        const nanoseconds alone = round(m, counts, hosts, 0, target);
        const nanoseconds with = round(m, counts, hosts, traces, target);
        worstAlone = std::max(worstAlone, alone);
        worstWith = std::max(worstWith, with);
        std::printf("round %d: pass alone %.2f ms, pass with %d traces %.2f ms (%s)\n", r + 1, toMs(alone), traces,
                    toMs(with), counts.verdict.c_str());
    }
    std::printf("longest stall with %d traces and %d lanes: %.2f ms; the same pass alone: %.2f ms; ratio %.2f "
                "(target <= 16 ms: %s)\n",
                traces, lanes, toMs(worstWith), toMs(worstAlone), toMs(worstWith) / std::max(toMs(worstAlone), 1e-3),
                toMs(worstWith) <= 16.0 ? "met" : "MISSED");
    return 0;
}
