#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "causes/BehindNews.h"
#include "rules/RulesReader.h"
#include "rules/RulesResolver.h"
#include "tests/support/SimEventLoop.h"

namespace quorlan {
namespace {

const SiteKey kRouter{"10.99.2.2", "South router"};
const SiteKey kShop{"10.99.2.7", "Shop"};
const SiteKey kDepot{"10.99.2.8", "Depot"};
const SiteKey kAlone{"10.50.0.1", "Alone"};

// The router is the parent of the shop and the depot, named in a rules file; the sites'
// samples and changes are fed as the monitor publishes them, on simulated time.
class BehindNewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        parents.setSites({kRouter, kShop, kDepot, kAlone});
        const RulesParse parsed = parseRules("groups:\n  - name: South\n    match: 10.99.2.0/24\n    parent: 10.99.2.2\n");
        ASSERT_FALSE(parsed.hasErrors());
        rules.put(resolveRules(parsed.document, {{kRouter.address, kRouter.location},
                                                 {kShop.address, kShop.location},
                                                 {kDepot.address, kDepot.location},
                                                 {kAlone.address, kAlone.location}}),
                  "r.yaml");
        events.subscribe(behind);
        behind.onReleased([this](const std::vector<StateChange>& changes) {
            for (const StateChange& c : changes) released.push_back(c.site.location + "@" + std::to_string(loop.elapsedMs()));
        });
        behind.onCountChanged([this](const BehindCount& c) { counts.push_back(c); });
    }

    void echo(const SiteKey& site, bool answered) {
        ProbeSample s;
        s.site = site;
        s.at.monotonic = loop.now();
        s.valid = answered;
        events.publish(s);
    }
    // Publishes the change and says whether it was kept back.
    bool change(const SiteKey& site, SiteStatus to) {
        StateChange c;
        c.site = site;
        c.at.monotonic = loop.now();
        c.oldStatus = to == SiteStatus::Down ? SiteStatus::Up : SiteStatus::Down;
        c.newStatus = to;
        events.publish(c);
        return behind.heldBack(c);
    }
    bool fails(const SiteKey& site) {
        echo(site, false);
        return change(site, SiteStatus::Down);
    }
    void pass(std::int64_t tookMs) {
        PassComplete p;
        p.at.monotonic = loop.now();
        p.duration = std::chrono::milliseconds(tookMs);
        events.publish(p);
    }

    test::SimEventLoop loop;
    MonitorSettings ini;
    SiteRules rules{ini};
    SiteParents parents{rules};
    int downAfter = 1;
    BehindNews behind{{loop, parents, [this](const SiteKey&) { return downAfter; }}};
    MonitorEventStream events;
    std::vector<std::string> released;
    std::vector<BehindCount> counts;
};

// A site that fails while its parent is DOWN is behind it: held back, its evidence says so,
// the parent's count has it, and its recovery is held back too (its DOWN was never told).
TEST_F(BehindNewsTest, ASiteFailingWhileItsParentIsDownIsBehindIt) {
    echo(kRouter, true);
    loop.advance(100);
    EXPECT_FALSE(fails(kRouter));
    EXPECT_TRUE(fails(kShop));
    EXPECT_TRUE(fails(kDepot));
    EXPECT_TRUE(behind.lastChangeKeptBack());
    EXPECT_FALSE(fails(kAlone));  // no parent: its own news
    EXPECT_FALSE(behind.lastChangeKeptBack());
    loop.runReady();

    EXPECT_EQ(behind.evidenceOf(kShop), "behind South router (10.99.2.2), which is DOWN");
    EXPECT_EQ(behind.evidenceOf(kAlone), "");
    EXPECT_EQ(behind.behindOf(kDepot), kRouter);
    ASSERT_EQ(counts.size(), 1u) << "one turn, one count";
    EXPECT_EQ(counts.back().parent, kRouter);
    EXPECT_EQ(counts.back().behind, (std::vector<SiteKey>{kShop, kDepot}));

    echo(kShop, true);
    EXPECT_TRUE(change(kShop, SiteStatus::Up));
    EXPECT_FALSE(behind.behindOf(kShop));
    loop.runReady();
    EXPECT_EQ(counts.back().behind, std::vector<SiteKey>{kDepot});
    EXPECT_TRUE(released.empty());
}

