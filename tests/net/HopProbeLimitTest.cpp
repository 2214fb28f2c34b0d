/*
 * Runs hop probe limiting and hop prediction against a simulated event loop, so elapsed times are
 * exact and no real waiting happens. A limiter request is a pair of callbacks: one names the key
 * or withdraws, the other sends and returns whether a turn was used. The tests queue requests
 * through a shared rig, advance the clock and compare send times or counts. Prediction needs no
 * loop: hops are learned first, then looked up by target and TTL.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/HopProbeLimit.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/SimEventLoop.h"

namespace quorlan {
namespace {

IpAddress v4(const char* text) { return IpAddress::v4(test::networkOrder(text)); }

HopKey at(const char* router) { return {v4(router), 0}; }

// Probes asked for at once, each to one router; `sentAtMs` holds when each went.
struct LimitRig {
    void ask(const HopKey& key, int n, bool sends = true) {
        for (int i = 0; i < n; ++i)
            limit.request([key] { return std::optional(key); },
                          [this, key, sends](const HopKey& got, bool) {
                              EXPECT_EQ(got, key);
                              if (sends) sentAtMs[got.after ? toString(*got.after) : "?"].push_back(loop.elapsedMs());
                              return sends;
                          });
    }
    // The limiter is constructed from the loop, and members initialize in declaration order, so
    // the loop has to come first.
    test::SimEventLoop loop;
    HopProbeLimit limit{loop};
    std::map<std::string, std::vector<std::int64_t>> sentAtMs;
};

TEST(HopProbeLimit, EachRouterGetsTwoAtOnceThenOneASecondAcrossEveryAsker) {
    LimitRig rig;
    rig.ask(at("10.0.0.1"), 5);
    rig.ask(at("10.0.0.2"), 2);
    // A send that finds nothing to send spends no turn.
    rig.ask(at("10.0.0.3"), 3, false);
    // The three sends before returned false, so both immediate turns are still free and these two
    // go at 0 ms.
    rig.ask(at("10.0.0.3"), 2);
    rig.loop.advance(5000);
    EXPECT_EQ(rig.sentAtMs["10.0.0.1"], (std::vector<std::int64_t>{0, 0, 1000, 2000, 3000}));
    EXPECT_EQ(rig.sentAtMs["10.0.0.2"], (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(rig.sentAtMs["10.0.0.3"], (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(rig.limit.waiting(), 0u);
}

TEST(HopProbeLimit, ARouterThatStoppedAnsweringIsNotWaitedForUntilItAnswersAgain) {
    LimitRig rig;
    const HopKey dead = at("10.0.0.9");
    rig.ask(dead, 2);
    rig.ask(dead, 4);
    for (int i = 0; i < HopProbeLimit::QuietAfter - 1; ++i) rig.limit.unanswered(dead);
    // Ten milliseconds is far below the one-second spacing, so another send in this window could
    // only mean the router counts as quiet.
    rig.loop.advance(10);
    EXPECT_EQ(rig.sentAtMs["10.0.0.9"].size(), 2u) << "two unanswered are not yet quiet";
    rig.limit.unanswered(dead);
    rig.loop.advance(10);
    // The two sent at once plus the four that were waiting make six.
    EXPECT_EQ(rig.sentAtMs["10.0.0.9"].size(), 6u);
    rig.limit.answered(dead);
    rig.ask(dead, 2);
    rig.loop.advance(10);
    EXPECT_EQ(rig.sentAtMs["10.0.0.9"].size(), 6u) << "answering again, it is held to its rate";
}

TEST(HopProbeLimit, AProbeNoLongerWantedLeavesTheQueue) {
    LimitRig rig;
    // Takes both immediate turns, so the next request has to queue and can still be withdrawn.
    rig.ask(at("10.0.0.1"), 2);
    bool wanted = true;
    int sent = 0;
    // The key callback reads `wanted` by reference when the turn comes, so clearing it later drops
    // the queued probe without running the send.
    rig.limit.request([&] { return wanted ? std::optional(at("10.0.0.1")) : std::nullopt; },
                      [&](const HopKey&, bool held) {
                          EXPECT_TRUE(held);
                          return ++sent > 0;
                      });
    EXPECT_EQ(rig.limit.waiting(), 1u);
    wanted = false;
    rig.loop.advance(2000);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(rig.limit.waiting(), 0u);
}

TEST(HopMemory, PredictsFromTheTargetsOwnPathElseFromANeighboursButNeverTheNeighbourItself) {
    HopMemory memory;
    memory.learn(v4("10.101.0.1"), 1, v4("10.78.0.2"));
    memory.learn(v4("10.101.0.1"), 2, v4("10.78.1.2"));
    memory.learn(v4("10.101.0.1"), 3, v4("10.101.0.1"));
    const auto v6 = *parseIpv6("fd00:80:1::1");
    memory.learn(v6, 2, *parseIpv6("fd00:78:1::2"));
    struct Case {
        const char* target;
        int ttl;
        std::string expected;  // "" for none
    };
    for (const Case& c : std::vector<Case>{{"10.101.0.1", 2, "10.78.1.2"},
                                           {"10.101.0.1", 3, "10.101.0.1"},
                                           {"10.101.0.77", 2, "10.78.1.2"},
                                           {"10.101.0.77", 3, ""},
                                           {"10.101.0.77", 4, ""},
                                           {"10.101.1.1", 2, ""},
                                           {"fd00:80:1::ff", 2, "fd00:78:1::2"},
                                           {"fd00:80:2::1", 2, ""}}) {
        SCOPED_TRACE(std::string(c.target) + " ttl " + std::to_string(c.ttl));
        const std::string text(c.target);
        const IpAddress target = text.find(':') == std::string::npos ? v4(c.target) : *parseIpv6(text);
        const auto hop = memory.predict(target, c.ttl);
        EXPECT_EQ(hop ? toString(*hop) : "", c.expected);
    }
}

}  // namespace
}  // namespace quorlan
