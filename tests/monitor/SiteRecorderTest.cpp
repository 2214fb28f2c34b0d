#include "monitor/SiteRecorder.h"

#include <gtest/gtest.h>

#include "alerts/ChangeNews.h"
#include "tests/monitor/MonitorRig.h"

namespace quorlan {
namespace {

using test::EchoStep;
using test::MonitorRig;
using test::SiteRow;

const std::string Clock = "Tue Mar 03, 1998 10:00:00";
const std::string Address = "10.0.0.1";

// What a visit brought, in the order it came: "Up", "DOWN", "DOWN after 3" (a change to
// DOWN after more than one failed visit), "degraded", "recovered"; joined by "+".
// A DOWN's first failure is the first lost echo since the last answered one.
struct Marks : MonitorEventListener {
    void onSample(const ProbeSample& s) override {
        if (s.valid)
            firstLost.reset();
        else if (!firstLost)
            firstLost = s.at.wall;
    }
    void onStateChange(const StateChange& c) override {
        add(c.failedVisits > 1 ? statusText(c.newStatus) + " after " + std::to_string(c.failedVisits) : statusText(c.newStatus));
        if (c.failedVisits > 1) {
            EXPECT_EQ(c.failingSince, Clock);
        }
        if (c.newStatus == SiteStatus::Down) {
            EXPECT_TRUE(c.firstFailureAt);
            EXPECT_EQ(c.firstFailureAt, firstLost);
        }
    }
    void onDegradedChange(const DegradedChange& c) override {
        degradedNow = c.degraded;
        add(c.degraded ? "degraded" : "recovered");
        EXPECT_EQ(c.reason.empty(), !c.degraded);
    }
    void add(const std::string& mark) { current += (current.empty() ? "" : "+") + mark; }
    std::string current;
    bool degradedNow = false;
    std::optional<WallTime> firstLost;
};

std::vector<EchoStep> repeat(std::vector<EchoStep> steps, int times) {
    std::vector<EchoStep> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), steps.begin(), steps.end());
    return all;
}

EchoStep reply(std::uint32_t afterMs = 1) {
    EchoStep s;
    s.afterMs = afterMs;
    return s;
}
EchoStep lost() { return test::ScriptedEchoService::neverAnswers().front(); }

// With one packet per visit a failed visit is two lost echoes (the packet and its retry).
const std::vector<EchoStep> kGoodThenFailed = {reply(), lost(), lost()};

struct Scenario {
    const char* name;
    std::int16_t downAfter, upAfter, lossWarn, rttWarn;
    std::string status;  // the Status cell before the first visit
    std::vector<EchoStep> script;
    std::vector<std::string> perVisit;
};

std::vector<Scenario> scenarios() {
    std::vector<EchoStep> burst = repeat({reply()}, 10);
    burst.insert(burst.end(), {lost(), lost()});
    const std::vector<EchoStep> quiet = repeat({reply()}, 30);
    burst.insert(burst.end(), quiet.begin(), quiet.end());
    return {
        {"lossy at DownAfter 1: every failed visit is an outage", 1, 1, 0, 0, "", kGoodThenFailed,
         {"Up", "DOWN", "Up", "DOWN", "Up", "DOWN"}},
        {"lossy at DownAfter 3: never DOWN", 3, 1, 0, 0, "", kGoodThenFailed, {"Up", "", "", "", "", ""}},
        {"silent at DownAfter 3: DOWN at the third visit, not before", 3, 1, 0, 0, "", {lost()},
         {"", "", "DOWN after 3", "", ""}},
        {"a site once Up is DOWN after DownAfter failed visits", 2, 1, 0, 0, "Up", {lost()}, {"", "DOWN after 2", ""}},
        {"UpAfter 2: a DOWN site that answers is Up at its second good visit", 1, 2, 0, 0, "DOWN", {reply()},
         {"", "Up", "", ""}},
        {"UpAfter 2: a DOWN site answering every other visit stays DOWN", 1, 2, 0, 0, "DOWN", kGoodThenFailed,
         {"", "", "", "", "", ""}},
        // 2 lost of 12 echoes is over 10 %; 2 of 20 is not.
        {"LossWarn 10 crossed both ways while Up", 3, 1, 10, 0, "", burst,
         {"Up", "", "", "", "", "", "", "", "", "", "degraded", "", "", "", "", "", "", "", "recovered", ""}},
        {"LossWarn 0 is off", 3, 1, 0, 0, "", burst, std::vector<std::string>(1, "Up")},
        {"RttWarn 50: slow replies mark the link, and going DOWN ends the mark", 1, 1, 0, 50, "",
         {reply(80), lost(), lost()}, {"Up+degraded", "DOWN+recovered", "Up+degraded"}},
    };
}