// A child whose failures begin before its parent's waits for the parent's decision: DOWN
// makes it behind, never told; an answer lets it be told 2 s later, not before.
TEST_F(BehindNewsTest, AChildFailingFirstWaitsForItsParentsDecisionAndTwoSeconds) {
    echo(kRouter, true);
    loop.advance(1000);
    EXPECT_TRUE(fails(kShop)) << "its parent was not visited since the shop's failures began";
    EXPECT_TRUE(fails(kDepot));
    loop.advance(600);
    EXPECT_FALSE(fails(kRouter));
    loop.advance(10'000);
    EXPECT_TRUE(released.empty()) << "the router is DOWN: they are behind it";
    EXPECT_EQ(behind.behindOf(kShop), kRouter);

    // Another outage of the shop alone: the router answers 600 ms later.
    echo(kRouter, true);
    change(kRouter, SiteStatus::Up);
    echo(kShop, true);
    change(kShop, SiteStatus::Up);
    loop.advance(1000);
    released.clear();
    const std::int64_t shopDown = loop.elapsedMs();
    EXPECT_TRUE(fails(kShop));
    loop.advance(600);
    echo(kRouter, true);
    loop.advance(1000);
    echo(kRouter, true);  // a later answer does not put it off
    loop.advance(900);
    EXPECT_TRUE(released.empty()) << "told before the router's answer had settled";
    loop.advance(200);
    EXPECT_EQ(released, std::vector<std::string>{"Shop@" + std::to_string(shopDown + 2600)});
    EXPECT_FALSE(behind.behindOf(kShop));
}

// A parent still counting its failed visits is undecided: the child waits, and the
// parent's recovery (an answer before its DownAfter) lets the child be told.
TEST_F(BehindNewsTest, AParentCountingItsFailuresIsUndecided) {
    downAfter = 3;
    echo(kRouter, false);  // one failed visit of three
    loop.advance(100);
    EXPECT_TRUE(fails(kShop));
    loop.advance(5000);
    echo(kRouter, false);
    loop.advance(5000);
    EXPECT_TRUE(released.empty()) << "the router is still failing";
    echo(kRouter, true);
    loop.advance(2100);
    EXPECT_EQ(released.size(), 1u);

    // Answered since the depot's failures began, and settled: the depot's DOWN is its own.
    loop.advance(1000);
    echo(kDepot, false);
    loop.advance(100);
    echo(kRouter, true);
    loop.advance(2500);
    EXPECT_FALSE(change(kDepot, SiteStatus::Down));
}

// The parent Up again: one count says how many came Up with it and which are still DOWN;
// one still DOWN after its own DownAfter whole passes since is told as its own.
TEST_F(BehindNewsTest, AfterItsParentIsUpAChildStillDownBecomesItsOwnAlert) {
    downAfter = 2;
    EXPECT_FALSE(change(kRouter, SiteStatus::Down));
    EXPECT_TRUE(fails(kShop));
    EXPECT_TRUE(fails(kDepot));
    loop.advance(1000);
    echo(kRouter, true);
    EXPECT_FALSE(change(kRouter, SiteStatus::Up));
    echo(kShop, true);
    EXPECT_TRUE(change(kShop, SiteStatus::Up)) << "its DOWN was held: so is its Up";
    loop.runReady();
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back().status, SiteStatus::Up);
    EXPECT_EQ(counts.back().behind, (std::vector<SiteKey>{kShop, kDepot}));
    EXPECT_EQ(counts.back().stillDown, std::vector<SiteKey>{kDepot});

    pass(5000);  // began before the router came Up: not one of the depot's visits since
    loop.advance(5000);
    pass(4000);
    EXPECT_TRUE(released.empty()) << "one whole pass of two";
    loop.advance(5000);
    pass(4000);
    EXPECT_EQ(released, std::vector<std::string>{"Depot@" + std::to_string(loop.elapsedMs())});
    EXPECT_FALSE(behind.behindOf(kDepot));
    // Told now, so its recovery is told too.
    echo(kDepot, true);
    EXPECT_FALSE(change(kDepot, SiteStatus::Up));
}

}  // namespace
}  // namespace quorlan
