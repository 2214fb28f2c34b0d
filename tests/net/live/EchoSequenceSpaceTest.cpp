/*
 * Floods 1,024 hosts that never answer, at a steady rate, and checks that no send is refused for
 * want of a sequence number. Each pairing of address family and privilege runs the flood in a
 * network namespace of its own, and its figures come back as text for the test to compare. Inside
 * the flood one event loop drives everything: a 1 ms timer sends, the callbacks count the
 * outcomes, and two waits follow, first for the last send and then for the last outcome.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/net/live/ChildNetns.h"

namespace quorlan::nettest {
namespace {

using namespace std::chrono_literals;

constexpr int Rate = 20'000;  // echoes a second
constexpr auto Sending = 4s;  // 80,000 sends: more than one identifier's 65,536 numbers

// Host `i` of the silent ones: 127.1.x.y, or 2001:db8:1::x, which a local route puts on lo.
IpAddress silentHost(bool v6, long i) {
    const auto n = static_cast<std::uint32_t>(1 + i % 1024);
    if (!v6) return IpAddress::v4(htonl(0x7f010000u | n));
    IpAddress a = ip("2001:db8:1::");
    a.bytes[14] = static_cast<std::uint8_t>(n >> 8);
    a.bytes[15] = static_cast<std::uint8_t>(n);
    return a;
}

// Sends at `Rate` to 1,024 silent hosts for `Sending`, then waits for every timeout. Each
// lost echo holds its number for a minute, so one socket alone runs dry after 3.3 s.
Report floodSilentHosts(bool nobody, bool v6) {
    runOrSkip({"nft", "add", "table", "inet", "t"});
    runOrSkip({"nft", "add", "chain", "inet", "t", "in", "{ type filter hook input priority 0; }"});
    runOrSkip({"nft", "add", "rule", "inet", "t", "in", "ip", "daddr", "127.1.0.0/16", "icmp", "type",
               "echo-request", "drop"});
    runOrSkip({"ip", "-6", "route", "add", "local", "2001:db8:1::/64", "dev", "lo"});
    runOrSkip({"nft", "add", "rule", "inet", "t", "in", "ip6", "daddr", "2001:db8:1::/64", "icmpv6", "type",
               "echo-request", "drop"});
    // The nftables rules and the route need root, so privileges go only after them, and before the
    // service is made, so that it works as nobody from the start.
    if (nobody) {
        openPingGroupRange();
        becomeNobody();
    }
    PollEventLoop loop;
    IcmpEchoService service(loop);
    if (service.method() == EchoMethod::None) throw Skip{service.unavailableReason()};
    service.expectRate(Rate);

    std::vector<std::unique_ptr<EchoExchange>> exchanges;
    // Room for 100,000 handles, above the 80,000 sends, so the vector does not reallocate while
    // the timer is sending. The handles go before the service does, being declared after it.
    exchanges.reserve(Rate * 5);
    long sent = 0, timeouts = 0, noNumber = 0, otherFailures = 0;
    std::string firstFailure;
    const auto onDone = [&](const EchoResult& r) {
        if (r.outcome == EchoOutcome::Timeout) {
            ++timeouts;
            return;
        }
        // A refusal for want of a number is told from other failures by its text alone; a change
        // of that message would move it to `otherFailures`.
        if (r.detail.find("Too many echo requests") != std::string::npos)
            ++noNumber;
        else
            ++otherFailures;
        if (firstFailure.empty()) firstFailure = r.detail;
    };
    const auto start = loop.now();
    auto tick = loop.createTimer();
    tick->setInterval(1);
    tick->setOnTimer([&] {
        const auto elapsed = std::min(loop.now() - start, std::chrono::nanoseconds(Sending));
        // What is due comes from the time elapsed, not from the ticks counted, so a late tick
        // catches up: at 250 ms, 5,000 echoes are due whatever was missed. The cap on `elapsed`
        // stops the total at exactly 80,000.
        const long due = static_cast<long>(elapsed / 1ms) * Rate / 1000;
        for (; sent < due; ++sent)
            exchanges.push_back(service.send(silentHost(v6, sent), echoPayload(), 1000, onDone));
    });
    tick->setEnabled(true);
    const long total = static_cast<long>(Sending / 1ms) * Rate / 1000;
    loop.runUntil([&] { return sent == total; }, Sending + 5s);
    tick->setEnabled(false);
    // The last echoes have a timeout of 1,000 ms, so 3 s is enough for their outcomes.
    loop.runUntil([&] { return timeouts + noNumber + otherFailures == sent; }, 3s);
    return {{"sent", std::to_string(sent)},         {"timeouts", std::to_string(timeouts)},
            {"noNumber", std::to_string(noNumber)}, {"otherFailures", std::to_string(otherFailures)},
            {"sockets", std::to_string(service.socketCount())}, {"firstFailure", firstFailure}};
}

TEST(EchoSequenceSpace, TwentyThousandASecondToSilentHostsNeverRunsOutOfNumbers) {
    for (const bool v6 : {false, true})
    for (const bool nobody : {false, true}) {
        const auto child = inOwnNetns([nobody, v6] { return floodSilentHosts(nobody, v6); });
        // A skip ends the whole test here, with the pairings still to come.
        if (child.kind == ChildRun::Kind::Skipped) GTEST_SKIP() << child.why;
        ASSERT_EQ(child.kind, ChildRun::Kind::Done) << child.why;
        const Report& r = child.report;
        const std::string who = std::string(v6 ? "IPv6, " : "IPv4, ") + (nobody ? "nobody, datagram socket" : "root, raw socket");
        EXPECT_EQ(std::stol(r.at("sent")), Rate * 4) << who;
        EXPECT_EQ(r.at("noNumber"), "0") << who << ": " << r.at("firstFailure");
        EXPECT_EQ(r.at("otherFailures"), "0") << who << ": " << r.at("firstFailure");
        EXPECT_EQ(r.at("timeouts"), r.at("sent")) << who;
        // IPv6's sockets come beside IPv4's one, which stays open.
        EXPECT_GE(std::stol(r.at("sockets")), v6 ? 3 : 2) << who << ": one identifier cannot hold them";
    }
}

}  // namespace
}  // namespace quorlan::nettest
