/*
 * Feeds a SiteStatisticsTable and reads its figures back through snapshot. The first tests script
 * the events by hand: steps become samples and status changes on a made-up clock, and the
 * resulting row is compared with worked-out figures. The next ones check how reset, setSites and
 * seed decide which sites have rows and what those rows keep. The last ones subscribe the table to
 * a MonitorRig, so the events come from visits to scripted echo services. The time given to
 * snapshot matters, because a status still running counts up to that moment without a further
 * event.
 */
#include "history/SiteStatistics.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#include "tests/monitor/MonitorRig.h"

namespace quorlan {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const SiteKey Site{"127.0.0.1", "Plant 1"};

// One scripted echo or change, a second apart unless `gapMs` says otherwise.
struct Step {
    // Unresolved: the name had no address; Stale...: the echo went to an address kept while
    // the resolver fails.
    enum Kind { Reply, Timeout, Icmp, SendFail, Unresolved, StaleReply, StaleTimeout, Up, Down } kind;
    // StaleReply uses it in the same way; for the other kinds sampleFor does not read it.
    std::uint32_t value = 0;  // round trip for Reply, in microseconds
    // This time passes before the step, not after it. A change written {Step::Up, 0, 0} therefore
    // falls on the same instant as the step before it, and the reply that follows comes a second
    // into the Up time.
    std::int64_t gapMs = 1000;
};

std::vector<Step> repeat(std::vector<Step> steps, int times) {
    std::vector<Step> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), steps.begin(), steps.end());
    return all;
}

