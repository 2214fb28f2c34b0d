/*
 * Runs the c-ares resolver, and then the whole monitor on top of it, against a DNS server in a
 * network namespace of the test's own. Each test starts the server with a few records, runs its
 * body inside that namespace through inNamedNetns, and gets the findings back as a Report of
 * strings, which it checks afterwards outside. The bodies change or stop the server on the way, so
 * their steps depend on the order they stand in. Where the namespace cannot be had, a Skip or a
 * skipped run becomes a skipped test.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "monitor/MonitorCycle.h"
#include "monitor/SiteAddressBook.h"
#include "net/CaresResolver.h"
#include "net/IcmpEchoService.h"
#include "platform/PollEventLoop.h"
#include "tests/net/live/ChildNetns.h"
#include "tests/net/live/DnsNamespace.h"
#include "tests/support/FakeWindow.h"

namespace quorlan::nettest {
namespace {

using namespace std::chrono_literals;

// The process id keeps test programs that run side by side apart. The tests of one process share
// the name, so each DnsNamespace has to be gone before the next is made.
std::string namespaceName() { return "qlres" + std::to_string(::getpid()); }

// Separated by single spaces, in the order given; an empty list gives an empty string.
std::string joined(const std::vector<IpAddress>& addresses) {
    std::string out;
    for (const auto& a : addresses) out += (out.empty() ? "" : " ") + toString(a);
    return out;
}

// What a lookup on the real resolver gave, as one line.
std::string lookedUp(PollEventLoop& loop, CaresResolver& resolver, const std::string& name, AddressFamily family) {
    std::optional<Resolution> got;
    // The callback writes to got by reference. The request is declared after it and so is
    // destroyed first.
    auto request = resolver.resolve(name, family, [&](const Resolution& r) { got = r; });
    // On a timeout got stays empty and the line reads "no answer", which is distinct from a
    // failure the resolver itself reported.
    loop.runUntil([&] { return got.has_value(); }, 10s);
    if (!got) return "no answer";
    switch (got->status) {
        case Resolution::Status::Found: return joined(got->addresses) + " ttl " + std::to_string(got->ttl.count());
        case Resolution::Status::NotFound: return "not found: " + got->reason;
        case Resolution::Status::Failed: break;
    }
    return "failed: " + got->reason;
}

// The system's own getaddrinfo order (the test may block), as one line.
std::string systemOrder(const std::string& name) {
    // A zeroed family asks for IPv4 and IPv6 alike. Naming one socket type keeps getaddrinfo from
    // listing each address once per type.
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return "none";
    std::string out;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        // The address sits at a different place in the two socket address structures, so the
        // family has to pick the cast.
        const void* bytes = a->ai_family == AF_INET
                                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        ::inet_ntop(a->ai_family, bytes, text, sizeof text);
        out += (out.empty() ? "" : " ") + std::string(text);
    }
    ::freeaddrinfo(found);
    return out;
}

// c-ares against the namespace's dnsmasq: both families of a name, NXDOMAIN, PTR, a
// changed resolv.conf, and a stopped server.
TEST(ResolverNamespace, CaresAnswersFromTheNamespacesServer) {
    try {
        DnsNamespace dns(namespaceName());
        // One name has both families, one has IPv4 only, and the last is there for the reverse
        // lookup. The name nx.ln.test is left out on purpose, to get NXDOMAIN.
        dns.serve("127.0.5.3 both.ln.test\n::1 both.ln.test\n127.0.5.1 gw.ln.test\n10.77.5.1 far.ln.test\n");
        // No assertion is made inside the body; it only fills the Report, and the expectations
        // follow once it is back.
        const ChildRun run = inNamedNetns(dns.name(), [&dns] {
            PollEventLoop loop;
            CaresResolver resolver(loop);
            Report r;
            r["any"] = lookedUp(loop, resolver, "both.ln.test", AddressFamily::Any);
            // Taken in the same namespace and from the same server, so that the two orders can be
            // compared.
            r["system order"] = systemOrder("both.ln.test");
            r["v4"] = lookedUp(loop, resolver, "both.ln.test", AddressFamily::IPv4);
            r["v6"] = lookedUp(loop, resolver, "both.ln.test", AddressFamily::IPv6);
            r["v6 of a v4-only name"] = lookedUp(loop, resolver, "gw.ln.test", AddressFamily::IPv6);
            r["nxdomain"] = lookedUp(loop, resolver, "nx.ln.test", AddressFamily::Any);
            const auto nameOf = [&](std::uint32_t address) {
                std::optional<std::string> ptr;
                // As in lookedUp, the request is held while the loop turns. The wait of 5 s
                // exceeds the lookup's own 2 s, so a lookup that gives up can still report.
                auto request = resolver.nameOf(IpAddress::v4(address), 2s, [&](const std::string& n) { ptr = n; });
                loop.runUntil([&] { return ptr.has_value(); }, 5s);
                return ptr.value_or("no answer");
            };
            // The number holds the address in network order as a little-endian machine reads it,
            // lowest byte first: 0a, 4d, 05, 01 is 10, 77, 5, 1.
            r["ptr"] = nameOf(0x01054d0a);           // 10.77.5.1
            r["loopback ptr"] = nameOf(0x0105007f);  // 127.0.5.1: the server knows it, but is not asked
            // A new server line: the next lookup after a second makes a new channel.
            std::ofstream("/etc/resolv.conf", std::ios::trunc) << "# moved\nnameserver 127.0.0.1\n";
            // The temporary stream has closed the file by the end of its statement, so the new
            // text is complete before this wait starts.
            loop.runFor(1100ms);
            r["after resolv.conf changed"] = lookedUp(loop, resolver, "gw.ln.test", AddressFamily::Any);
            // Read before the server is stopped, so that only the changed resolv.conf can account
            // for a second channel.
            r["channels"] = std::to_string(resolver.channelsMade());
            dns.stopServer();
            const auto before = loop.now();
            r["server stopped"] = lookedUp(loop, resolver, "gw.ln.test", AddressFamily::Any);
            // Tighter than the 10 s that lookedUp would wait, so the resolver has to give up by
            // itself.
            r["failed within 5 s"] = loop.now() - before < 5s ? "yes" : "no";
            return r;
        });
        // A skipped run has no findings to check, so this comes before the Report is read.
        if (run.kind == ChildRun::Kind::Skipped) GTEST_SKIP() << run.why;
        ASSERT_EQ(run.kind, ChildRun::Kind::Done) << run.why;
        const Report& r = run.report;
        // Any keeps getaddrinfo's order.
        EXPECT_EQ(r.at("any"), r.at("system order") + " ttl 5");
        EXPECT_EQ(r.at("v4"), "127.0.5.3 ttl 5");
        EXPECT_EQ(r.at("v6"), "::1 ttl 5");
        // Only the start is compared, since rfind from position 0 gives 0 just when the text
        // begins so. The reason that follows is free to vary.
        EXPECT_EQ(r.at("v6 of a v4-only name").rfind("not found: ", 0), 0u) << r.at("v6 of a v4-only name");
        EXPECT_EQ(r.at("nxdomain"), "not found: name not found");
        EXPECT_EQ(r.at("ptr"), "far.ln.test");
        // An empty name is an answer: the callback did run. Had it not, this would read "no
        // answer".
        EXPECT_EQ(r.at("loopback ptr"), "");
        EXPECT_EQ(r.at("after resolv.conf changed"), "127.0.5.1 ttl 5");
        // One channel for all the lookups before the change, and one for those after it.
        EXPECT_EQ(r.at("channels"), "2");
        EXPECT_EQ(r.at("server stopped").rfind("failed: ", 0), 0u) << r.at("server stopped");
        EXPECT_EQ(r.at("failed within 5 s"), "yes");
    } catch (const Skip& s) {
        GTEST_SKIP() << s.reason;
    }
}

// Keeps copies of the samples and address changes in the order they arrive, for the test to look
// back on.
struct Recorder : MonitorEventListener {
    std::vector<ProbeSample> samples;
    std::vector<AddressChange> changes;
    void onSample(const ProbeSample& s) override { samples.push_back(s); }
    void onAddressChange(const AddressChange& c) override { changes.push_back(c); }
    // Searches from the newest sample backwards. The pointer leads into the vector, so it holds
    // only until the next sample arrives or the samples are cleared; use it before the loop turns
    // again.
    const ProbeSample* last(const std::string& address) const {
        for (auto it = samples.rbegin(); it != samples.rend(); ++it)
            if (it->site.address == address) return &*it;
        return nullptr;
    }
};

// The monitor on real sockets and the real resolver: a 5 s record that the test changes
// is followed within the TTL and a visit; NXDOMAIN makes its site DOWN; a stopped server
// leaves the named site Up on its stale address.
TEST(ResolverNamespace, TheMonitorFollowsANameAndOutlivesItsServer) {
    try {
        DnsNamespace dns(namespaceName());
        dns.serve("127.0.5.1 gw.ln.test\n");
        const ChildRun run = inNamedNetns(dns.name(), [&dns] {
            openPingGroupRange();
            PollEventLoop loop;
            IcmpEchoService service(loop);
            CaresResolver resolver(loop);
            ProgramState state;
            state.settings = {1, 1, 0, 1, 3};  // 1 s timeout, 1 packet, no packet delay, 1 s between visits, 3 lanes
            SiteGrid grid;
            const std::vector<std::pair<std::string, std::string>> sites = {
                {"gw.ln.test", "Gateway"}, {"nx.ln.test", "Missing"}, {"127.0.5.9", "Plain"}};
            // Row 0 is the fixed heading, so site i stands in row i + 1 and the three sites fill
            // rows 1 to 3.
            grid.setRowCount(static_cast<int>(sites.size()) + 1);
            grid.setFixedRows(1);
            for (int i = 0; i < static_cast<int>(sites.size()); ++i) {
                grid.setCell(SiteGrid::Address, i + 1, sites[i].first);
                grid.setCell(SiteGrid::Location, i + 1, sites[i].second);
            }
            WindowTimers timers(loop);
            // The intervals are set by hand to match the settings above: no delay between packets
            // and 1000 ms between visits.
            timers.packetTimer->setInterval(0);
            timers.siteTimer->setInterval(1000);
            test::FakeStatusPanels panels;
            test::FakeLogLines log;
            test::FakeWindowShell window;
            MonitorEventStream events;
            // The family is asked for through a function, so the book reads the settings as they
            // are at that moment.
            SiteAddressBook book(resolver, loop, [&state] { return state.settings.addressFamily; });
            book.setEvents(&events);
            EchoProbe probe(service, state);
            probe.useAddressBook(&book);
            Recorder seen;
            events.subscribe(seen);
            // Declared after all that it refers to, and so destroyed before any of it.
            MonitorCycle cycle(MonitorDeps{state, grid, timers, panels, log, window, probe, loop, &events, &book});
            Report r;
            const auto status = [&](int row) { return grid.cell(SiteGrid::Status, row); };

            cycle.resume();
            // A status cell is empty until its site has been judged, so this waits for a first
            // verdict on all three.
            loop.runUntil([&] { return !status(1).empty() && !status(2).empty() && !status(3).empty(); }, 10s);
            r["first"] = status(1) + " " + status(2) + " " + status(3);
            r["first sent to"] = seen.last("gw.ln.test") ? toString(seen.last("gw.ln.test")->sentTo) : "none";
            r["nxdomain evidence"] = seen.last("nx.ln.test") ? seen.last("nx.ln.test")->detail : "none";

            // Serves the same name with a new address. The monitor is not told; it has to find out
            // when it looks the name up again.
            dns.serve("127.0.5.2 gw.ln.test\n");
            const auto changedAt = loop.now();
            // Waits longer than the 8 s allowed below, so a late change is still recorded and
            // shows up as late rather than missing.
            loop.runUntil([&] { return !seen.changes.empty(); }, 15s);
            const auto followedAfter = loop.now() - changedAt;
            r["changes"] = std::to_string(seen.changes.size());
            if (!seen.changes.empty())
                r["change"] = seen.changes[0].site.location + " " + toString(seen.changes[0].oldAddress) + " -> " +
                              toString(seen.changes[0].newAddress);
            // The TTL (5 s) and one visit (1 s between visits, 1 s timeout at most), with a margin.
            r["followed in time"] = followedAfter <= 5s + 2s + 1s ? "yes" : "no";
            // With 1 s between visits this leaves time for another echo, so the last sample is one
            // sent after the change.
            loop.runFor(2s);
            r["then sent to"] = toString(seen.last("gw.ln.test")->sentTo);

            dns.stopServer();
            // Drops the samples from before the stop; whatever last() finds afterwards was sent
            // without a server.
            seen.samples.clear();
            // A record fetched just before the stop runs out 5 s later, which leaves about 9 s for
            // lookups to fail and visits to go on.
            loop.runFor(14s);  // past two TTLs: at least one failed lookup
            r["after stop"] = status(1) + " " + status(3);
            const ProbeSample* after = seen.last("gw.ln.test");
            r["after stop sent to"] = after ? toString(after->sentTo) : "none";
            r["after stop note"] = after ? after->staleNote : "none";
            std::string tip = book.describe("gw.ln.test");
            std::replace(tip.begin(), tip.end(), '\n', '|');  // one report line
            r["after stop tooltip"] = tip;
            // Stops the cycle while the loop, the timers and the probe it works with still exist.
            cycle.shutdown();
            return r;
        });
        if (run.kind == ChildRun::Kind::Skipped) GTEST_SKIP() << run.why;
        ASSERT_EQ(run.kind, ChildRun::Kind::Done) << run.why;
        const Report& r = run.report;
        // In row order: the named gateway, the name that does not exist, and the plain address,
        // which needs no lookup.
        EXPECT_EQ(r.at("first"), "Up DOWN Up");
        EXPECT_EQ(r.at("first sent to"), "127.0.5.1");
        EXPECT_EQ(r.at("nxdomain evidence"), "name not found: nx.ln.test");
        // Exactly one: the first address found is not a change, and later lookups with the same
        // answer add none.
        EXPECT_EQ(r.at("changes"), "1");
        EXPECT_EQ(r.at("change"), "Gateway 127.0.5.1 -> 127.0.5.2");
        EXPECT_EQ(r.at("followed in time"), "yes");
        EXPECT_EQ(r.at("then sent to"), "127.0.5.2");
        EXPECT_EQ(r.at("after stop").substr(0, 2), "Up");
        // The address from before the stop stays in use, though its TTL has run out.
        EXPECT_EQ(r.at("after stop sent to"), "127.0.5.2");
        EXPECT_EQ(r.at("after stop note").rfind("stale address of gw.ln.test: ", 0), 0u) << r.at("after stop note");
        const std::string& tip = r.at("after stop tooltip");
        // The time of the change follows, and differs from run to run, so the comparison ends
        // before it.
        EXPECT_EQ(tip.rfind("Address changed from 127.0.5.1 to 127.0.5.2 at ", 0), 0u) << tip;
        // The bar stands for a line break, so this also checks that the text starts a line of its
        // own.
        EXPECT_NE(tip.find("|Address in use: 127.0.5.2 (stale: "), std::string::npos) << tip;
    } catch (const Skip& s) {
        GTEST_SKIP() << s.reason;
    }
}


// A name with an A and an AAAA record, visited by the monitor on real sockets under each
// address family: the echoes go to the family's address, and the site is Up each time.
TEST(ResolverNamespace, EachAddressFamilyPicksItsAddressOfAName) {
    try {
        DnsNamespace dns(namespaceName());
        dns.serve("127.0.5.3 both.ln.test\n::1 both.ln.test\n");
        // Captures nothing, since the records stay the same throughout and the server is left
        // alone.
        const ChildRun run = inNamedNetns(dns.name(), [] {
            openPingGroupRange();
            Report r;
            const std::string order = systemOrder("both.ln.test");
            r["getaddrinfo first"] = order.substr(0, order.find(' '));
            for (const auto& [label, family] : {std::pair{"any", AddressFamily::Any}, std::pair{"v4", AddressFamily::IPv4},
                                                std::pair{"v6", AddressFamily::IPv6}}) {
                // The loop, the resolver, the book and the grid are made anew for each family, so
                // no address or status of one round can pass for the next.
                PollEventLoop loop;
                IcmpEchoService service(loop);
                CaresResolver resolver(loop);
                ProgramState state;
                state.settings = {1, 1, 0, 1, 1};
                // Set before the cycle starts, so the first lookup already asks for this family.
                state.settings.addressFamily = family;
                SiteGrid grid;
                grid.setRowCount(2);
                grid.setFixedRows(1);
                grid.setCell(SiteGrid::Address, 1, "both.ln.test");
                grid.setCell(SiteGrid::Location, 1, "Both");
                WindowTimers timers(loop);
                timers.packetTimer->setInterval(0);
                timers.siteTimer->setInterval(1000);
                test::FakeStatusPanels panels;
                test::FakeLogLines log;
                test::FakeWindowShell window;
                MonitorEventStream events;
                SiteAddressBook book(resolver, loop, [&state] { return state.settings.addressFamily; });
                EchoProbe probe(service, state);
                probe.useAddressBook(&book);
                Recorder seen;
                events.subscribe(seen);
                MonitorCycle cycle(MonitorDeps{state, grid, timers, panels, log, window, probe, loop, &events, &book});
                cycle.resume();
                // One verdict is enough here. If none comes in 10 s the status stays empty and the
                // comparison outside fails.
                loop.runUntil([&] { return !grid.cell(SiteGrid::Status, 1).empty(); }, 10s);
                const ProbeSample* last = seen.last("both.ln.test");
                // The sample shows where the echo really went, which the status alone would not
                // tell.
                r[label] = grid.cell(SiteGrid::Status, 1) + " " + (last ? toString(last->sentTo) : "none");
                cycle.shutdown();
            }
            return r;
        });
        if (run.kind == ChildRun::Kind::Skipped) GTEST_SKIP() << run.why;
        ASSERT_EQ(run.kind, ChildRun::Kind::Done) << run.why;
        // Any takes the first in getaddrinfo's order.
        ASSERT_TRUE(run.report.count("getaddrinfo first"));
        // Which family comes first is up to the system, so the expected address is what
        // getaddrinfo gave in the same run, not a fixed one.
        EXPECT_EQ(run.report.at("any"), "Up " + run.report.at("getaddrinfo first"));
        EXPECT_EQ(run.report.at("v4"), "Up 127.0.5.3");
        EXPECT_EQ(run.report.at("v6"), "Up ::1");
    } catch (const Skip& s) {
        GTEST_SKIP() << s.reason;
    }
}

}  // namespace
}  // namespace quorlan::nettest
