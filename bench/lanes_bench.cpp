// Lanes benchmarks: the monitor cycle on the window's (Qt) event loop with real sockets,
// over loopback hosts 127.0.x.y in the network namespace lanes_bench.sh makes.
//
//   lanes_bench pass <hosts> <lanes>
//       Time until every host had its 2 packets (InterPacketDelay 0), from the restart.
//   lanes_bench detect <hosts> <lanes>
//       One pass to time it, then one host silenced with nftables at a random moment:
//       the time to its DOWN line against one pass + 2 x PingTimeout.
//   lanes_bench stall <hosts> <lanes>
//       Every host answering, then one nft rule drops every echo: the longest gap between
//       1 ms timer ticks until all are DOWN, with the grid shown in a table view.
//   lanes_bench memory <hosts> <lanes> <seconds>
//       Peak resident memory after one whole pass and that many seconds more.
//   lanes_bench pass6 <hosts> <lanes> [echoes per second]
//       The same pass over IPv6 hosts 2001:db8::1 onwards (the caller puts them on lo).
//   lanes_bench pass <hosts> <lanes> <echoes per second>
//       The pass at that rate, with the process's CPU time (user + system) over it.
//   lanes_bench rate-stall <hosts> <lanes> <echoes per second> <seconds>
//       Passes over answering hosts at that rate: the longest gap between 1 ms timer ticks.
//   lanes_bench accuracy <address> <echoes>
//       One echo each 10 ms on the window's loop: median and 99th percentile of the round
//       trips the engine gives, in µs.

#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <QApplication>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "monitor/MonitorCycle.h"
#include "net/IcmpEchoService.h"
#include "bench/TickWatch.h"
#include "ui/qt/QtEventLoop.h"
#include "tests/support/FakeWindow.h"
#include "ui/SiteGridModel.h"
#include "ui/SiteGridSorter.h"

extern char** environ;