// Both ways of visiting share the rule: one site at a time (the cycle's timers) and the
// lanes (Sites at Once above 1).
class StatusRule : public ::testing::TestWithParam<int> {};

TEST_P(StatusRule, ScenariosInSimulatedTime) {
    for (const Scenario& sc : scenarios()) {
        SCOPED_TRACE(sc.name);
        MonitorRig rig;
        rig.load({SiteRow{Address, "Depot", sc.script, sc.status}});
        MonitorSettings& s = rig.state.settings;
        s.sitesAtOnce = static_cast<std::int16_t>(GetParam());
        s.packetsPerSite = 1;
        s.downAfter = sc.downAfter;
        s.upAfter = sc.upAfter;
        s.lossWarn = sc.lossWarn;
        s.rttWarn = sc.rttWarn;
        rig.state.clockText = Clock;
        rig.applyIntervals();
        Marks marks;
        rig.events.subscribe(marks);
        rig.cycle.resume();

        std::vector<std::string> seen;
        for (std::size_t visit = 1; visit <= sc.perVisit.size(); ++visit) {
            ASSERT_TRUE(rig.runVisits(static_cast<int>(visit)));
            seen.push_back(marks.current);
            marks.current.clear();
            // What the window asks agrees with the events.
            EXPECT_EQ(rig.cycle.degradedReason({Address, "Depot"}).empty(), !marks.degradedNow) << "visit " << visit;
        }
        EXPECT_EQ(seen, sc.perVisit);
        rig.events.unsubscribe(marks);
    }
}

INSTANTIATE_TEST_SUITE_P(CycleAndLanes, StatusRule, ::testing::Values(1, 2), [](const auto& info) {
    return info.param == 1 ? std::string("OneAtATime") : std::string("Lanes");
});

// A packet is recorded as it comes; within one visit only the first failure counts, so
// more packets per visit do not bring the outage sooner.
TEST(StatusRule, APacketsVisitCountsOnceTowardsDownAfter) {
    MonitorRig rig;
    rig.load({SiteRow{Address, "Depot", {lost()}, "Up"}});
    rig.state.settings.sitesAtOnce = 1;
    rig.state.settings.packetsPerSite = 3;
    rig.state.settings.downAfter = 2;
    rig.state.clockText = Clock;
    rig.applyIntervals();
    rig.cycle.resume();
    ASSERT_TRUE(rig.runVisits(1));
    EXPECT_TRUE(rig.log.lines.empty()) << "three failed packets are one failed visit";
    ASSERT_TRUE(rig.runVisits(2));
    EXPECT_EQ(rig.log.lines, (std::vector<std::string>{"DOWN\t" + Address + "\t" + Clock + "\tDepot"}));
    EXPECT_EQ(rig.window.beeps, 1);
    EXPECT_EQ(rig.grid.cell(SiteGrid::Status, 1), "DOWN");
}

