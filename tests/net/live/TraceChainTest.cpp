/*
 * Runs path traces through real routers and checks what a user would read of them. For each test
 * the fixture builds a chain of network namespaces; a child enters the mon namespace, sets up one
 * loop, echo service, pacer and tracer, and sends back a report of strings, which the test then
 * compares. A router's rule is laid before the child starts and flushed once it has ended. Round
 * trips differ on every run, so they are cut from the lines before the comparison. The whole suite
 * runs once for each pairing of socket kind and address family.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "monitor/EchoPacer.h"
#include "net/CaresResolver.h"
#include "net/EchoPathTracer.h"
#include "net/PathTraceText.h"
#include "tests/net/live/ChildNetns.h"
#include "tests/support/NamespaceChain.h"

namespace quorlan::nettest {
namespace {

using test::NamespaceChain;

// Milliseconds the tracer is given to wait for an answer. It must stay short enough for a trace
// that ends in three silent hops to finish within the 20 seconds trace() allows.
constexpr std::uint32_t HopTimeoutMs = 1000;

// One combination the suite runs as. `nobody` decides whether the child gives up root, and
// `method` is the socket kind that has to come of it, so a run on the other kind fails instead of
// passing unnoticed.
struct Who {
    const char* name;
    bool nobody;
    EchoMethod method;
    bool v6;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// bytes.
void PrintTo(const Who& who, std::ostream* os) {
    *os << who.name;
}

// What the routers do in one case; each case starts from a chain that forwards everything.
struct RouterRule {
    int router = 0;  // 0: nothing changes
    // Both strings go to addRule as they stand: the point at which the router looks at a packet,
    // and what it then does with it.
    std::string hook;
    std::string rule;
};

// Bars go between lines only, so two lines "a" and "b" give "a|b" and an empty list gives an empty
// string.
std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += (all.empty() ? "" : "|") + line;
    return all;
}

// Runs traces in the chain's mon namespace as `who`, on one echo service and pacer as the
// program has them; `plainEchoesTo`, when set, gets 20 ordinary echoes while the first
// trace runs, as the monitor's would.
class TraceInChain : public ::testing::TestWithParam<Who> {
  protected:
    void SetUp() override {
        // Three routers make the target hop 4. An empty result means the chain stands; only the
        // want of root skips the test, and any other reason fails it. Either way GoogleTest leaves
        // out the test body.
        const std::string why = chain.create(3);
        if (why == "a chain of network namespaces needs root") GTEST_SKIP() << why;
        ASSERT_EQ(why, "");
    }

    bool v6() const { return GetParam().v6; }
    std::string routerAddress(int k) const {
        return v6() ? NamespaceChain::routerAddress6(k) : NamespaceChain::routerAddress(k);
    }
    std::string target() const { return v6() ? chain.target6() : chain.target(); }

    // `named`: hops named by c-ares, from the namespace's own hosts file.
    ChildRun trace(int traces, const std::string& plainEchoesTo = "", bool named = false) {
        const Who who = GetParam();
        const std::string target = this->target();
        // The test sees nothing of what happens in the child but the report, so numbers travel as
        // text, and a setup that went wrong is thrown rather than written into a verdict.
        return inNamedNetns(chain.mon(), [&] {
            // Has to come before the service is made, since the user's rights and this setting
            // decide which socket the kernel grants. "1 0" is an empty range of groups, which
            // admits no one, and the IPv4 setting governs IPv6 ping sockets too.
            if (who.nobody) {
                becomeNobody();
            } else {
                // Ping sockets refused, so that root takes the raw socket.
                std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "1 0\n";
            }
            PollEventLoop loop;
            IcmpEchoService service(loop);
            // Without this check a service that fell back to the other kind of socket would test
            // that kind twice and the wanted one not at all.
            if (service.methodFor(who.v6 ? IpAddress::Family::V6 : IpAddress::Family::V4) !=
                who.method)
                throw std::runtime_error("expected another socket kind; " +
                                         service.unavailableReason());
            EchoPacer pacer(loop, EchoPacer::DefaultRate);
            // Declared before the tracer, which gets a pointer to it, so that it outlives the
            // tracer. Left empty it becomes a null pointer, and the hops keep their bare
            // addresses.
            std::optional<CaresResolver> names;
            if (named) names.emplace(loop);
            EchoPathTracer tracer(
                {loop, service,
                 [&](std::function<bool()> send) { pacer.requestKept(std::move(send)); },
                 [] { return HopTimeoutMs; }, names ? &*names : nullptr});
            Report report;
            int plainReplies = 0;
            // Owns the ordinary exchanges while the loop runs. It stands outside the loop over
            // traces, like the counter their callbacks add to, because an echo may be answered
            // after the first trace has ended.
            std::vector<std::unique_ptr<EchoExchange>> plain;
            for (int i = 0; i < traces; ++i) {
                // Declared ahead of `run`, so that the callback, which writes here by reference,
                // has a live target for as long as the trace's handle exists.
                std::optional<PathTrace> result;
                auto run =
                    tracer.trace(ip(target.c_str()), [&](const PathTrace& t) { result = t; });
                if (i == 0 && !plainEchoesTo.empty()) {
                    // Only asks for the turns; each echo goes out when the pacer calls back, in
                    // between the probes of the trace that shares the pacer.
                    for (int e = 0; e < 20; ++e)
                        pacer.request([&] {
                            plain.push_back(service.send(ip(plainEchoesTo.c_str()), echoPayload(),
                                                         2000, [&](const EchoResult& r) {
                                                             if (r.outcome == EchoOutcome::Reply)
                                                                 ++plainReplies;
                                                         }));
                        });
                }
                // The wait ends with the result or after 20 seconds, whichever comes first, so the
                // result is checked before it is read.
                loop.runUntil([&] { return result.has_value(); }, std::chrono::seconds(20));
                if (!result) throw std::runtime_error("the trace gave no result");
                std::vector<std::string> lines;
                for (const auto& hop : result->hops) lines.push_back(traceHopLine(hop));
                // The index is part of each key: the second trace's verdict is "verdict1".
                const std::string n = std::to_string(i);
                report["verdict" + n] = result->verdict;
                report["lines" + n] = joined(lines);
                report["last" + n] = std::to_string(result->lastAnsweringHop);
            }
            // Ordinary echoes may still be on their way when the last trace ends; these 50 ms let
            // their replies be counted.
            loop.runFor(std::chrono::milliseconds(50));
            report["plainReplies"] = std::to_string(plainReplies);
            return report;
        });
    }

    NamespaceChain chain;
};

// The answers' round trips vary; the lines are compared with them taken out.
std::string withoutTimes(std::string lines) {
    // Copies the text up to each time and writes "  t" for the time itself: "r  0.31 ms  0.28 ms"
    // becomes "r  t  t". What follows the last time, such as "  host unreachable", is kept.
    std::string out;
    std::size_t i = 0;
    while (i < lines.size()) {
        const auto ms = lines.find(" ms", i);
        if (ms == std::string::npos) break;
        // Columns are parted by two blanks, so the last such pair before " ms" is where the time's
        // column begins.
        auto start = lines.rfind("  ", ms);
        out += lines.substr(i, start - i) + "  t";
        i = ms + 3;
    }
    return out + lines.substr(i);
}

// Every round trip of the lines, in milliseconds.
std::vector<double> roundTrips(const std::string& lines) {
    std::vector<double> ms;
    // The number starts after the two blanks before it, and stod stops reading at the blank in
    // front of "ms", so the text behind it does no harm.
    for (auto at = lines.find(" ms"); at != std::string::npos; at = lines.find(" ms", at + 1))
        ms.push_back(std::stod(lines.substr(lines.rfind("  ", at) + 2, at)));
    return ms;
}

TEST_P(TraceInChain, VerdictsAlongTheChain) {
    struct Case {
        std::string name;
        RouterRule setup;
        std::string verdict;
        std::string lines;
    };
    // The line of a hop that answered, after withoutTimes: two round trips, where a silent hop
    // shows three stars. For hop 4, routerAddress(4) has to give the target's own address.
    const auto hop = [&](int k) {
        return " " + std::to_string(k) + "  " + routerAddress(k) + "  t  t";
    };
    const std::string target = this->target();
    // The families word the same refusal differently, host in IPv4 and address in IPv6, and the
    // expected verdicts below follow suit.
    const std::string rejectTarget =
        v6() ? "ip6 daddr " + target + " reject with icmpv6 type addr-unreachable"
             : "ip daddr " + target + " reject with icmp type host-unreachable";
    // A drop in prerouting catches probes whose TTL runs out at router 3 too, so that router is
    // silent itself and hops 3 to 5 are stars. A drop in forward comes after the TTL check: router
    // 3 still answers, and hops 4 to 6 are stars. Three silent hops in a row end the trace.
    const std::vector<Case> cases{
        {"all up",
         {},
         "reached " + target + " in 4 hops",
         hop(1) + "|" + hop(2) + "|" + hop(3) + "|" + hop(4)},
        {"router 3 drops everything it receives",
         {3, "prerouting", "drop"},
         "no answer beyond hop 2 (" + routerAddress(2) + ")",
         hop(1) + "|" + hop(2) + "| 3  *  *  *| 4  *  *  *| 5  *  *  *"},
        {"router 3 stops forwarding",
         {3, "forward", "drop"},
         "no answer beyond hop 3 (" + routerAddress(3) + ")",
         hop(1) + "|" + hop(2) + "|" + hop(3) + "| 4  *  *  *| 5  *  *  *| 6  *  *  *"},
        {"router 2 answers the target unreachable",
         {2, "prerouting", rejectTarget},
         "hop 2 (" + routerAddress(2) + ") says " + (v6() ? "address" : "host") + " unreachable",
         hop(1) + "|" + hop(2) + "  " + (v6() ? "address" : "host") + " unreachable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setup.router) {
            ASSERT_TRUE(
                NamespaceChain::addRule(chain.router(c.setup.router), c.setup.hook, c.setup.rule));
        }
        // Ordinary echoes to router 1 share the socket with the trace and its errors.
        const auto child = trace(1, routerAddress(1));
        // The cases share one chain, so this rule has to go before the next case lays its own.
        if (c.setup.router) NamespaceChain::flush(chain.router(c.setup.router));
        ASSERT_CHILD_RAN(child);
        EXPECT_EQ(child.report.at("verdict0"), c.verdict);
        EXPECT_EQ(withoutTimes(child.report.at("lines0")), c.lines) << child.report.at("lines0");
        // Each answer, time exceeded and unreachable too, has its round trip.
        for (const double ms : roundTrips(child.report.at("lines0")))
            EXPECT_GT(ms, 0.0) << child.report.at("lines0");
        EXPECT_EQ(child.report.at("plainReplies"), "20") << "an echo failed beside the trace";
    }
}

TEST_P(TraceInChain, HopsAreNamedByReverseLookups) {
    // Names from the namespace's hosts file; every other lookup goes to its own loopback,
    // where nothing answers, and gives no name.
    ASSERT_TRUE(
        chain.writeMonFile("hosts", "10.77.2.2 r2.chain.test\nfd00:77:2::2 r2.chain.test\n"));
    ASSERT_TRUE(chain.writeMonFile("resolv.conf", "nameserver 127.0.0.1\n"));
    // No ordinary echoes this time; the last argument gives the tracer its resolver.
    const auto child = trace(1, "", true);
    ASSERT_CHILD_RAN(child);
    EXPECT_EQ(child.report.at("verdict0"), "reached " + target() + " in 4 hops");
    const std::string lines = withoutTimes(child.report.at("lines0"));
    // Only router 2 stands in the hosts file, so it alone shows a name, with its address in
    // brackets. The lookups without an answer leave the other lines as they are and don't spoil
    // the verdict.
    EXPECT_EQ(lines, " 1  " + routerAddress(1) + "  t  t| 2  r2.chain.test (" + routerAddress(2) +
                         ")  t  t| 3  " + routerAddress(3) + "  t  t| 4  " + target() + "  t  t");
}

TEST_P(TraceInChain, TracesInARowThroughARateLimitedRouterEachHearFromIt) {
    // Each family has its own key. The value is the least time, in milliseconds, between ICMP
    // errors to one peer.
    const char* limit = v6() ? "net.ipv6.icmp.ratelimit=1000" : "net.ipv4.icmp_ratelimit=1000";
    ASSERT_EQ(NamespaceChain::runIn(chain.router(1), {"sysctl", "-q", "-w", limit}), 0);
    // All four traces run in one child on one tracer, so together they draw on what the router
    // grants this peer.
    const auto child = trace(4);
    ASSERT_CHILD_RAN(child);
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(child.report.at("verdict" + n), "reached " + target() + " in 4 hops")
            << child.report.at("lines" + n);
        // The router's burst of six would be spent by the third trace; its probes wait
        // for the router's turn instead, one a second after the first two.
        const std::string lines = withoutTimes(child.report.at("lines" + n));
        // Only hop 1 is under the limit, so only the text before the first bar is looked at; the
        // hop must show neither a star nor a note that it was rate-limited.
        const std::string first = lines.substr(0, lines.find('|'));
        EXPECT_EQ(first.find('*'), std::string::npos) << lines;
        EXPECT_EQ(first.find("rate-limited"), std::string::npos) << lines;
    }
}

// The names become part of the test names, where GoogleTest takes letters, digits and underscores
// only.
INSTANTIATE_TEST_SUITE_P(
    BothSocketsBothFamilies, TraceInChain,
    ::testing::Values(Who{"NobodyOnDatagramSocket", true, EchoMethod::DatagramSocket, false},
                      Who{"RootOnRawSocket", false, EchoMethod::RawSocket, false},
                      Who{"NobodyOnDatagramSocketIpv6", true, EchoMethod::DatagramSocket, true},
                      Who{"RootOnRawSocketIpv6", false, EchoMethod::RawSocket, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorlan::nettest