std::vector<Step> concat(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Replies of from..to whole milliseconds.
std::vector<Step> replies(std::uint32_t from, std::uint32_t to) {
    std::vector<Step> steps;
    // Both ends are included: replies(5, 14) gives ten steps and so takes ten seconds of scripted
    // time. The factor 1000 turns milliseconds into the microseconds a step carries.
    for (std::uint32_t r = from; r <= to; ++r) steps.push_back({Step::Reply, r * 1000});
    return steps;
}

// Turns a step into the sample a monitor would report at that time, with one count used for both
// halves of the timestamp. Up and Down are status changes rather than samples, and the tests hand
// those to onStateChange instead.
ProbeSample sampleFor(const Step& step, std::chrono::nanoseconds at) {
    ProbeSample s;
    s.site = Site;
    s.at = {at, WallTime{at}};
    s.timeoutMs = 2000;
    switch (step.kind) {
    case Step::StaleReply:
    case Step::Reply:
        // Stale and ordinary replies are alike except for this note. It is what lets the table
        // keep the resolver's words after a stale reply and drop them after an ordinary one.
        s.staleNote = step.kind == Step::StaleReply ? "stale address of gw.example: refused" : "";
        s.outcome = EchoOutcome::Reply;
        s.valid = true;
        s.roundTripUs = step.value;
        s.dataSize = 32;
        break;
    // The note is all that sets this kind apart, so it falls through to share the timeout outcome.
    case Step::StaleTimeout: s.staleNote = "stale address of gw.example: refused"; [[fallthrough]];
    case Step::Timeout: s.outcome = EchoOutcome::Timeout; break;
    case Step::Unresolved:
        s.outcome = EchoOutcome::SendError;
        // SendFail has the same SendError outcome; this flag marks the name that had no address.
        // Its detail is then expected word for word as the last failure.
        s.unresolved = true;
        s.detail = "cannot resolve gw.example: refused";
        break;
    case Step::Icmp:
        s.outcome = EchoOutcome::IcmpError;
        s.icmpType = 3;
        s.icmpCode = 1;
        s.reporter = inet_addr("10.1.1.1");  // data only: nothing is sent anywhere
        break;
    case Step::SendFail:
        s.outcome = EchoOutcome::SendError;
        s.errorNumber = ENETUNREACH;
        // The figures are expected to show "send failed: " and the system's text for errorNumber,
        // so this sentence must not appear in them.
        s.detail = "Cannot send to 127.0.0.1: Network is unreachable.";
        break;
    default: break;
    }
    return s;
}

// The wanted row, with round trips in milliseconds although the steps carry microseconds. An
// optional left empty demands that the table has no figure either, which is not the same as 0: a
// site that never answered has no lowest round trip.
struct Expected {
    std::string status;
    std::optional<double> minRtt = {}, avgRtt = {}, maxRtt = {}, meanDev = {}, loss = {}, availability = {};
    int outages = 0;
    std::int64_t downtimeMs = 0;
    std::string lastFailure = {};
    std::optional<double> lastRtt = {};
    std::optional<double> median = {}, p95 = {};
};

struct Case {
    const char* name;
    std::vector<Step> script;
    // Lets the last status run on without an event. In "an ICMP error" the site goes DOWN at once,
    // two echoes take 2 s and 18 s follow, which makes 20,000 ms of downtime.
    std::int64_t nowAfterMs;  // the snapshot's time after the last step
    Expected want;
};

// "A long outage" in numbers: 20 replies and 60 timeouts give 60 / 80 = 75 % loss. The site is Up
// for 10 s, DOWN for 60 s, then Up for 10 s of replies and 20 s more, so 40 of 100 s make 40 %
// availability. In "every other echo lost" 120 echoes are sent, but the loss covers the last 100
// of them, 50 lost.
const Case cases[] = {
    {"replies only",
     concat({{{Step::Up, 0, 0}}, replies(1, 10)}),
     0,
     {.status = "Up", .minRtt = 1, .avgRtt = 5.5, .maxRtt = 10, .meanDev = 2.5, .loss = 0, .availability = 100,
      .lastRtt = 10, .median = 5.5, .p95 = 10}},
    {"every other echo lost",
     concat({{{Step::Up, 0, 0}}, repeat({{Step::Timeout}, {Step::Reply, 40'000}}, 60)}),
     0,
     {.status = "Up", .minRtt = 40, .avgRtt = 40, .maxRtt = 40, .meanDev = 0, .loss = 50, .availability = 100,
      .lastFailure = "timed out after 2 s", .lastRtt = 40, .median = 40, .p95 = 40}},
    {"a long outage",
     // Up for 10 s, DOWN for 60 s, Up for 30 s.
     concat({{{Step::Up, 0, 0}}, replies(5, 14), {{Step::Down, 0, 0}}, repeat({{Step::Timeout}}, 60),
             {{Step::Up, 0, 0}}, replies(5, 14)}),
     20'000,
     {.status = "Up", .minRtt = 5, .avgRtt = 9.5, .maxRtt = 14, .meanDev = 2.5, .loss = 75,
      .availability = 40, .outages = 1, .downtimeMs = 60'000, .lastFailure = "timed out after 2 s",
      .lastRtt = 14, .median = 9.5, .p95 = 14}},
    {"an ICMP error",
     {{Step::Icmp, 0, 0}, {Step::Down, 0, 0}, {Step::Icmp}, {Step::Icmp}},
     18'000,
     {.status = "DOWN", .loss = 100, .availability = 0, .outages = 1, .downtimeMs = 20'000,
      .lastFailure = "host unreachable (ICMP 3/1) from 10.1.1.1"}},
    {"a send error",
     {{Step::SendFail, 0, 0}, {Step::Down, 0, 0}},
     5'000,
     {.status = "DOWN", .loss = 100, .availability = 0, .outages = 1, .downtimeMs = 5'000,
      .lastFailure = "send failed: " + std::string(std::strerror(ENETUNREACH))}},
    {"the 100-echo windows wrap",
     // 60 slow replies and 40 losses leave both windows; 100 replies of 1..100 ms fill them.
     concat({{{Step::Up, 0, 0}}, repeat({{Step::Reply, 1'000'000}}, 60), repeat({{Step::Timeout}}, 40),
             replies(1, 100)}),
     0,
     {.status = "Up", .minRtt = 1, .avgRtt = 50.5, .maxRtt = 100, .meanDev = 25, .loss = 0, .availability = 100,
      .lastFailure = "timed out after 2 s", .lastRtt = 100, .median = 50.5, .p95 = 95}},
};

TEST(SiteStatistics, FiguresFromScriptedOutcomes) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SiteStatisticsTable table;
        table.reset({Site});
        // The clock starts at 500 s, yet that time must not enter the availability, which counts
        // from the first status change.
        std::chrono::nanoseconds now{seconds(500)};
        for (const Step& step : c.script) {
            now += milliseconds(step.gapMs);
            if (step.kind == Step::Up || step.kind == Step::Down) {
                const SiteStatus next = step.kind == Step::Up ? SiteStatus::Up : SiteStatus::Down;
                // The old status is given as NotVisited for each change, even for the Up that ends
                // an outage, so the expected figures have to follow from the new status and the
                // time.
                table.onStateChange({Site, {now, WallTime{now}}, SiteStatus::NotVisited, next, "clock", "line"});
            } else {
                table.onSample(sampleFor(step, now));
            }
        }
        now += milliseconds(c.nowAfterMs);
        const auto rows = table.snapshot(now);
        ASSERT_EQ(rows.size(), 1u);
        const SiteFigures& f = rows[0];
        EXPECT_EQ(f.site, Site);
        EXPECT_EQ(statusText(f.status), c.want.status);
        EXPECT_EQ(f.minRttMs, c.want.minRtt);
        EXPECT_EQ(f.avgRttMs, c.want.avgRtt);
        EXPECT_EQ(f.maxRttMs, c.want.maxRtt);
        EXPECT_EQ(f.meanDeviationMs, c.want.meanDev);
        EXPECT_EQ(f.lossPercent, c.want.loss);
        EXPECT_EQ(f.availabilityPercent, c.want.availability);
        EXPECT_EQ(f.outages, c.want.outages);
        EXPECT_EQ(f.downtime.count(), c.want.downtimeMs);
        EXPECT_EQ(f.lastFailure, c.want.lastFailure);
        EXPECT_EQ(f.lastRttMs, c.want.lastRtt);
        EXPECT_EQ(f.medianRttMs, c.want.median);
        EXPECT_EQ(f.p95RttMs, c.want.p95);
    }
}

// The resolver's words stay the last failure only while the name does not resolve: an echo
// to the name's own address again ends them; one to a kept stale address does not.
TEST(SiteStatistics, TheResolversWordsGoOnceTheNameResolvesAgain) {
    const struct {
        const char* name;
        std::vector<Step> script;
        std::string lastFailure;
    } cases[] = {
        {"no address yet", {{Step::Unresolved}}, "cannot resolve gw.example: refused"},
        {"resolved, answering", {{Step::Unresolved}, {Step::Reply, 2000}}, ""},
        {"resolved, silent", {{Step::Unresolved}, {Step::Timeout}}, "timed out after 2 s"},
        {"a stale address answers", {{Step::Unresolved}, {Step::StaleReply, 2000}}, "cannot resolve gw.example: refused"},
        {"a stale address fails", {{Step::StaleTimeout}}, "timed out after 2 s (stale address of gw.example: refused)"},
        {"a stale address fails, then resolved", {{Step::StaleTimeout}, {Step::Reply, 2000}}, "timed out after 2 s"},
        {"an echo failure stays", {{Step::Timeout}, {Step::Reply, 2000}}, "timed out after 2 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SiteStatisticsTable table;
        table.reset({Site});
        std::chrono::nanoseconds now{seconds(500)};
        // The clock advances inside the call, by one second for each step; gapMs is not used in
        // this test.
        for (const Step& step : c.script) table.onSample(sampleFor(step, now += seconds(1)));
        const SiteFigures f = table.snapshot(now).at(0);
        EXPECT_EQ(f.lastFailure, c.lastFailure);
        // The time of the failure must come and go with its words, so a row never shows one
        // without the other.
        EXPECT_EQ(f.lastFailureAt.has_value(), !c.lastFailure.empty());
    }
}

// The figures of a window of replies given in microseconds, in the order they came.
SiteFigures figuresOfReplies(const std::vector<std::uint32_t>& roundTripsUs) {
    SiteStatisticsTable table;
    table.reset({Site});
    std::chrono::nanoseconds now{seconds(500)};
    for (std::uint32_t us : roundTripsUs) {
        now += seconds(1);
        // The replies enter in the order given, which decides what the window drops: in a run of
        // 110, the first ten are gone.
        table.onSample(sampleFor({Step::Reply, us}, now));
    }
    return table.snapshot(now).at(0);
}

std::vector<std::uint32_t> times(std::size_t count, std::uint32_t us) { return std::vector<std::uint32_t>(count, us); }

std::vector<std::uint32_t> join(std::initializer_list<std::vector<std::uint32_t>> parts) {
    std::vector<std::uint32_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Steps of one microsecond give distinct values, so a percentile taken one place too high or too
// low changes the result.
std::vector<std::uint32_t> ascending(std::uint32_t from, std::size_t count) {
    std::vector<std::uint32_t> all;
    for (std::size_t i = 0; i < count; ++i) all.push_back(from + static_cast<std::uint32_t>(i));
    return all;
}

TEST(SiteStatistics, MedianAndNinetyFifthPercentileOfTheLastHundredReplies) {
    struct WindowCase {
        const char* name;
        std::vector<std::uint32_t> us;
        double median, p95;
    };
    // The 95th percentile is one of the replies, not a value between two. Of 100 sorted replies it
    // is the 95th: with 5 outliers that is still 20 µs, with 6 it is the first outlier, 30 ms. In
    // the last case 20 to 119 µs remain, so the median is (69 + 70) / 2 = 69.5 µs and the 95th
    // value is 114 µs.
    const WindowCase windows[] = {
        {"one reply", {18}, 0.018, 0.018},
        {"odd count: the middle one", {30, 10, 20}, 0.020, 0.030},
        {"even count: the mean of the middle two", {40, 10, 30, 20}, 0.025, 0.040},
        {"5 outliers in 100 stay above the 95th", join({times(95, 20), times(5, 30'000)}), 0.020, 0.020},
        {"6 outliers in 100 reach it", join({times(6, 30'000), times(94, 20)}), 0.020, 30.0},
        {"outliers older than the last 100 are gone", join({times(10, 50'000), ascending(20, 100)}), 0.0695, 0.114},
    };
    for (const WindowCase& w : windows) {
        SCOPED_TRACE(w.name);
        const SiteFigures f = figuresOfReplies(w.us);
        ASSERT_TRUE(f.medianRttMs && f.p95RttMs);
        EXPECT_DOUBLE_EQ(*f.medianRttMs, w.median);
        EXPECT_DOUBLE_EQ(*f.p95RttMs, w.p95);
    }
}

// Loopback replies take tens of microseconds; none of them may read as 0.
TEST(SiteStatistics, SubMillisecondRepliesKeepTheirMicroseconds) {
    const SiteFigures f = figuresOfReplies({18, 25, 41, 20});
    EXPECT_DOUBLE_EQ(f.lastRttMs.value_or(0), 0.020);
    EXPECT_DOUBLE_EQ(f.minRttMs.value_or(0), 0.018);
    EXPECT_DOUBLE_EQ(f.maxRttMs.value_or(0), 0.041);
    EXPECT_DOUBLE_EQ(f.avgRttMs.value_or(0), 0.026);
    EXPECT_DOUBLE_EQ(f.meanDeviationMs.value_or(0), 0.0075);  // |18-26| + |25-26| + |41-26| + |20-26| = 30 over 4
}

TEST(SiteStatistics, ANewListStartsAgainAndStoredSamplesSeedOnlyItsSites) {
    SiteStatisticsTable table;
    const SiteKey other{"127.0.0.2", "Plant 2"};
    const SiteKey sameAddressElsewhere{"127.0.0.1", "Plant 9"};
    // These two events come before any list was set. The reset below has to forget them, or the
    // row for this site would start with an outage and a lost echo.
    table.onSample(sampleFor({Step::Timeout}, seconds(1)));
    table.onStateChange({Site, {seconds(1), {}}, SiteStatus::NotVisited, SiteStatus::Down, "", ""});
    const auto before = table.version();

    table.reset({other, Site});
    EXPECT_GT(table.version(), before);
    auto rows = table.snapshot(seconds(10));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].site, other) << "rows follow the list";
    EXPECT_EQ(rows[1].outages, 0);
    EXPECT_EQ(rows[1].lossPercent, std::nullopt);
    EXPECT_EQ(rows[1].availabilityPercent, std::nullopt) << "nothing is known before a change";

    ProbeSample stored = sampleFor({Step::Reply, 33'000}, seconds(2));
    // The address is the same and only the location differs, so this sample must count as another
    // site's: address and location together identify a row.
    ProbeSample storedElsewhere = stored;
    storedElsewhere.site = sameAddressElsewhere;
    table.seed({stored, storedElsewhere});
    rows = table.snapshot(seconds(10));
    ASSERT_EQ(rows.size(), 2u) << "a stored site not in the list gets no row";
    EXPECT_EQ(rows[1].lastRttMs, 33u);
    // One stored reply and nothing lost gives 0 %. Had the timeout from before the reset survived,
    // it would be 50 %.
    EXPECT_EQ(rows[1].lossPercent, 0.0);
    EXPECT_EQ(rows[1].outages, 0);

    // A live sample is treated differently from a stored one: the same unlisted site that the seed
    // passed over now gets a row of its own.
    table.onSample([&] {
        ProbeSample s = sampleFor({Step::Reply, 9'000}, seconds(11));
        s.site = sameAddressElsewhere;
        return s;
    }());
    rows = table.snapshot(seconds(12));
    ASSERT_EQ(rows.size(), 3u) << "a site first met in the events is added after the list";
    EXPECT_EQ(rows[2].site, sameAddressElsewhere);
}

TEST(SiteStatistics, AChangedListKeepsTheSitesThatStayAndSeedsOnlyTheNewOnes) {
    SiteStatisticsTable table;
    const SiteKey gone{"127.0.0.2", "Plant 2"};
    const SiteKey added{"127.0.0.3", "Plant 3"};
    table.reset({Site, gone});
    // Seeding with nothing means that whatever the kept site shows later comes from the two live
    // events below.
    table.seed({});
    table.onSample(sampleFor({Step::Timeout}, seconds(1)));
    table.onStateChange({Site, {seconds(1), {}}, SiteStatus::NotVisited, SiteStatus::Down, "", ""});

    // The new list drops one site, adds one and moves the kept one to second place. The kept row
    // has to follow its key, not its position.
    table.setSites({added, Site});
    ASSERT_TRUE(table.awaitingSeed());
    ProbeSample addedEarlier = sampleFor({Step::Reply, 7'000}, seconds(2));
    addedEarlier.site = added;
    ProbeSample siteStoredAgain = sampleFor({Step::Reply, 5'000}, seconds(1));  // already counted
    table.seed({siteStoredAgain, addedEarlier});
    EXPECT_FALSE(table.awaitingSeed());

    const auto rows = table.snapshot(seconds(11));
    ASSERT_EQ(rows.size(), 2u) << "the site gone has no row";
    EXPECT_EQ(rows[0].site, added);
    EXPECT_EQ(rows[0].lastRttMs, 7u);
    EXPECT_EQ(rows[1].site, Site);
    EXPECT_EQ(rows[1].outages, 1);
    // The live timeout is the site's only echo, so the loss is 100 %; counting the stored reply as
    // well would make it 50 %.
    EXPECT_EQ(rows[1].lossPercent, 100.0) << "the stored sample of a kept site is not added";
    // The outage began at 1 s and the snapshot is taken at 11 s, so its start survived the change
    // of list.
    EXPECT_EQ(rows[1].downtime, milliseconds(10'000));

    // The same sites again wait for nothing.
    table.setSites({added, Site});
    EXPECT_FALSE(table.awaitingSeed());
}

TEST(SiteStatistics, TheMonitorsEventsFeedTheTable) {
    test::MonitorRig rig;
    SiteStatisticsTable table;
    rig.events.subscribe(table);
    int told = 0;
    table.setOnChange([&] { ++told; });
    rig.load({{"127.0.0.2", "Plant 2", test::ScriptedEchoService::neverAnswers()},
              {"127.0.0.3", "Plant 3", test::ScriptedEchoService::icmpError("127.0.0.254")}});
    // The reset comes after setOnChange, so it is itself the first call counted in the total
    // checked at the end.
    table.reset({{"127.0.0.2", "Plant 2"}, {"127.0.0.3", "Plant 3"}});
    // One echo per visit keeps the number of samples equal to the number of visits, which the
    // count of notifications relies on.
    rig.state.settings.packetsPerSite = 1;
    rig.applyIntervals();
    rig.cycle.resume();
    ASSERT_TRUE(rig.runVisits(2));

    const auto rows = table.snapshot(rig.loop.now());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].status, SiteStatus::Down);
    EXPECT_EQ(rows[0].lossPercent, 100.0);
    EXPECT_EQ(rows[0].lastFailure, "timed out after 2 s");
    EXPECT_EQ(rows[0].outages, 1);
    EXPECT_EQ(rows[1].lastFailure, "host unreachable (ICMP 3/1) from 127.0.0.254");
    // That makes 7. A site that fails again while DOWN adds a sample but no further change.
    EXPECT_EQ(told, 1 + 2 * 2 + 2) << "the reset, four samples and two changes";
}

TEST(SiteStatistics, AnIpv6SitesEvidenceNamesTheIcmpv6ErrorAndItsReporter) {
    test::MonitorRig rig;
    SiteStatisticsTable table;
    rig.events.subscribe(table);
    rig.load({{"2001:db8::9", "Refused six", test::ScriptedEchoService::icmpError("2001:db8::1")},
              {"2001:db8::7", "Silent six", test::ScriptedEchoService::neverAnswers()}});
    table.reset({{"2001:db8::9", "Refused six"}, {"2001:db8::7", "Silent six"}});
    rig.state.settings.packetsPerSite = 1;
    rig.applyIntervals();
    rig.cycle.resume();
    ASSERT_TRUE(rig.runVisits(2));
    const auto rows = table.snapshot(rig.loop.now());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].status, SiteStatus::Down);
    // ICMPv6 numbers its errors differently from ICMP: type 1 code 3 is an unreachable address,
    // while for IPv4 an unreachable host is type 3 code 1. The wording must therefore follow the
    // site's address family.
    EXPECT_EQ(rows[0].lastFailure, "address unreachable (ICMPv6 1/3) from 2001:db8::1");
    EXPECT_EQ(rows[1].lastFailure, "timed out after 2 s");
}

// With DownAfter above 1 the outage's evidence is the run of failed visits; it goes with
// the outage when the site is Up again.
TEST(SiteStatistics, AnOutageAfterSeveralFailedVisitsSaysHowManyAndSince) {
    test::MonitorRig rig;
    SiteStatisticsTable table;
    rig.events.subscribe(table);
    rig.load({{"127.0.0.2", "Plant 2", test::ScriptedEchoService::neverAnswers()}});
    table.reset({{"127.0.0.2", "Plant 2"}});
    rig.state.settings.packetsPerSite = 1;
    rig.state.settings.downAfter = 3;
    rig.state.clockText = "Sun Dec 20, 2026 14:03:07";
    rig.applyIntervals();
    rig.cycle.resume();
    ASSERT_TRUE(rig.runVisits(1));
    // The clock text moves on after the first failed visit. The evidence must still quote
    // 14:03:07, the start of the run, and not the time at which the third failure made the site
    // DOWN.
    rig.state.clockText = "Sun Dec 20, 2026 14:03:15";
    ASSERT_TRUE(rig.runVisits(3));

    auto rows = table.snapshot(rig.loop.now());
    EXPECT_EQ(rows[0].status, SiteStatus::Down);
    EXPECT_EQ(rows[0].lastFailure, "3 failed visits since Sun Dec 20, 2026 14:03:07, the last: timed out after 2 s");

    rig.echo.script("127.0.0.2", test::ScriptedEchoService::answers());
    ASSERT_TRUE(rig.runVisits(4));
    rows = table.snapshot(rig.loop.now());
    EXPECT_EQ(rows[0].status, SiteStatus::Up);
    // Only the account of the failed visits ends with the outage; the last echo's own failure
    // stays, as it does after an ordinary timeout.
    EXPECT_EQ(rows[0].lastFailure, "timed out after 2 s");
}

// A site DOWN before a restart and DOWN at its first visit after it goes on with the same
// outage: it is not counted again; the next one is.
TEST(SiteStatistics, AnOutageGoingOnAcrossARestartIsNotANewOne) {
    test::MonitorRig rig;
    SiteStatisticsTable table;
    rig.events.subscribe(table);
    const SiteKey plant{"127.0.0.2", "Plant 2"};
    rig.load({{plant.address, plant.location, test::ScriptedEchoService::neverAnswers()}});
    table.reset({plant});
    rig.state.settings.packetsPerSite = 1;
    // The kept state is handed over before the cycle resumes, so the first visit already knows
    // that the site was DOWN.
    rig.cycle.takeKeptStates({{plant, KeptSiteState{SiteStatus::Down, "then", WallTime{}, true, 3}}});
    rig.applyIntervals();
    rig.cycle.resume();
    ASSERT_TRUE(rig.runVisits(1));
    EXPECT_EQ(table.snapshot(rig.loop.now())[0].status, SiteStatus::Down);
    // The status is DOWN but the count stays 0, because this outage began before the restart.
    EXPECT_EQ(table.snapshot(rig.loop.now())[0].outages, 0);
    rig.echo.script(plant.address, test::ScriptedEchoService::answers());
    ASSERT_TRUE(rig.runVisits(2));
    // The site has answered in between, which ended the kept outage, so failing again starts a new
    // one and brings the count to 1.
    rig.echo.script(plant.address, test::ScriptedEchoService::neverAnswers());
    ASSERT_TRUE(rig.runVisits(3));
    EXPECT_EQ(table.snapshot(rig.loop.now())[0].status, SiteStatus::Down);
    EXPECT_EQ(table.snapshot(rig.loop.now())[0].outages, 1);
}

}  // namespace
}  // namespace quorlan
