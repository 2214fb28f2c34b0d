#include "alerts/DesktopNotifier.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorlan {
namespace {

struct RecordingSender : NotificationSender {
    void send(const DesktopNotification& n) override { sent.push_back(n); }
    std::vector<DesktopNotification> sent;
};

StateChange change(const char* address, const char* location, const char* status) {
    StateChange c;
    c.site = {address, location};
    c.oldStatus = "Up";
    c.newStatus = status;
    c.clockText = "Mon Dec 21 05:01:22 2026";
    return c;
}

TEST(DesktopNotifier, AChangeNamesItsPlaceAndTellsAddressTimeAndForADownTheEvidence) {
    const struct {
        const char* name;
        StateChange change;
        const char* summary;
        const char* body;
        bool critical;
    } cases[] = {
        {"DOWN with its evidence", change("10.1.1.1", "Gateway", "DOWN"), "Gateway is DOWN",
         "10.1.1.1\nMon Dec 21 05:01:22 2026\ntimed out after 2 s", true},
        {"Up without the old failure", change("10.1.1.1", "Gateway", "Up"), "Gateway is Up",
         "10.1.1.1\nMon Dec 21 05:01:22 2026", false},
        {"no location: the address", change("10.1.1.2", "", "DOWN"), "10.1.1.2 is DOWN",
         "10.1.1.2\nMon Dec 21 05:01:22 2026\ntimed out after 2 s", true},
    };
    for (const auto& c : cases) {
        RecordingSender sender;
        std::vector<SiteKey> asked;
        DesktopNotifier notifier(sender, [&](const SiteKey& site) {
            asked.push_back(site);
            return std::string("timed out after 2 s");
        });
        notifier.alertChange(c.change);
        ASSERT_EQ(sender.sent.size(), 1u) << c.name;
        const DesktopNotification& n = sender.sent[0];
        EXPECT_EQ(n.summary, c.summary) << c.name;
        EXPECT_EQ(n.body, c.body) << c.name;
        EXPECT_EQ(n.critical, c.critical) << c.name;
        EXPECT_EQ(n.site, c.change.site) << c.name;
        EXPECT_EQ(asked.size(), c.critical ? 1u : 0u) << c.name;
    }
    // A DOWN whose site has no failure recorded yet has no evidence line.
    EXPECT_EQ(notificationOf(change("10.1.1.1", "Gateway", "DOWN"), "").body, "10.1.1.1\nMon Dec 21 05:01:22 2026");
}

TEST(DesktopNotifier, AStormIsOneSummaryWithItsCountsAndPlaces) {
    StormSummary s;
    s.sitesDown = 12;
    s.sitesUp = 3;
    s.places = {"Gateway", "10.1.1.2"};
    s.placesLeft = 13;
    DesktopNotification n = notificationOf(s);
    EXPECT_EQ(n.summary, "12 sites DOWN, 3 Up");
    EXPECT_EQ(n.body, "Gateway\n10.1.1.2\nand 13 more");
    EXPECT_TRUE(n.critical);
    EXPECT_FALSE(n.site.has_value());

    s = {};
    s.sitesUp = 6;
    s.places = {"a", "b", "c", "d", "e", "f"};
    n = notificationOf(s);
    EXPECT_EQ(n.summary, "0 sites DOWN, 6 Up");
    EXPECT_EQ(n.body, "a\nb\nc\nd\ne\nf");
    EXPECT_FALSE(n.critical);
}

}  // namespace
}  // namespace quorlan
