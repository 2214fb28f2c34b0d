// Background usual paths of many sites on simulated time, through the real tracer (with its
// per-router limit) and a scripted network of branch routers, at the default share of the
// default echo rate. Prints, for a full round: the simulated time it took, the probes sent
// and their share of EchoesPerSecond, beside a baseline that traces every site from its
// first hop (one trace per site, no work shared) at the same share.
// Usage: usual_paths_bench [sites] [sites per branch]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "net/EchoPathTracer.h"
#include "paths/SharePace.h"
#include "paths/UsualPathScheduler.h"
#include "platform/Inet.h"
#include "tests/support/ScriptedPath.h"
#include "tests/support/SimEventLoop.h"

using namespace quorlan;

namespace {

constexpr int EchoesPerSecond = 1000;

// Seconds are simulated time, cpuSeconds real processor time. In both runs learned counts the
// paths that came back, so the two rows can be compared.
struct Round {
    double seconds = 0;
    std::size_t probes = 0;
    std::size_t learned = 0;
    double cpuSeconds = 0;
};

// Site n (0-based) behind branch router n / perBranch: 10.<100 + b / 200>.<b % 200>.<n % perBranch + 1>.
std::string siteAddress(int n, int perBranch) {
    // With 200 sites to a branch, site 40250 has b = 201 and is the 51st of its branch, so the
    // octets after the 10 are 101, 1 and 51. routersTo computes b back from the middle two, so
    // both must change together.
    const int b = n / perBranch;
    return "10." + std::to_string(100 + b / 200) + "." + std::to_string(b % 200) + "." + std::to_string(n % perBranch + 1);
}

std::vector<std::string> routersTo(const IpAddress& target) {
    const std::string t = toString(target);
    const auto first = t.find('.'), second = t.find('.', first + 1), third = t.find('.', second + 1);
    // Undoes siteAddress: octets 101 and 1 give (101 - 100) * 200 + 1 = 201. Sites of one branch
    // get the same two routers, and the first router is common to all sites.
    const int b = (std::stoi(t.substr(first + 1, second - first - 1)) - 100) * 200 +
                  std::stoi(t.substr(second + 1, third - second - 1));
    return {"10.99.0.1", "10.98." + std::to_string(b / 200) + "." + std::to_string(b % 200 + 1)};
}

double cpuNow() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

template <typename Busy>
double runUntilIdle(test::SimEventLoop& loop, Busy busy) {
    const auto start = loop.now();
    // Idle is tested before each step, so the time returned is a whole number of steps. The cap of
    // 86,400 steps ends a round that never goes idle.
    for (int i = 0; i < 24 * 3600 && busy(); ++i) loop.advance(1000);
    return std::chrono::duration<double>(loop.now() - start).count();
}

Round shared(int sites, int perBranch) {
    test::SimEventLoop loop;
    test::ScriptedTree tree{loop, routersTo};
    EchoPathTracer tracer{EchoPathTracer::Deps{loop, tree, nullptr, [] { return 2000u; }, nullptr}};
    Round r;
    UsualPathScheduler scheduler{UsualPathSchedulerDeps{
        loop, tracer, [] { return PathSettings{}; }, [] { return EchoesPerSecond; }, nullptr,
        [](const SiteKey& s) -> std::optional<IpAddress> { return IpAddress::v4(InetAddr(s.address)); },
        [] { return WallTime{}; }, [&r](const SiteKey&, const UsualPath&) { ++r.learned; }}};
    std::vector<SiteKey> keys;
    for (int n = 0; n < sites; ++n) keys.push_back({siteAddress(n, perBranch), "Site " + std::to_string(n)});
    scheduler.keepOnly(keys);
    // Measured from here so that building the names and the site list is left out of the processor
    // time.
    const double cpu = cpuNow();
    // Simulated time is not advanced in this loop, so all sites come Up at the same instant and
    // the whole load is there from the start.
    for (const SiteKey& k : keys) {
        StateChange up;
        up.site = k;
        up.newStatus = SiteStatus::Up;
        scheduler.onStateChange(up);
    }
    r.seconds = runUntilIdle(loop, [&] { return !scheduler.idle(); });
    r.cpuSeconds = cpuNow() - cpu;
    r.probes = tree.sent().size();
    return r;
}

// Every site from its first hop, 8 at once, at the same share: no work shared.
Round everySiteFromTheStart(int sites, int perBranch) {
    test::SimEventLoop loop;
    test::ScriptedTree tree{loop, routersTo};
    EchoPathTracer tracer{EchoPathTracer::Deps{loop, tree, nullptr, [] { return 2000u; }, nullptr}};
    // A share of 5 percent would allow 1000 * 5 / 100.0 = 50 echoes a second; the floating divisor
    // keeps fractions.
    SharePace pace{SharePace::Deps{loop, [] { return EchoesPerSecond * PathSettings{}.sharePercent / 100.0; }, nullptr}};
    Round r;
    std::deque<int> waiting;
    for (int n = 0; n < sites; ++n) waiting.push_back(n);
    // A list, because each callback keeps an iterator to its own entry, which must stay valid
    // while other entries come and go.
    std::list<std::unique_ptr<TraceRun>> running;
    std::function<void()> startMore = [&] {
        while (!waiting.empty() && running.size() < UsualPathScheduler::MaxRunning) {
            const int n = waiting.front();
            waiting.pop_front();
            // The empty entry goes in first: it takes one of the MaxRunning places and gives the
            // callback an iterator to capture before the run exists.
            running.push_back(nullptr);
            auto slot = std::prev(running.end());
            *slot = tracer.traceWithin(IpAddress::v4(InetAddr(siteAddress(n, perBranch))), {pace.pace(), {}},
                                       [&, slot](const PathTrace&) {
                                           ++r.learned;
                                           // This callback belongs to the run in the slot, so the
                                           // run must outlive the call. A posted task takes
                                           // ownership and drops it later; shared_ptr keeps that
                                           // lambda copyable.
                                           std::shared_ptr<TraceRun> done(std::move(*slot));
                                           loop.post([done] {});
                                           // Erased before startMore, which goes by running.size()
                                           // and would otherwise not see the freed place.
                                           running.erase(slot);
                                           startMore();
                                       });
        }
    };
    const double cpu = cpuNow();
    startMore();
    r.seconds = runUntilIdle(loop, [&] { return !running.empty() || !waiting.empty(); });
    r.cpuSeconds = cpuNow() - cpu;
    r.probes = tree.sent().size();
    return r;
}

void print(const char* name, const Round& r) {
    // 6000 probes in 120 s are 100 * 6000 / (1000 * 120) = 5 %. A round shorter than a second
    // counts as one second, so the divisor is not zero.
    const double share = 100.0 * static_cast<double>(r.probes) / (EchoesPerSecond * std::max(r.seconds, 1.0));
    std::printf("%-28s round %8.0f s  probes %7zu  share %5.2f %% of EchoesPerSecond  paths %6zu  cpu %6.2f s\n",
                name, r.seconds, r.probes, share, r.learned, r.cpuSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    const int sites = argc > 1 ? std::atoi(argv[1]) : 10'000;
    const int perBranch = argc > 2 ? std::atoi(argv[2]) : 200;
    // The branch count is rounded up: 10,001 sites at 200 each give 10,200 / 200 = 51.
    std::printf("%d sites, %d behind each of %d branch routers, EchoesPerSecond %d, [Paths] Share=%d\n", sites,
                perBranch, (sites + perBranch - 1) / perBranch, EchoesPerSecond, PathSettings{}.sharePercent);
    const Round base = everySiteFromTheStart(sites, perBranch);
    const Round ours = shared(sites, perBranch);
    print("baseline (no work shared)", base);
    print("usual paths (work shared)", ours);
    std::printf("ratio to baseline: round time %.2f, probes %.2f\n", ours.seconds / std::max(base.seconds, 1.0),
                static_cast<double>(ours.probes) / static_cast<double>(std::max<std::size_t>(base.probes, 1)));
    // The exit code judges the shared run alone: it succeeds when the number of learned paths
    // equals the number of sites.
    return ours.learned == static_cast<std::size_t>(sites) ? 0 : 1;
}