// A site the history kept goes on from its status: its first visit marks it at once,
// with the kept Since while the rule keeps the status, and only a different status is
// news. The beep, as the news, is for a real change.
TEST(StatusRule, AKeptStatusGoesOnAndOnlyAChangeFromItIsNews) {
    const WallTime keptSince{std::chrono::seconds(1'600'000'000)};
    const std::string keptText = "Mon Jan 04, 2027 03:00:00";
    const struct {
        const char* name;
        SiteStatus kept;
        std::int16_t downAfter, upAfter;
        std::vector<EchoStep> script;
        std::string status, since;
        bool news;
        int beeps;
        bool undecided = false;  // the rule is half way to a change
    } cases[] = {
        {"DOWN, still silent at DownAfter 2: DOWN at once, as before", SiteStatus::Down, 2, 1, {lost()}, "DOWN", keptText, false, 0},
        {"DOWN, answers at UpAfter 1: Up, and that is news", SiteStatus::Down, 2, 1, {reply()}, "Up", Clock, true, 0},
        {"DOWN, answers once at UpAfter 2: still DOWN", SiteStatus::Down, 1, 2, {reply()}, "DOWN", keptText, false, 0, true},
        {"Up, answers: Up as before", SiteStatus::Up, 1, 1, {reply()}, "Up", keptText, false, 0},
        {"Up, fails once at DownAfter 2: still Up", SiteStatus::Up, 2, 1, {lost()}, "Up", keptText, false, 0, true},
        {"Up, fails at DownAfter 1: DOWN, news, and the beep", SiteStatus::Up, 1, 1, {lost()}, "DOWN", Clock, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorRig rig;
        rig.load({SiteRow{Address, "Depot", c.script}});
        rig.state.settings.packetsPerSite = 1;
        rig.state.settings.downAfter = c.downAfter;
        rig.state.settings.upAfter = c.upAfter;
        rig.state.clockText = Clock;
        rig.applyIntervals();
        rig.cycle.takeKeptStates({{{Address, "Depot"}, KeptSiteState{c.kept, keptText, keptSince, true, 7}}});
        std::vector<StateChange> changes;
        struct Heard : MonitorEventListener {
            std::vector<StateChange>* out;
            void onStateChange(const StateChange& change) override { out->push_back(change); }
        } heard;
        heard.out = &changes;
        rig.events.subscribe(heard);
        rig.cycle.resume();
        ASSERT_TRUE(rig.runVisits(1));
        rig.events.unsubscribe(heard);

        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].oldStatus, SiteStatus::NotVisited);
        EXPECT_EQ(statusText(changes[0].newStatus), c.status);
        ASSERT_TRUE(changes[0].kept.has_value());
        EXPECT_EQ(changes[0].kept->since, keptSince);
        EXPECT_EQ(isNews(changes[0]), c.news);
        EXPECT_EQ(rig.grid.cell(SiteGrid::Status, 1), c.status);
        EXPECT_EQ(rig.grid.cell(SiteGrid::Since, 1), c.since);
        EXPECT_EQ(rig.log.lines, (std::vector<std::string>{c.status + "\t" + Address + "\t" + Clock + "\tDepot"}))
            << "the window's log keeps the first result's line";
        EXPECT_EQ(rig.window.beeps, c.beeps);
        EXPECT_EQ(rig.cycle.undecided({Address, "Depot"}), c.undecided);
    }
}

// The site table shows what the rule decided, and a row loaded anew for a site that stays
// in the list (a change on disk) is degraded again at once: the rule's memory of the site
// outlives its row.
TEST(StatusRule, ADegradedSiteStaysDegradedInTheListLoadedAgain) {
    MonitorRig rig;
    rig.load({SiteRow{Address, "Depot", {reply(80)}, ""}});
    rig.state.settings.sitesAtOnce = 1;
    rig.state.settings.rttWarn = 50;
    rig.state.clockText = Clock;
    rig.applyIntervals();
    rig.cycle.resume();
    ASSERT_TRUE(rig.runVisits(1));
    ASSERT_TRUE(rig.grid.site(1).degraded);
    EXPECT_EQ(rig.grid.counts().degraded, 1);

    rig.cycle.stop();
    rig.grid.setSite(1, Site{{Address, "Depot"}, SiteStatus::Up, Clock, false, {}});
    EXPECT_EQ(rig.grid.counts().degraded, 0);
    rig.cycle.resume();
    EXPECT_TRUE(rig.grid.site(1).degraded);
    EXPECT_EQ(rig.grid.counts().degraded, 1);
}

TEST(EchoWindow, LossAndRoundTripOverTheLastHundredEchoes) {
    EchoWindow w;
    EXPECT_EQ(degradedReason(w, 10, 100), "");
    for (int i = 0; i < 100; ++i) w.add(i < 30, 200'000);
    EXPECT_EQ(degradedReason(w, 10, 0), "30 % of the last 100 echoes lost (warning above 10 %)");
    EXPECT_EQ(degradedReason(w, 30, 0), "") << "at the warning is not over it";
    EXPECT_EQ(degradedReason(w, 0, 150), "round trip 200 ms on average (warning above 150 ms)");
    EXPECT_EQ(degradedReason(w, 10, 150),
              "30 % of the last 100 echoes lost (warning above 10 %); round trip 200 ms on average (warning above "
              "150 ms)");
    for (int i = 0; i < 30; ++i) w.add(false, 10'000);  // the oldest lost ones drop out
    EXPECT_EQ(w.count(), 100u);
    EXPECT_DOUBLE_EQ(w.lossPercent(), 0);
    EXPECT_EQ(degradedReason(w, 10, 0), "");

    EchoWindow few;
    for (int i = 0; i < 9; ++i) few.add(i < 5, 1'000);
    EXPECT_EQ(degradedReason(few, 10, 0), "") << "nine echoes say too little";
}

}  // namespace
}  // namespace quorlan
