#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "causes/SiteParents.h"
#include "rules/RulesReader.h"
#include "rules/RulesResolver.h"

namespace quorlan {

// Failures name the site, not its bytes.
inline void PrintTo(const SiteKey& site, std::ostream* out) { *out << site.address << " (" << site.location << ")"; }

namespace {

const SiteKey kCore{"10.99.0.1", "Core"};
const SiteKey kSouth{"10.99.2.2", "South router"};
const SiteKey kNorth{"10.99.1.2", "North router"};
const SiteKey kShop{"10.99.2.7", "Shop"};
const SiteKey kDepot{"10.99.2.8", ""};

class SiteParentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        parents.setSites({kCore, kSouth, kNorth, kShop, kDepot});
        parents.subscribe([this] { ++notices; });
        notices = 0;
    }

    void putRules(const std::string& yaml) {
        std::vector<SiteEntry> entries;
        for (const SiteKey& k : {kCore, kSouth, kNorth, kShop, kDepot}) entries.push_back({k.address, k.location});
        const RulesParse parsed = parseRules(yaml);
        ASSERT_FALSE(parsed.hasErrors());
        rules.put(resolveRules(parsed.document, entries), "r.yaml");
    }

    SiteKey parentSite(const SiteKey& site) const {
        const auto p = parents.parentOf(site);
        return p ? p->site : SiteKey{};
    }

    MonitorSettings ini;
    SiteRules rules{ini};
    SiteParents parents{rules};
    int notices = 0;
};

// The nearest listed hop to the site is its parent; hops not listed and the site's own
// address (the path's last hop) are passed over.
TEST_F(SiteParentsTest, TheNearestListedHopOfTheUsualPathIsTheParent) {
    parents.setUsualPath(kShop, {"192.0.2.1", "10.99.0.1", "10.99.2.2", "10.99.2.99", "10.99.2.7"}, 1000);
    const auto p = parents.parentOf(kShop);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->site, kSouth);
    EXPECT_EQ(p->name, "South router");
    EXPECT_TRUE(p->learned);
    EXPECT_EQ(p->learnedAt, 1000);
    EXPECT_EQ(parents.childrenOf(kSouth), std::vector<SiteKey>{kShop});
    EXPECT_EQ(notices, 1);

    parents.setUsualPath(kDepot, {"10.99.0.1", "10.99.2.8"}, 1001);
    const auto d = parents.parentOf(kDepot);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->site, kCore);
    EXPECT_FALSE(parents.parentOf(kCore));
    // A later path that no longer passes a listed hop takes the parent away.
    parents.setUsualPath(kShop, {"192.0.2.1", "10.99.2.7"}, 2000);
    EXPECT_FALSE(parents.parentOf(kShop));
    EXPECT_TRUE(parents.childrenOf(kSouth).empty());
    EXPECT_EQ(notices, 3);
    // The same path again changes nothing and tells no one.
    parents.setUsualPath(kDepot, {"10.99.0.1", "10.99.2.8"}, 1001);
    EXPECT_EQ(notices, 3);
}

// The rules file's parent wins over the path, and holds without any path; its going away
// (rules cleared) brings the learned one back.
TEST_F(SiteParentsTest, TheRulesParentWinsAndALearnedOneComesBackWithoutIt) {
    parents.setUsualPath(kShop, {"10.99.0.1", "10.99.2.2", "10.99.2.7"}, 1000);
    putRules("sites:\n  - address: 10.99.2.7\n    parent: 10.99.1.2\n  - address: 10.99.2.8\n    parent: 10.99.0.1\n");
    const auto p = parents.parentOf(kShop);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->site, kNorth);
    EXPECT_FALSE(p->learned);
    EXPECT_EQ(parentSite(kDepot), kCore);
    EXPECT_EQ(parents.childrenOf(kNorth), std::vector<SiteKey>{kShop});
    EXPECT_TRUE(parents.childrenOf(kSouth).empty());

    rules.clear();
    EXPECT_EQ(parentSite(kShop), kSouth);
    EXPECT_FALSE(parents.parentOf(kDepot));
    EXPECT_EQ(notices, 3);  // the path, the rules, their end
}

// Paths that disagree never make two sites each other's parents: then neither would be told.
TEST_F(SiteParentsTest, PathsThatWouldMakeACycleLeaveItOpen) {
    parents.setUsualPath(kSouth, {"10.99.1.2", "10.99.2.2"}, 1000);
    parents.setUsualPath(kNorth, {"10.99.2.2", "10.99.1.2"}, 1000);
    EXPECT_EQ(parentSite(kSouth), kNorth);
    EXPECT_FALSE(parents.parentOf(kNorth));
    // Worked out again from scratch (a list load), the same holds.
    parents.setSites({kCore, kSouth, kNorth, kShop, kDepot});
    EXPECT_EQ(parentSite(kSouth), kNorth);
    EXPECT_FALSE(parents.parentOf(kNorth));
}

// A list load keeps the paths of the sites still listed, forgets the others, and orders
// children as the list does.
TEST_F(SiteParentsTest, AListLoadKeepsThePathsOfSitesStillListed) {
    parents.setUsualPath(kDepot, {"10.99.2.2", "10.99.2.8"}, 1000);
    parents.setUsualPath(kShop, {"10.99.2.2", "10.99.2.7"}, 1000);
    EXPECT_EQ(parents.childrenOf(kSouth), (std::vector<SiteKey>{kShop, kDepot}));
    parents.setSites({kSouth, kDepot});
    EXPECT_EQ(parents.childrenOf(kSouth), std::vector<SiteKey>{kDepot});
    parents.setSites({kSouth, kShop, kDepot});
    EXPECT_EQ(parents.childrenOf(kSouth), std::vector<SiteKey>{kDepot});
    // A path for a site not listed is not kept.
    parents.setUsualPath({"10.5.5.5", "Gone"}, {"10.99.2.2", "10.5.5.5"}, 1000);
    EXPECT_TRUE(!parents.parentOf({"10.5.5.5", "Gone"}));
}

}  // namespace
}  // namespace quorlan
