/*
 * Checks the comparisons for addresses and Since texts, the ranking of statuses and the text made
 * from the site counts. The comparison tests run tables of pairs and try each pair both ways
 * round, so a function that answers correctly in one direction only still fails.
 */
#include "sites/SiteOrder.h"

#include <gtest/gtest.h>


#include "sites/SiteCounts.h"

namespace quorlan {
namespace {

struct Pair {
    const char* name;
    const char* a;
    const char* b;
    // The exact result, not just its sign: the functions must return -1, 0 or 1, and the swapped
    // call must return the negated value.
    int expected;
};

TEST(SiteOrder, AddressesSortByNumberThenIPv6ThenNames) {
    const Pair cases[] = {
        {"numeric, not text", "10.0.0.9", "10.0.0.10", -1},
        {"first byte decides", "9.255.255.255", "10.0.0.0", -1},
        {"equal", "192.168.1.1", "192.168.1.1", 0},
        {"IPv4 before IPv6", "255.255.255.255", "::1", -1},
        {"IPv6 by number", "fd00::2", "fd00::10", -1},
        {"IPv6 before names", "fd00::1", "gateway", -1},
        {"names without regard to case", "Alpha", "beta", -1},
        {"names equal but for case", "Router", "router", 0},
        {"the empty text last", "", "zulu", 1},
        {"a half address is a name", "10.0.0", "10.0.0.1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compareAddresses(c.a, c.b), c.expected);
        EXPECT_EQ(compareAddresses(c.b, c.a), -c.expected);
    }
}

// December against January tells the two orders apart: by name 'D' precedes 'J', by month 12
// follows 1. A text that cannot be read as a time sorts after one that can.
TEST(SiteOrder, SinceTextsSortByTheTimeTheyNameInTheUsersLocale) {
    // The month names come from the locale the clock writes them in.
    const Pair cases[] = {
        {"months by their order, not their names", "Sun Dec 20, 2026 14:03:07", "Thu Jan 01, 2026 00:00:00", 1},
        {"years before months", "Fri Dec 31, 2025 23:59:59", "Thu Jan 01, 2026 00:00:00", -1},
        {"days by number", "Wed Dec 09, 2026 10:00:00", "Thu Dec 10, 2026 09:00:00", -1},
        {"seconds", "Sun Dec 20, 2026 14:03:07", "Sun Dec 20, 2026 14:03:08", -1},
        {"the same time", "Sun Dec 20, 2026 14:03:07", "Sun Dec 20, 2026 14:03:07", 0},
        {"a time before the empty text", "Sun Dec 20, 2026 14:03:07", "", -1},
        {"a time before a text that names none", "Sun Dec 20, 2026 14:03:07", "Dec 20 2026", -1},
        {"an unknown month names no time", "Sun Foo 20, 2026 14:03:07", "Sun Dec 20, 2026 14:03:07", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compareSinceTexts(c.a, c.b), c.expected);
        EXPECT_EQ(compareSinceTexts(c.b, c.a), -c.expected);
    }
}

// A lower rank is worse. The checks form a chain: DOWN, degraded Up, Up, not visited.
TEST(SiteOrder, StatusRanksWorstFirst) {
    EXPECT_LT(statusRank(SiteStatus::Down, false), statusRank(SiteStatus::Up, true));
    EXPECT_EQ(statusRank(SiteStatus::Down, true), statusRank(SiteStatus::Down, false)) << "DOWN is DOWN, degraded or not";
    EXPECT_LT(statusRank(SiteStatus::Up, true), statusRank(SiteStatus::Up, false));
    EXPECT_LT(statusRank(SiteStatus::Up, false), statusRank(SiteStatus::NotVisited, false));
}

TEST(SiteCounts, TextNamesEachCount) {
    // The total is not part of the text: 17 and 5 leave 8 of the 30 sites unmentioned. Designated
    // initializers have to follow the order in which the fields are declared.
    EXPECT_EQ(siteCountsText({.sites = 30, .up = 17, .down = 5, .degraded = 1}), "17 Up, 5 DOWN, 1 degraded");
    EXPECT_EQ(siteCountsText({}), "0 Up, 0 DOWN, 0 degraded");
}

}  // namespace
}  // namespace quorlan
