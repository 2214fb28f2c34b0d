/*
 * Checks what the desktop is told about status changes, storms, traces and the sites behind a
 * parent. RecordingSender stands in for the desktop and keeps the notifications in the order sent,
 * so a test can count the sends and read one by its index. DesktopNotifier is built with that
 * sender and a function that supplies the evidence of a failure. alertChange sends a site's
 * notification; alertTrace and alertBehind may then send it again with more in it. The free
 * functions notificationOf, behindText and stillDownLine are checked directly, without a notifier.
 */
#include "alerts/DesktopNotifier.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorlan {
namespace {

struct RecordingSender : NotificationSender {
    void send(const DesktopNotification& n) override { sent.push_back(n); }
    std::vector<DesktopNotification> sent;
};

// The old status is Up whatever the new one is, so a test that wants a real recovery sets
// oldStatus to Down itself. The time in at keeps its default and is not derived from clockText; a
// test that compares outage starts has to set at.wall.
StateChange change(const char* address, const char* location, const char* status) {
    StateChange c;
    c.site = {address, location};
    c.oldStatus = SiteStatus::Up;
    c.newStatus = statusFromText(status);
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
        // Hands out the evidence whatever the site's status, so its absence from the Up body is
        // the notifier's doing. The recorded calls show that for an Up the function is not even
        // asked.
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
    // 12 DOWN and 3 Up make 15 sites; two are named in places, which leaves 13 for the last line
    // of the body.
    s.placesLeft = 13;
    DesktopNotification n = notificationOf(s);
    EXPECT_EQ(n.summary, "12 sites DOWN, 3 Up");
    EXPECT_EQ(n.body, "Gateway\n10.1.1.2\nand 13 more");
    EXPECT_TRUE(n.critical);
    EXPECT_FALSE(n.site.has_value());

    s = {};
    // With no site DOWN the summary still gives both counts, but it is not critical. All six
    // places are named and placesLeft is back at its default, so the body has no closing line
    // about more.
    s.sitesUp = 6;
    s.places = {"a", "b", "c", "d", "e", "f"};
    n = notificationOf(s);
    EXPECT_EQ(n.summary, "0 sites DOWN, 6 Up");
    EXPECT_EQ(n.body, "a\nb\nc\nd\ne\nf");
    EXPECT_FALSE(n.critical);
}

// Builds the trace that belongs to a change by copying its site, its status and its time as the
// start of the outage. That fits a DOWN, which begins the outage; for an Up the caller must put in
// the start of the outage that ended.
TraceTaken traceOf(const StateChange& c, const char* verdict) {
    TraceTaken t;
    t.site = c.site;
    t.status = c.newStatus;
    t.outageStart = c.at.wall;
    t.trace.verdict = verdict;
    return t;
}

// The alert goes at once; the trace follows as an update of that same notification, and
// only while it is still the latest about its site.
TEST(DesktopNotifier, ATraceUpdatesTheNotificationOfTheChangeItFollows) {
    RecordingSender sender;
    DesktopNotifier notifier(sender, [](const SiteKey&) { return std::string("timed out after 2 s"); });
    StateChange down = change("10.1.1.1", "Gateway", "DOWN");
    // A definite start, so that the stale trace below, with its outage at 50 s, can be told from
    // one of this outage at 100 s.
    down.at.wall = WallTime(std::chrono::seconds(100));
    notifier.alertChange(down);
    ASSERT_EQ(sender.sent.size(), 1u);
    notifier.alertTrace(traceOf(down, "no answer beyond hop 2 (10.0.2.1)"));
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_EQ(sender.sent[1].site, down.site);  // the sender replaces by site
    EXPECT_EQ(sender.sent[1].summary, "Gateway is DOWN");
    EXPECT_EQ(sender.sent[1].body,
              "10.1.1.1\nMon Dec 21 05:01:22 2026\ntimed out after 2 s\nPath: no answer beyond hop 2 (10.0.2.1)");
    EXPECT_TRUE(sender.sent[1].critical);
    notifier.alertTrace(traceOf(down, "again"));  // one update per notification
    EXPECT_EQ(sender.sent.size(), 2u);

    // These traces disagree with the notification last sent in status, in the start of the outage
    // (50 s against 100 s) or in site. Each case gets a new notifier and must end with one send,
    // that of the change itself.
    const struct {
        const char* name;
        StateChange told;
        TraceTaken trace;
    } stale[] = {
        {"the DOWN trace after the site came Up", change("10.1.1.1", "Gateway", "Up"), traceOf(down, "late")},
        {"a trace of an earlier outage", down, [&] {
             TraceTaken t = traceOf(down, "old");
             t.outageStart = WallTime(std::chrono::seconds(50));
             return t;
         }()},
        {"a site never told alone", down, [] {
             TraceTaken t = traceOf(change("10.9.9.9", "", "DOWN"), "storm");
             return t;
         }()},
    };
    for (const auto& c : stale) {
        RecordingSender quiet;
        DesktopNotifier n(quiet, {});
        n.alertChange(c.told);
        n.alertTrace(c.trace);
        EXPECT_EQ(quiet.sent.size(), 1u) << c.name;
    }

    // The Up trace updates the Up notification.
    StateChange up = change("10.1.1.1", "Gateway", "Up");
    up.oldStatus = SiteStatus::Down;
    notifier.alertChange(up);
    TraceTaken upTrace = traceOf(up, "reached 10.1.1.1 in 4 hops");
    // The trace of an Up names the outage it closes, which began at 100 s, whereas traceOf has
    // just filled in the time of the Up.
    upTrace.outageStart = down.at.wall;
    notifier.alertTrace(upTrace);
    ASSERT_EQ(sender.sent.size(), 4u);
    EXPECT_EQ(sender.sent[3].body, "10.1.1.1\nMon Dec 21 05:01:22 2026\nPath: reached 10.1.1.1 in 4 hops");
}

TEST(DesktopNotifier, AStormSummarySaysHowManySitesWereNotTraced) {
    StormSummary s;
    s.sitesDown = 500;
    s.places = {"a"};
    // 500 sites with one named leave 499. The line about sites not traced comes last, after the
    // line that counts the places left out.
    s.placesLeft = 499;
    s.notTraced = 228;
    EXPECT_EQ(notificationOf(s).body, "a\nand 499 more\n228 not traced: too many traces at once");
}

}  // namespace
}  // namespace quorlan

