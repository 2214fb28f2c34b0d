#include <gtest/gtest.h>

#include <string>

#include "tests/net/live/ChildNetns.h"

namespace quorlan::nettest {
namespace {

using namespace std::chrono_literals;

constexpr int Rate = 20'000;  // echoes a second
constexpr auto Sending = 4s;  // 80,000 sends: more than one identifier's 65,536 numbers

// Sends at `Rate` to 1,024 silent hosts for `Sending`, then waits for every timeout. Each
// lost echo holds its number for a minute, so one socket alone runs dry after 3.3 s.
Report floodSilentHosts(bool nobody) {
    runOrSkip({"nft", "add", "table", "inet", "t"});
    runOrSkip({"nft", "add", "chain", "inet", "t", "in", "{ type filter hook input priority 0; }"});
    runOrSkip({"nft", "add", "rule", "inet", "t", "in", "ip", "daddr", "127.1.0.0/16", "icmp", "type",
               "echo-request", "drop"});
    if (nobody) {
        openPingGroupRange();
        becomeNobody();
    }
    PollEventLoop loop;
    IcmpEchoService service(loop);
    if (service.method() == EchoMethod::None) throw Skip{service.unavailableReason()};
    service.expectRate(Rate);

    std::vector<std::unique_ptr<EchoExchange>> exchanges;
    exchanges.reserve(Rate * 5);
    long sent = 0, timeouts = 0, noNumber = 0, otherFailures = 0;
    std::string firstFailure;
    const auto onDone = [&](const EchoResult& r) {
        if (r.outcome == EchoOutcome::Timeout) {
            ++timeouts;
            return;
        }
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
        const long due = static_cast<long>(elapsed / 1ms) * Rate / 1000;
        for (; sent < due; ++sent) {
            const auto host = htonl(0x7f010000u | static_cast<std::uint32_t>(1 + sent % 1024));
            exchanges.push_back(service.send(IpAddress::v4(host), echoPayload(), 1000, onDone));
        }
    });
    tick->setEnabled(true);
    const long total = static_cast<long>(Sending / 1ms) * Rate / 1000;
    loop.runUntil([&] { return sent == total; }, Sending + 5s);
    tick->setEnabled(false);
    loop.runUntil([&] { return timeouts + noNumber + otherFailures == sent; }, 3s);
    return {{"sent", std::to_string(sent)},         {"timeouts", std::to_string(timeouts)},
            {"noNumber", std::to_string(noNumber)}, {"otherFailures", std::to_string(otherFailures)},
            {"sockets", std::to_string(service.socketCount())}, {"firstFailure", firstFailure}};
}

TEST(EchoSequenceSpace, TwentyThousandASecondToSilentHostsNeverRunsOutOfNumbers) {
    for (const bool nobody : {false, true}) {
        const auto child = inOwnNetns([nobody] { return floodSilentHosts(nobody); });
        if (child.kind == ChildRun::Kind::Skipped) GTEST_SKIP() << child.why;
        ASSERT_EQ(child.kind, ChildRun::Kind::Done) << child.why;
        const Report& r = child.report;
        const char* who = nobody ? "nobody, datagram socket" : "root, raw socket";
        EXPECT_EQ(std::stol(r.at("sent")), Rate * 4) << who;
        EXPECT_EQ(r.at("noNumber"), "0") << who << ": " << r.at("firstFailure");
        EXPECT_EQ(r.at("otherFailures"), "0") << who << ": " << r.at("firstFailure");
        EXPECT_EQ(r.at("timeouts"), r.at("sent")) << who;
        EXPECT_GE(std::stol(r.at("sockets")), 2) << who << ": one identifier cannot hold them";
    }
}

}  // namespace
}  // namespace quorlan::nettest