namespace {

using namespace quorlan;
using bench::TickWatch;
using std::chrono::nanoseconds;

double toMs(nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The pass over IPv6 hosts (`pass6`) uses 2001:db8::1 onwards, which the script puts on lo.
bool ipv6Hosts = false;

std::string hostAddress(int i) {
    if (ipv6Hosts) {
        char text[32];
        std::snprintf(text, sizeof text, "2001:db8::%x", i + 1);
        return text;
    }
    return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

struct Log : test::FakeLogLines {
    void appendLine(const std::string& line) override {
        test::FakeLogLines::appendLine(line);
        if (onLine) onLine(line);
    }
    std::function<void(const std::string&)> onLine;
};

struct Samples : MonitorEventListener {
    void onSample(const ProbeSample& s) override {
        if (++count[s.site.address] == 2) ++sitesWithTwo;
    }
    std::unordered_map<std::string, int> count;
    int sitesWithTwo = 0;
};

// The monitor as the window holds it, with plain stand-ins for the panels and the beep.
struct Monitor {
    Monitor(int hosts, int lanes, MonitorSettings settings) {
        state.settings = settings;
        state.settings.sitesAtOnce = static_cast<std::int16_t>(lanes);
        state.clockText = "bench";
        grid.setRowCount(hosts + 1);
        grid.setFixedRows(1);
        for (int i = 0; i < hosts; ++i) {
            grid.setCell(SiteGrid::Address, i + 1, hostAddress(i));
            grid.setCell(SiteGrid::Location, i + 1, "Host " + std::to_string(i + 1));
        }
        timers.packetTimer->setInterval(static_cast<std::uint32_t>(settings.interPacketDelay));
        timers.siteTimer->setInterval(static_cast<std::uint32_t>(settings.interSiteDelay) * 1000u);
    }
    bool usable() const {
        if (service.method() != EchoMethod::None) return true;
        std::fprintf(stderr, "%s\n", service.unavailableReason().c_str());
        return false;
    }
    int count(const char* status) const {
        int n = 0;
        for (int i = 1; i < grid.rowCount(); ++i) n += grid.cell(SiteGrid::Status, i) == status;
        return n;
    }
    // Turns the loop until `done` holds.
    void runUntil(const std::function<bool()>& done) {
        while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    QtEventLoop loop;
    IcmpEchoService service{loop};
    ProgramState state;
    SiteGrid grid;
    WindowTimers timers{loop};
    test::FakeStatusPanels panels;
    Log log;
    test::FakeWindowShell window;
    EchoProbe probe{service, state};
    MonitorCycle cycle{MonitorDeps{state, grid, timers, panels, log, window, probe, loop}};
};

// Starts nft without waiting for it: the loop must go on meanwhile.
pid_t startNft(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> all = {"nft"};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "nft", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// The drops column of /proc/net/raw and /proc/net/icmp: replies the socket buffer lost.
long socketDrops() {
    long drops = 0;
    for (const char* path : {"/proc/net/raw", "/proc/net/icmp", "/proc/net/raw6", "/proc/net/icmp6"}) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            const auto last = line.find_last_of(' ');
            if (last != std::string::npos) drops += std::atol(line.c_str() + last + 1);
        }
    }
    return drops;
}

MonitorSettings settings(std::int16_t timeout, std::int16_t packets, std::int16_t packetDelay, std::int16_t siteDelay) {
    MonitorSettings s;
    s.pingTimeout = timeout;
    s.packetsPerSite = packets;
    s.interPacketDelay = packetDelay;
    s.interSiteDelay = siteDelay;
    return s;
}

nanoseconds timePass(Monitor& m, Samples& samples, int hosts) {
    const nanoseconds start = m.loop.now();
    m.cycle.resume();
    m.runUntil([&] { return samples.sitesWithTwo >= hosts; });
    return m.loop.now() - start;
}

double cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

int pass(int hosts, int lanes, int rate) {
    // The site delay 0 starts every lane at once, as fping starts at once.
    MonitorSettings s = settings(2, 2, 0, 0);
    s.echoesPerSecond = static_cast<std::int16_t>(rate);
    Monitor m(hosts, lanes, s);
    if (!m.usable()) return 1;
    Samples samples;
    m.cycle.events().subscribe(samples);
    const long dropsBefore = socketDrops();
    const double cpuBefore = cpuMs();
    const nanoseconds took = timePass(m, samples, hosts);
    const double cpu = cpuMs() - cpuBefore;
    m.cycle.stop();
    long echoes = 0;
    for (const auto& [address, n] : samples.count) echoes += n;
    std::printf("pass_ms %.1f up %d down %d socket_drops %ld cpu_ms %.1f echoes %ld cpu_us_per_echo %.1f\n",
                toMs(took), m.count("Up"), m.count("DOWN"), socketDrops() - dropsBefore, cpu, echoes,
                cpu * 1000.0 / std::max<long>(echoes, 1));
    return 0;
}

int rateStall(int hosts, int lanes, int rate, int seconds) {
    MonitorSettings s = settings(2, 2, 0, 0);
    s.echoesPerSecond = static_cast<std::int16_t>(rate);
    Monitor m(hosts, lanes, s);
    if (!m.usable()) return 1;
    Samples samples;
    m.cycle.events().subscribe(samples);
    TickWatch ticks(m.loop);
    bool over = false;
    auto end = m.loop.createTimer();
    end->setInterval(static_cast<std::uint32_t>(seconds) * 1000u);
    end->setOnTimer([&] { over = true; });
    const nanoseconds start = m.loop.now();
    m.cycle.resume();
    ticks.start();
    end->setEnabled(true);
    m.runUntil([&] { return over; });
    ticks.stop();
    m.cycle.stop();
    long echoes = 0;
    for (const auto& [address, n] : samples.count) echoes += n;
    const nanoseconds busy = ticks.longest;
    const double tookS = toMs(m.loop.now() - start) / 1000.0;

    over = false;  // baseline: the same timer on the same loop, the monitor stopped
    ticks.start();
    end->setEnabled(false);
    end->setInterval(2000);
    end->setEnabled(true);
    m.runUntil([&] { return over; });
    ticks.stop();
    std::printf("echoes_per_s %.0f longest_tick_gap_ms %.2f idle_baseline_ms %.2f ratio %.2f (target <= 16 ms: %s)\n",
                echoes / tookS, toMs(busy), toMs(ticks.longest), toMs(busy) / std::max(toMs(ticks.longest), 1e-3),
                toMs(busy) <= 16.0 ? "met" : "MISSED");
    return 0;
}

int accuracy(const char* address, int count) {
    QtEventLoop loop;
    IcmpEchoService service(loop);
    if (service.method() == EchoMethod::None) {
        std::fprintf(stderr, "%s\n", service.unavailableReason().c_str());
        return 1;
    }
    const Payload payload = makeEchoPayload();
    in_addr a{};
    inet_pton(AF_INET, address, &a);
    std::vector<std::uint32_t> rtts;
    std::vector<std::unique_ptr<EchoExchange>> exchanges;
    // Sends `n` echoes 10 ms apart and turns the loop until every one has ended.
    const auto run = [&](int n) {
        int sent = 0, ended = 0;
        auto tick = loop.createTimer();
        tick->setInterval(10);
        tick->setOnTimer([&] {
            if (sent == n) return;
            ++sent;
            exchanges.push_back(service.send(IpAddress::v4(a.s_addr), payload, 2000, [&](const EchoResult& r) {
                ++ended;
                if (r.outcome == EchoOutcome::Reply) rtts.push_back(r.reply.roundTripUs);
            }));
        });
        tick->setEnabled(true);
        while (ended < n) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        exchanges.clear();
    };
    // The kernel switches its stamping on a little after the socket asks: warm up first.
    run(50);
    rtts.clear();
    const auto t0 = service.timingCounts();
    run(count);
    const auto t = service.timingCounts();
    std::sort(rtts.begin(), rtts.end());
    const auto at = [&](double q) { return rtts.empty() ? 0u : rtts[static_cast<std::size_t>(q * (rtts.size() - 1))]; };
    std::printf("replies %zu median_us %u p99_us %u max_us %u kernel_stamped %llu loop_timed %llu wall_steps %llu\n",
                rtts.size(), at(0.5), at(0.99), rtts.empty() ? 0u : rtts.back(),
                static_cast<unsigned long long>(t.kernelStamped - t0.kernelStamped),
                static_cast<unsigned long long>(t.loopTimed - t0.loopTimed),
                static_cast<unsigned long long>(t.wallSteps - t0.wallSteps));
    return 0;
}

int detect(int hosts, int lanes) {
    const std::int16_t timeout = 1;
    Monitor m(hosts, lanes, settings(timeout, 2, 0, 1));
    if (!m.usable()) return 1;
    Samples samples;
    m.cycle.events().subscribe(samples);
    const nanoseconds onePass = timePass(m, samples, hosts);

    std::mt19937 random(std::random_device{}());
    const int victim = std::uniform_int_distribution<int>(0, hosts - 1)(random);
    const std::string address = hostAddress(victim);
    const auto delayMs = std::uniform_int_distribution<int>(0, static_cast<int>(toMs(onePass)))(random);
    auto wait = m.loop.createTimer();
    bool silenced = false;
    nanoseconds silencedAt{}, downAt{};
    wait->setInterval(static_cast<std::uint32_t>(std::max(delayMs, 1)));
    wait->setOnTimer([&] {
        wait->setEnabled(false);
        startNft({"add", "rule", "inet", "t", "in", "ip", "daddr", address, "icmp", "type", "echo-request", "drop"});
        silencedAt = m.loop.now();
        silenced = true;
    });
    m.log.onLine = [&](const std::string& line) {
        if (silenced && downAt == nanoseconds{} && line.rfind("DOWN\t" + address + "\t", 0) == 0) downAt = m.loop.now();
    };
    wait->setEnabled(true);
    m.runUntil([&] { return downAt != nanoseconds{}; });
    const double bound = toMs(onePass) + 2 * timeout * 1000.0;
    std::printf("one_pass_ms %.1f silenced %s after %d ms; down_line_after_ms %.1f; bound_ms %.1f (%s)\n",
                toMs(onePass), address.c_str(), delayMs, toMs(downAt - silencedAt), bound,
                toMs(downAt - silencedAt) <= bound ? "met" : "MISSED");
    return 0;
}

// With `sortedByStatus`, the view shows the grid sorted by its Status column, as a click on
// that title does in the window: then every change moves a row.
int stall(int hosts, int lanes, bool sortedByStatus) {
    Monitor m(hosts, lanes, settings(1, 1, 0, 1));
    if (!m.usable()) return 1;
    SiteGridModel model(m.grid);
    SiteGridSorter sorter(model);
    QTableView view;
    if (sortedByStatus) {
        view.setModel(&sorter);
        view.setSortingEnabled(true);
        view.sortByColumn(SiteGrid::Status, Qt::AscendingOrder);
    } else {
        view.setModel(&model);
    }
    view.resize(800, 600);
    view.show();
    Samples samples;
    m.cycle.events().subscribe(samples);
    m.cycle.resume();
    m.runUntil([&] { return m.count("Up") == hosts; });

    TickWatch ticks(m.loop);
    const nanoseconds start = m.loop.now();
    ticks.start();
    const pid_t nft = startNft({"add", "rule", "inet", "t", "in", "icmp", "type", "echo-request", "drop"});
    int downs = 0;
    m.log.onLine = [&](const std::string& line) { downs += line.rfind("DOWN\t", 0) == 0; };
    m.runUntil([&] { return downs == hosts; });
    ticks.stop();
    if (nft > 0) waitpid(nft, nullptr, 0);

    // Baseline: the same timer on the same loop with the monitor stopped, for 2 s.
    m.cycle.stop();
    const nanoseconds busy = ticks.longest;
    ticks.start();
    bool over = false;
    auto end = m.loop.createTimer();
    end->setInterval(2000);
    end->setOnTimer([&] { over = true; });
    end->setEnabled(true);
    m.runUntil([&] { return over; });
    ticks.stop();
    std::printf("all_down_ms %.1f longest_tick_gap_ms %.2f idle_baseline_ms %.2f ratio %.2f (target <= 16 ms: %s)\n",
                toMs(m.loop.now() - start - std::chrono::seconds(2)), toMs(busy), toMs(ticks.longest),
                toMs(busy) / std::max(toMs(ticks.longest), 1e-3), toMs(busy) <= 16.0 ? "met" : "MISSED");
    return 0;
}

long peakRssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

int memory(int hosts, int lanes, int seconds) {
    Monitor m(hosts, lanes, settings(1, 2, 0, 1));
    if (!m.usable()) return 1;
    SiteGridModel model(m.grid);
    QTableView view;
    view.setModel(&model);
    view.resize(800, 600);
    view.show();
    Samples samples;
    m.cycle.events().subscribe(samples);
    // One whole pass, so that every site holds its Status and Since, then some more.
    m.cycle.resume();
    m.runUntil([&] { return samples.sitesWithTwo >= hosts; });
    bool over = false;
    auto end = m.loop.createTimer();
    end->setInterval(static_cast<std::uint32_t>(seconds) * 1000u);
    end->setOnTimer([&] { over = true; });
    end->setEnabled(true);
    m.runUntil([&] { return over; });
    std::printf("hosts %d peak_rss_kib %ld up %d\n", hosts, peakRssKiB(), m.count("Up"));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    const int hosts = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int lanes = argc > 3 ? std::atoi(argv[3]) : 1000;
    if (mode == "pass") return pass(hosts, lanes, argc > 4 ? std::atoi(argv[4]) : 1000);
    if (mode == "pass6") {
        ipv6Hosts = true;
        return pass(hosts, lanes, argc > 4 ? std::atoi(argv[4]) : 1000);
    }
    if (mode == "rate-stall")
        return rateStall(hosts, lanes, argc > 4 ? std::atoi(argv[4]) : 20000, argc > 5 ? std::atoi(argv[5]) : 10);
    if (mode == "accuracy") return accuracy(argc > 2 ? argv[2] : "127.0.0.1", argc > 3 ? std::atoi(argv[3]) : 500);
    if (mode == "detect") return detect(hosts, lanes);
    if (mode == "stall") return stall(hosts, lanes, false);
    if (mode == "stall-sorted") return stall(hosts, lanes, true);
    if (mode == "memory") return memory(hosts, lanes, argc > 4 ? std::atoi(argv[4]) : 5);
    std::fprintf(stderr,
                 "usage: lanes_bench pass|detect|stall|memory <hosts> <lanes> [seconds | echoes per second]\n"
                 "       lanes_bench rate-stall <hosts> <lanes> <echoes per second> <seconds>\n"
                 "       lanes_bench accuracy <address> <echoes>\n");
    return 2;
}