namespace quorlan {
namespace {

// Makes a count with sites Shop 0, Shop 1 and so on, of which the first stillDown are still DOWN:
// countOf(Up, 12, 11) leaves Shop 11 as the one that is Up. stillDown must not exceed behind, or
// the copied range would run past the end of the vector.
BehindCount countOf(SiteStatus status, int behind, int stillDown = 0) {
    BehindCount c;
    c.parent = {"10.99.2.2", "South router"};
    c.status = status;
    for (int i = 0; i < behind; ++i) c.behind.push_back({"10.99.3." + std::to_string(i), "Shop " + std::to_string(i)});
    c.stillDown.assign(c.behind.begin(), c.behind.begin() + stillDown);
    return c;
}

// The verb follows the number of sites that are Up, not the total: 2 - 1 and 12 - 11 both give 1
// and so "is", while 40 gives "are". A DOWN count needs no verb, since the text is appended to a
// summary that already says DOWN. The line of sites still DOWN names at most ten; the eleventh
// becomes "and 1 more".
TEST(DesktopNotifier, TheSitesBehindAParentAreCountedInItsSummary) {
    const struct {
        const char* name;
        BehindCount count;
        const char* text;
        const char* stillDown;
    } cases[] = {
        {"none", countOf(SiteStatus::Down, 0), "", ""},
        {"one DOWN", countOf(SiteStatus::Down, 1), " and 1 site behind it", ""},
        {"many DOWN", countOf(SiteStatus::Down, 23), " and 23 sites behind it", ""},
        {"all Up", countOf(SiteStatus::Up, 40), " and 40 sites behind it are Up", ""},
        {"one of two Up", countOf(SiteStatus::Up, 2, 1), " and 1 of 2 sites behind it is Up", "Still DOWN: Shop 0"},
        {"eleven still DOWN", countOf(SiteStatus::Up, 12, 11), " and 1 of 12 sites behind it is Up",
         "Still DOWN: Shop 0, Shop 1, Shop 2, Shop 3, Shop 4, Shop 5, Shop 6, Shop 7, Shop 8, Shop 9 and 1 more"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(behindText(c.count), c.text) << c.name;
        EXPECT_EQ(stillDownLine(c.count), c.stillDown) << c.name;
    }
}

// The parent's notification carries its count, and is updated in place (by site) as more
// sites join; a count of another status or site changes nothing shown; the trace's path stays.
TEST(DesktopNotifier, AParentsNotificationIsUpdatedAsSitesJoinIt) {
    RecordingSender sender;
    // An empty function is accepted as the source of evidence; the bodies below then have no
    // evidence line, even for a DOWN.
    DesktopNotifier notifier(sender, {});
    StateChange down = change("10.99.2.2", "South router", "DOWN");
    // A count that arrives before its change sends nothing by itself. It is kept and goes into the
    // summary of the change that follows, which is why one send is expected here.
    notifier.alertBehind(countOf(SiteStatus::Down, 2));  // heard in the same turn, before the change
    notifier.alertChange(down);
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0].summary, "South router is DOWN and 2 sites behind it");
    EXPECT_FALSE(sender.sent[0].update);
    notifier.alertTrace(traceOf(down, "no answer beyond hop 2 (10.0.2.1)"));
    notifier.alertBehind(countOf(SiteStatus::Down, 40));
    ASSERT_EQ(sender.sent.size(), 3u);
    EXPECT_EQ(sender.sent[2].summary, "South router is DOWN and 40 sites behind it");
    EXPECT_TRUE(sender.sent[2].update);
    EXPECT_EQ(sender.sent[2].body, "10.99.2.2\nMon Dec 21 05:01:22 2026\nPath: no answer beyond hop 2 (10.0.2.1)");
    // Neither this nor the count of the other parent is sent, as the notification shown is about
    // this parent's DOWN. The Up count is still remembered: the Up change further down has it in
    // its summary at once.
    notifier.alertBehind(countOf(SiteStatus::Up, 40));
    BehindCount other = countOf(SiteStatus::Down, 5);
    other.parent = {"10.99.1.1", "North router"};
    notifier.alertBehind(other);
    EXPECT_EQ(sender.sent.size(), 3u);

    StateChange up = change("10.99.2.2", "South router", "Up");
    up.oldStatus = SiteStatus::Down;
    notifier.alertChange(up);
    EXPECT_EQ(sender.sent.back().summary, "South router is Up and 40 sites behind it are Up") << "its count came first";
    // 40 sites less 3 still DOWN gives 37. The body now names those three, and the path found for
    // the DOWN is gone, because the Up began a new notification.
    notifier.alertBehind(countOf(SiteStatus::Up, 40, 3));
    EXPECT_EQ(sender.sent.back().summary, "South router is Up and 37 of 40 sites behind it are Up");
    EXPECT_EQ(sender.sent.back().body, "10.99.2.2\nMon Dec 21 05:01:22 2026\nStill DOWN: Shop 0, Shop 1, Shop 2");
}

}  // namespace
}  // namespace quorlan
