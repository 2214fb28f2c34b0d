#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "causes/RootCauses.h"
#include "platform/Inet.h"
#include "tests/support/SimEventLoop.h"

namespace quorlan {
namespace {

const std::string kCore = "10.78.0.2";
const std::string kBranch = "10.78.3.2";

SiteKey siteOf(int i) { return {"10.103.0." + std::to_string(i), "Site " + std::to_string(i)}; }

// Sites whose usual path goes through the core, then a branch router that is not listed;
// their DOWN traces are made up to stop where each case says.
struct RootCausesRig {
    void setUp() {
        std::vector<SiteKey> sites;
        for (int i = 1; i <= 6; ++i) sites.push_back(siteOf(i));
        parents.setSites(sites);
        for (int i = 1; i <= 6; ++i) parents.setUsualPath(siteOf(i), {"192.0.2.1", kCore, kBranch}, 1000);
        causes.onFound([this](const RootCause& c) { found.push_back(c); });
        causes.onJoined([this](const SiteKey& s, WallTime, const std::string& hop) { joined.push_back(s.address + " " + hop); });
        causes.onEnded([this](const std::string& hop) { ended.push_back(hop); });
    }

    void down(int i) {
        StateChange c;
        c.site = siteOf(i);
        c.at.monotonic = loop.now();
        c.oldStatus = SiteStatus::Up;
        c.newStatus = SiteStatus::Down;
        causes.onStateChange(c);
    }
    void up(int i) {
        StateChange c;
        c.site = siteOf(i);
        c.oldStatus = SiteStatus::Down;
        c.newStatus = SiteStatus::Up;
        causes.onStateChange(c);
    }
    // A DOWN trace whose last answering hop is `last` (2: the core), silent beyond.
    void traced(int i, const std::string& last, TraceEnd end = TraceEnd::Silent) {
        TraceTaken t;
        t.site = siteOf(i);
        t.status = SiteStatus::Down;
        t.trace.end = end;
        t.trace.hops.push_back({1, IpAddress::v4(InetAddr("192.0.2.1")), "", {{true, 100}}, 11, 0});
        t.trace.hops.push_back({2, IpAddress::v4(InetAddr(last)), "", {{true, 200}}, 11, 0});
        t.trace.hops.push_back({3, std::nullopt, "", {{false, 0}}, 0, 0});
        t.trace.lastAnsweringHop = 2;
        causes.onTrace(t);
    }

    test::SimEventLoop loop;
    MonitorSettings ini;
    SiteRules rules{ini};
    SiteParents parents{rules};
    RootCauses causes{parents, nullptr};
    std::vector<RootCause> found;
    std::vector<std::string> joined, ended;
};

class RootCausesTest : public ::testing::Test, public RootCausesRig {
protected:
    void SetUp() override { setUp(); }
};

// Three sites DOWN together whose traces stop after the core, which their usual paths went
// on from, are one root cause, told once and again as a fourth joins; all Up, it ends.
TEST_F(RootCausesTest, ThreeSitesStoppingAtTheSameHopAreOneRootCause) {
    for (int i = 1; i <= 4; ++i) down(i);
    traced(1, kCore);
    traced(2, kCore);
    EXPECT_TRUE(found.empty()) << "two are not enough";
    traced(3, kCore);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].first);
    EXPECT_EQ(found[0].lastHop, kCore);
    EXPECT_EQ(found[0].nextHop, kBranch);
    EXPECT_EQ(found[0].sites, (std::vector<SiteKey>{siteOf(1), siteOf(2), siteOf(3)}));
    EXPECT_EQ(joined, (std::vector<std::string>{"10.103.0.1 " + kCore, "10.103.0.2 " + kCore, "10.103.0.3 " + kCore}));
    traced(4, kCore);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_FALSE(found[1].first);
    EXPECT_EQ(found[1].sites.size(), 4u);
    EXPECT_TRUE(causes.causeOf(siteOf(4)));
    EXPECT_FALSE(causes.causeOf(siteOf(5)));

    for (int i = 1; i <= 3; ++i) up(i);
    EXPECT_TRUE(ended.empty());
    up(4);
    EXPECT_EQ(ended, std::vector<std::string>{kCore});
    EXPECT_TRUE(causes.current().empty());
}

// What is no root cause: traces stopping at different hops, a hop not on the usual path or
// the path's last, a trace that reached its site, DOWNs too far apart, a site Up before
// its trace ended.
TEST_F(RootCausesTest, WhatIsNoRootCause) {
    const struct {
        const char* name;
        std::function<void(RootCausesRig&)> play;
    } cases[] = {
        {"stopping at different hops",
         [](RootCausesRig& t) {
             for (int i = 1; i <= 3; ++i) t.down(i);
             t.traced(1, kCore);
             t.traced(2, kCore);
             t.traced(3, "192.0.2.1");
         }},
        {"a hop off the usual path",
         [](RootCausesRig& t) {
             for (int i = 1; i <= 3; ++i) t.down(i);
             for (int i = 1; i <= 3; ++i) t.traced(i, "198.51.100.7");
         }},
        {"the usual path's last hop: nothing to go on to",
         [](RootCausesRig& t) {
             for (int i = 1; i <= 3; ++i) t.down(i);
             for (int i = 1; i <= 3; ++i) t.traced(i, kBranch);
         }},
        {"traces that reached their sites",
         [](RootCausesRig& t) {
             for (int i = 1; i <= 3; ++i) t.down(i);
             for (int i = 1; i <= 3; ++i) t.traced(i, kCore, TraceEnd::Reached);
         }},
        {"DOWNs ten seconds apart",
         [](RootCausesRig& t) {
             t.down(1);
             t.traced(1, kCore);
             t.loop.advance(10'000);
             t.down(2);
             t.traced(2, kCore);
             t.loop.advance(10'000);
             t.down(3);
             t.traced(3, kCore);
         }},
        {"a site Up before its trace ended",
         [](RootCausesRig& t) {
             for (int i = 1; i <= 3; ++i) t.down(i);
             t.up(3);
             for (int i = 1; i <= 3; ++i) t.traced(i, kCore);
         }},
    };
    for (const auto& c : cases) {
        RootCausesRig t;
        t.setUp();
        c.play(t);
        EXPECT_TRUE(t.found.empty()) << c.name;
    }
}

}  // namespace
}  // namespace quorlan
