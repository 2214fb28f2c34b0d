// Metrics benchmarks.
//
//   metrics_bench scrape <sites> <runs>
//       A scrape of the exposition fed with <sites> sites, plain and gzip-compressed,
//       against the same families built in a bare prometheus-cpp registry, served by the
//       same web server in the same run: the library's own cost.
//   metrics_bench memory <sites> <scrapes>
//       The process's memory after the first scrape and after all of them.
//   metrics_bench big <sites>
//       One scrape of a very long list: the peak memory while it is served, against its size.
//   metrics_bench trickle <sites> <tries>
//       How long a connection sending a byte every 200 ms lives under a scrape flood.
//   metrics_bench stall <hosts> <lanes> <seconds>
//       The monitor cycle over loopback hosts 127.0.x.y (in the namespace that
//       metrics_bench.sh makes) scraped 10 times a second: the longest gap between 1 ms
//       timer ticks on the loop, against the same run without scrapes; then both again
//       with a list load every second.

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "metrics/MetricsExposition.h"
#include "metrics/MetricsServer.h"
#include "monitor/MonitorCycle.h"
#include "net/IcmpEchoService.h"
#include "platform/PollEventLoop.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/HttpClient.h"

namespace {

using namespace quorlan;
using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

double ms(nanoseconds d) {
    // A floating-point millisecond duration keeps the fraction: 1,500,000 ns comes back as 1.5,
    // where a whole-number cast would give 1.
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string hostAddress(int i) {
    return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}
// Any number of sites, each its own IPv4 address (hostAddress runs out at 62,500).
SiteKey siteNumber(int i) {
    return {"10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
                std::to_string(i & 255),
            "Branch office " + std::to_string(i)};
}

// What every site has seen in both registries: 20 echoes, 18 replies of 1..18 ms, a
// timeout and an ICMP error, and one change to Up.
constexpr int kReplies = 18;

void feed(MetricsExposition& exposition, int sites) {
    for (int i = 0; i < sites; ++i) {
        ProbeSample s;
        s.site = siteNumber(i);
        s.sentTo = IpAddress::v4(::inet_addr(s.site.address.c_str()));  // its own: no new series
        for (int r = 1; r <= kReplies; ++r) {
            s.outcome = EchoOutcome::Reply;
            s.valid = true;
            s.roundTripUs = static_cast<std::uint32_t>(r) * 1000;
            exposition.onSample(s);
        }
        s.valid = false;
        s.outcome = EchoOutcome::Timeout;
        exposition.onSample(s);
        s.outcome = EchoOutcome::IcmpError;
        exposition.onSample(s);
        StateChange c;
        c.site = s.site;
        c.newStatus = SiteStatus::Up;
        c.at.wall = WallTime(std::chrono::seconds(1'766'290'000));
        exposition.onStateChange(c);
    }
    exposition.onPassComplete({{}, std::chrono::milliseconds(2500), sites});
}

// The registry owns its families, so responses stays usable just as long as registry is held. The
// pointer is kept for waitsDuringScrapes, which adds to and removes from that family while it is
// being scraped.
struct Bare {
    std::shared_ptr<prometheus::Registry> registry;
    prometheus::Family<prometheus::Histogram>* responses = nullptr;
};

// The same families and values through prometheus-cpp's own builders.
Bare bareRegistry(int sites) {
    auto registry = std::make_shared<prometheus::Registry>();
    auto& up = prometheus::BuildGauge().Name("quorlan_site_up").Help("up").Register(*registry);
    auto& requests = prometheus::BuildCounter()
                         .Name("quorlan_echo_requests_total")
                         .Help("requests")
                         .Register(*registry);
    auto& responses = prometheus::BuildHistogram()
                          .Name("quorlan_echo_response_duration_seconds")
                          .Help("round trips")
                          .Register(*registry);
    auto& failures = prometheus::BuildCounter()
                         .Name("quorlan_echo_failures_total")
                         .Help("failures")
                         .Register(*registry);
    auto& changes = prometheus::BuildCounter()
                        .Name("quorlan_site_state_changes_total")
                        .Help("changes")
                        .Register(*registry);
    auto& since = prometheus::BuildGauge()
                      .Name("quorlan_site_since_timestamp_seconds")
                      .Help("since")
                      .Register(*registry);
    // The library adds a +Inf bucket to these 12 bounds, and a bound includes its own value. The
    // 18 replies of a site fall as 1 in 0.001, 4 in 0.005 (2 to 5 ms), 5 in 0.01 (6 to 10 ms) and
    // 8 in 0.05 (11 to 18 ms).
    const prometheus::Histogram::BucketBoundaries buckets{
        0.00005, 0.0001, 0.0005, 0.001, 0.005, 0.01, 0.05, 0.1, 0.5, 1.0, 5.0, 10.0};
    for (int i = 0; i < sites; ++i) {
        const SiteKey site = siteNumber(i);
        const prometheus::Labels labels{{"address", site.address}, {"location", site.location}};
        up.Add(labels).Set(1);
        // 18 replies plus the two failures counted below make the 20 requests that feed sends.
        requests.Add(labels).Increment(kReplies + 2);
        auto& h = responses.Add(labels, buckets);
        for (int r = 1; r <= kReplies; ++r) h.Observe(r / 1000.0);
        for (const char* reason : {"timeout", "icmp_error"}) {  // the reasons seen
            // Copied for each reason, so that every failure counter has its own label set and the
            // site's labels stay as they are for the families below.
            auto withReason = labels;
            withReason["reason"] = reason;
            failures.Add(withReason).Increment();
        }
        changes.Add(labels);
        since.Add(labels).Set(1'766'290'000);
    }
    prometheus::BuildGauge()
        .Name("quorlan_pass_duration_seconds")
        .Help("pass")
        .Register(*registry)
        .Add({})
        .Set(2.5);
    prometheus::BuildGauge()
        .Name("quorlan_sites")
        .Help("sites")
        .Register(*registry)
        .Add({})
        .Set(sites);
    prometheus::BuildGauge()
        .Name("quorlan_build_info")
        .Help("build")
        .Register(*registry)
        .Add({{"version", "1.0"}})
        .Set(1);
    return {registry, &responses};
}

struct Scrape {
    double ms = 0;
    std::size_t bytes = 0;
};

// The clock covers the whole request as the client sees it and stops before the status check. An
// answer other than 200 is reported on stderr, yet its time and size are still returned and count
// in the median.
Scrape timedScrape(int port, const std::string& path, bool gzip) {
    const auto start = Clock::now();
    // The extra header carries its own line ending. For a plain scrape the string is empty and
    // compression is not asked for.
    const test::HttpResponse r =
        test::httpGet("127.0.0.1", port, path, gzip ? "Accept-Encoding: gzip\r\n" : "");
    const double took = ms(Clock::now() - start);
    if (r.status != 200) std::fprintf(stderr, "scrape of %s answered %d\n", path.c_str(), r.status);
    return {took, r.body.size()};
}

// What waits for a scrape on the loop, the longest of 25 tries, each at another moment
// of a scrape (0 to 96 ms into it): prometheus-cpp's Family::Add and Remove, which a list
// load on its families would do for every added and dropped site, wait for the family's
// lock while a scrape collects that family; an echo recorded by the exposition waits
// only for its site's histogram lock.
void waitsDuringScrapes(int port, int barePort, const Bare& bare, MetricsExposition& exposition) {
    const prometheus::Histogram::BucketBoundaries buckets{0.001, 0.01, 0.1, 1};
    for (const bool family : {false, true}) {
        double longest = 0;
        for (int i = 0; i < 25; ++i) {
            std::thread scrape([&] { timedScrape(family ? barePort : port, family ? "/bare" : "/metrics", false); });
            std::this_thread::sleep_for(std::chrono::milliseconds(4 * i));
            const auto start = Clock::now();
            if (family) {
                auto& added = bare.responses->Add(
                    {{"address", "192.0.2.1"}, {"location", std::to_string(i)}}, buckets);
                bare.responses->Remove(&added);
            } else {
                ProbeSample s;
                s.site = siteNumber(i);
                s.valid = true;
                s.outcome = EchoOutcome::Reply;
                exposition.onSample(s);
            }
            longest = std::max(longest, ms(Clock::now() - start));
            scrape.join();
        }
        std::printf("  during scrapes, the longest of 25: %s %.3f ms\n",
                    family ? "prometheus-cpp's Family::Add and Remove of one histogram"
                           : "one echo recorded by the exposition",
                    longest);
    }
}

// Takes a copy, so sorting leaves the caller's order alone. With an even count it returns the
// upper of the two middle values: 1, 2, 3, 4 gives 3. It needs at least one value, so runs must be
// 1 or more.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int scrape(int sites, int runs) {
    MetricsExposition exposition(buildVersion());
    std::vector<SiteKey> list;
    for (int i = 0; i < sites; ++i) list.push_back(siteNumber(i));
    exposition.listLoaded(list);
    feed(exposition, sites);
    const auto bare = bareRegistry(sites);
    {
        std::vector<SiteKey> renamed = list;
        for (auto& site : renamed) site.location += " (moved)";
        MetricsExposition fresh(buildVersion());
        const auto t0 = Clock::now();
        fresh.listLoaded(list);
        const auto t1 = Clock::now();
        fresh.listLoaded(list);
        const auto t2 = Clock::now();
        fresh.listLoaded(renamed);
        const auto t3 = Clock::now();
        std::printf(
            "list load on the loop, %d sites: all new %.1f ms, the same again %.1f ms, all renamed "
            "%.1f ms\n",
            sites, ms(t1 - t0), ms(t2 - t1), ms(t3 - t2));
    }

    // The bare library's server with the settings this program used with it.
    prometheus::Exposer exposer(std::vector<std::string>{"listening_ports", "127.0.0.1:0", "num_threads", "64",
                                                         "request_timeout_ms", "500", "max_request_size", "8192",
                                                         "enable_keep_alive", "no"});
    exposer.RegisterCollectable(bare.registry, "/bare");
    const int barePort = exposer.GetListeningPorts().front();
    MetricsServerStart started = startMetricsServer("127.0.0.1:0", exposition);
    if (!started.server) {
        std::fprintf(stderr, "%s\n", started.error.c_str());
        return 1;
    }
    const int port = started.server->port();

    for (const bool gzip : {false, true}) {
        std::vector<double> ours, theirs;
        std::size_t oursBytes = 0, theirsBytes = 0;
        for (int i = 0; i < runs; ++i) {  // alternately, so that load falls on both alike
            const Scrape a = timedScrape(port, "/metrics", gzip);
            const Scrape b = timedScrape(barePort, "/bare", gzip);
            ours.push_back(a.ms);
            theirs.push_back(b.ms);
            oursBytes = a.bytes;
            theirsBytes = b.bytes;
        }
        const double o = median(ours), t = median(theirs);
        std::printf(
            "%s scrape, %d sites, median of %d: quorlan %.1f ms, %.2f MB; bare registry %.1f ms, "
            "%.2f MB; "
            "ratio %.2f%s\n",
            gzip ? "gzip" : "plain", sites, runs, o, oursBytes / 1e6, t, theirsBytes / 1e6, o / t,
            gzip ? ""
                 : std::string(" (target <= 250 ms: " + std::string(o <= 250 ? "met)" : "MISSED)"))
                       .c_str());
    }
    waitsDuringScrapes(port, barePort, bare, exposition);
    return 0;
}

long statusKiB(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long kib = 0;
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, std::strlen(field)) == 0) kib = std::atol(line + std::strlen(field) + 1);
    if (f) std::fclose(f);
    return kib;
}

// A scrape read and counted, never kept: the client must not hold a big answer itself.
std::size_t countedScrape(int port) {
    test::TcpConnection c("127.0.0.1", port);
    if (!c.connected() || !c.sendAll("GET /metrics HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n")) return 0;
    std::size_t bytes = 0;
    char buf[1 << 16];
    for (ssize_t n; (n = ::recv(c.fd(), buf, sizeof buf, 0)) > 0;) bytes += static_cast<std::size_t>(n);
    return bytes;
}

MetricsExposition& fedExposition(int sites) {
    static MetricsExposition exposition(buildVersion());
    std::vector<SiteKey> list;
    list.reserve(static_cast<std::size_t>(sites));
    for (int i = 0; i < sites; ++i) list.push_back(siteNumber(i));
    exposition.listLoaded(list);
    feed(exposition, sites);
    return exposition;
}

// The process's memory after the first scrape and after <scrapes> in all, one after another.
int memory(int sites, int scrapes) {
    MetricsExposition& exposition = fedExposition(sites);
    MetricsServerStart started = startMetricsServer("127.0.0.1:0", exposition);
    const int port = started.server->port();
    const long before = statusKiB("VmRSS:");
    const auto start = Clock::now();
    const std::size_t bytes = countedScrape(port);
    const long first = statusKiB("VmRSS:");
    for (int i = 1; i < scrapes; ++i) countedScrape(port);
    const long last = statusKiB("VmRSS:");
    std::printf(
        "memory, %d sites (%.1f MB a scrape): %.1f MB before the first scrape, %.1f MB after it, %.1f MB after %d "
        "scrapes in %.1f s: grown %.1f MB (target <= 64 MB: %s)\n",
        sites, bytes / 1e6, before / 1024.0, first / 1024.0, last / 1024.0, scrapes,
        std::chrono::duration<double>(Clock::now() - start).count(), (last - first) / 1024.0,
        last - first <= 64 * 1024 ? "met" : "MISSED");
    return 0;
}

// One scrape of a very long list: the peak memory while it is served, against its size.
int big(int sites) {
    MetricsExposition& exposition = fedExposition(sites);
    MetricsServerStart started = startMetricsServer("127.0.0.1:0", exposition);
    const int port = started.server->port();
    const long before = statusKiB("VmRSS:");
    std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");  // "5" starts VmHWM anew
    if (clear) {
        std::fputs("5", clear);
        std::fclose(clear);
    }
    const auto start = Clock::now();
    const std::size_t bytes = countedScrape(port);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    const long peak = statusKiB("VmHWM:");
    const double grown = (peak - before) / 1024.0;
    std::printf(
        "one scrape of %d sites: %.2f GB in %.1f s; memory %.1f MB before, peak %.1f MB during it: grown %.1f MB, "
        "%.4f of the exposition's size (target < 2: %s)\n",
        sites, bytes / 1e9, took, before / 1024.0, peak / 1024.0, grown, grown * 1024 * 1024 / bytes,
        grown * 1024 * 1024 < 2.0 * bytes ? "met" : "MISSED");
    return 0;
}

// How long a connection sending a byte every 200 ms lives while 4 clients scrape without
// pause; the server's limit is 500 ms.
int trickle(int sites, int tries) {
    MetricsExposition& exposition = fedExposition(sites);
    MetricsServerStart started = startMetricsServer("127.0.0.1:0", exposition);
    const int port = started.server->port();
    std::atomic<bool> over{false};
    std::atomic<int> scrapes{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < 4; ++i)
        flood.emplace_back([&] {
            while (!over) scrapes += countedScrape(port) > 0;
        });
    std::vector<double> lived;
    for (int i = 0; i < tries; ++i) {
        test::TcpConnection c("127.0.0.1", port);
        const auto start = Clock::now();
        for (int sent = 0; sent < 100; ++sent) {
            char byte;
            const ssize_t n = ::recv(c.fd(), &byte, 1, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN) || !c.sendAll("G")) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        lived.push_back(ms(Clock::now() - start));
    }
    over = true;
    for (auto& t : flood) t.join();
    std::printf(
        "a trickle of a byte every 200 ms under a scrape flood of %d sites (%d scrapes meanwhile), %d tries: "
        "lived median %.0f ms, longest %.0f ms (limit 500 ms; the next byte after it finds it closed)\n",
        sites, scrapes.load(), tries, median(lived), *std::max_element(lived.begin(), lived.end()));
    return 0;
}

// The monitor as the headless program would hold it, on the poll loop.
struct Monitor {
    // The body runs after all members are built, so the cycle already holds its references to
    // state and grid when they are filled here.
    Monitor(int hosts, int lanes) {
        state.settings = {1, 1, 0, 1, static_cast<std::int16_t>(lanes)};
        state.clockText = "bench";
        // Row 0 is the fixed row, so host i goes to row i + 1 and the grid needs one row more than
        // there are hosts.
        grid.setRowCount(hosts + 1);
        grid.setFixedRows(1);
        for (int i = 0; i < hosts; ++i) {
            grid.setCell(SiteGrid::Address, i + 1, hostAddress(i));
            grid.setCell(SiteGrid::Location, i + 1, "Host " + std::to_string(i + 1));
        }
        timers.packetTimer->setInterval(0);
        timers.siteTimer->setInterval(1000);
    }
    // Members are built in this order and destroyed in reverse. The loop comes first because the
    // service, timers and cycle refer to it; probe needs service and state, and cycle needs nearly
    // all the others, so it stays last.
    PollEventLoop loop;
    IcmpEchoService service{loop};
    ProgramState state;
    SiteGrid grid;
    WindowTimers timers{loop};
    test::FakeStatusPanels panels;
    test::FakeLogLines log;
    test::FakeWindowShell window;
    EchoProbe probe{service, state};
    MonitorCycle cycle{MonitorDeps{state, grid, timers, panels, log, window, probe, loop}};
};

// Figures of one runFor call. Scrapes counts answers with status 200, and bytes is the body size
// of one of them, not a sum.
struct Stall {
    nanoseconds longestGap{};
    nanoseconds longestLoad{};
    int scrapes = 0;
    std::size_t bytes = 0;
    long samples = 0;
};

// Runs the monitor for `seconds` with a 1 ms timer on its loop, and `withLoads` a list
// load every second (the list and the same list with every other site renamed, in turn).
Stall runFor(Monitor& m, MetricsExposition& exposition, int port, int seconds, bool scraped,
             bool withLoads) {
    Stall out;
    struct Counting : MonitorEventListener {
        void onSample(const ProbeSample&) override { ++n; }
        long n = 0;
    } counting;
    // The listener is a local object, so it has to be unsubscribed before this function returns.
    m.cycle.events().subscribe(counting);
    const std::vector<SiteKey> list = sitesOf(m.grid);
    std::vector<SiteKey> renamed = list;
    // Renames indexes 0, 2, 4 and so on: of 5 sites, 3 change.
    for (std::size_t i = 0; i < renamed.size(); i += 2) renamed[i].location += " (moved)";

    // A scrape starts every 100 ms whether or not the one before has ended, as
    // Prometheus servers scraping one target from several places would.
    std::atomic<bool> over{false};
    // Atomic because the request threads, several of which may be running at once, write them.
    std::atomic<int> scrapes{0};
    std::atomic<std::size_t> bytes{0};
    // Without scraping the loop body is skipped and the thread ends at once, so the join below
    // needs no special case.
    std::thread scraper([&] {
        std::vector<std::thread> running;
        while (scraped && !over) {
            running.emplace_back([&] {
                const test::HttpResponse r = test::httpGet("127.0.0.1", port, "/metrics");
                if (r.status != 200) return;
                ++scrapes;
                bytes = r.body.size();
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Joining the requests here means that joining scraper also waits for them, and they use
        // variables of this function by reference.
        for (auto& t : running) t.join();
    });
    auto tick = m.loop.createTimer();
    nanoseconds last = m.loop.now();
    tick->setInterval(1);
    tick->setOnTimer([&] {
        const nanoseconds now = m.loop.now();
        // Ticks at 10, 11 and 19 ms give gaps of 1 and 8 ms, so 8 is kept. Whatever holds the loop
        // shows up here, the list loads below included.
        out.longestGap = std::max(out.longestGap, now - last);
        last = now;
    });
    int loads = 0;
    auto load = m.loop.createTimer();
    load->setInterval(1000);
    load->setOnTimer([&] {
        const auto start = Clock::now();
        // Odd loads bring the renamed list and even ones the original, so each load after the
        // first in a run differs from the one before in half the sites.
        exposition.listLoaded(++loads % 2 ? renamed : list);
        out.longestLoad = std::max(out.longestLoad,
                                   std::chrono::duration_cast<nanoseconds>(Clock::now() - start));
    });
    tick->setEnabled(true);
    load->setEnabled(withLoads);
    // Runs the loop on this thread, so the monitor, the ticks and the loads take turns on it while
    // the scrapes come from other threads.
    m.loop.runFor(std::chrono::seconds(seconds));
    // Must be set before the join, or the scraper would go on starting requests and the join would
    // not return.
    over = true;
    scraper.join();
    m.cycle.events().unsubscribe(counting);
    out.samples = counting.n;
    out.scrapes = scrapes;
    out.bytes = bytes;
    return out;
}

// Compares four runs over one monitor that keeps going between them. Returns 1 if echoes cannot be
// sent or the server does not start, with the reason on stderr; a missed target still returns 0.
int stall(int hosts, int lanes, int seconds) {
    Monitor m(hosts, lanes);
    if (m.service.method() == EchoMethod::None) {
        std::fprintf(stderr, "%s\n", m.service.unavailableReason().c_str());
        return 1;
    }
    MetricsExposition exposition(buildVersion());
    // Loaded from the same grid that the cycle probes, so the site keys match those runFor builds
    // for its own lists.
    exposition.listLoaded(sitesOf(m.grid));
    m.cycle.events().subscribe(exposition);
    MetricsServerStart started = startMetricsServer("127.0.0.1:0", exposition);
    if (!started.server) {
        std::fprintf(stderr, "%s\n", started.error.c_str());
        return 1;
    }
    const int port = started.server->port();
    m.cycle.resume();
    m.loop.runFor(std::chrono::seconds(3));  // the first visits are under way

    // Scrapes on and off first without list loads, then with them, so that each scraped run has
    // its own quiet run to be compared with.
    const Stall busy = runFor(m, exposition, port, seconds, true, false);
    const Stall quiet = runFor(m, exposition, port, seconds, false, false);
    const Stall loading = runFor(m, exposition, port, seconds, true, true);
    const Stall loadingQuiet = runFor(m, exposition, port, seconds, false, true);
    m.cycle.shutdown();
    // The floor of 0.001 ms under the quiet gap keeps the ratio from dividing by zero. The 16 ms
    // target applies to the scraped run without list loads.
    std::printf(
        "scraped 10 times a second (%d scrapes of %.1f MB, %ld echoes): longest gap between 1 ms "
        "ticks %.2f ms; "
        "without scrapes (%ld echoes): %.2f ms; ratio %.2f (target <= 16 ms: %s)\n",
        busy.scrapes, busy.bytes / 1e6, busy.samples, ms(busy.longestGap), quiet.samples,
        ms(quiet.longestGap), ms(busy.longestGap) / std::max(ms(quiet.longestGap), 1e-3),
        ms(busy.longestGap) <= 16.0 ? "met" : "MISSED");
    std::printf(
        "with a list load every second (half the sites renamed): scraped %d times, longest gap "
        "%.2f ms, longest "
        "load %.2f ms; without scrapes: longest gap %.2f ms, longest load %.2f ms\n",
        loading.scrapes, ms(loading.longestGap), ms(loading.longestLoad),
        ms(loadingQuiet.longestGap), ms(loadingQuiet.longestLoad));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "scrape" && argc == 4) return scrape(std::stoi(argv[2]), std::stoi(argv[3]));
    if (mode == "memory" && argc == 4) return memory(std::stoi(argv[2]), std::stoi(argv[3]));
    if (mode == "big" && argc == 3) return big(std::stoi(argv[2]));
    if (mode == "trickle" && argc == 4) return trickle(std::stoi(argv[2]), std::stoi(argv[3]));
    if (mode == "stall" && argc == 5)
        return stall(std::stoi(argv[2]), std::stoi(argv[3]), std::stoi(argv[4]));
    std::fprintf(stderr,
                 "usage: metrics_bench scrape <sites> <runs> | memory <sites> <scrapes> | big <sites> |\n"
                 "       trickle <sites> <tries> | stall <hosts> <lanes> <seconds>\n");
    return 2;
}
