#include "monitor/MonitorLanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "tests/monitor/MonitorRig.h"

namespace quorlan {
namespace {

using test::EchoStep;
using test::MonitorRig;
using test::ScriptedEchoService;
using test::SiteRow;

const std::string Clock = "Tue Mar 03, 1998 10:00:00";

std::string line(const std::string& status, const std::string& address, const std::string& location) {
    return status + '\t' + address + '\t' + Clock + '\t' + location;
}

struct Counted : MonitorEventListener {
    void onSample(const ProbeSample&) override { ++samples; }
    void onStateChange(const StateChange& c) override { lines.push_back(c.logLine); }
    int samples = 0;
    std::vector<std::string> lines;
};

struct LaneRig : MonitorRig {
    explicit LaneRig(int sitesAtOnce, const std::vector<SiteRow>& sites, std::int16_t interPacketDelay = 1000,
                     std::int16_t interSiteDelay = 3) {
        load(sites);
        state.settings.sitesAtOnce = static_cast<std::int16_t>(sitesAtOnce);
        state.settings.interPacketDelay = interPacketDelay;
        state.settings.interSiteDelay = interSiteDelay;
        state.clockText = Clock;
        applyIntervals();
        cycle.events().subscribe(events);
    }
    ~LaneRig() { cycle.events().unsubscribe(events); }

    // True when two echoes to one address were ever in flight together: one lane sends
    // to its row one echo after another, so that means two lanes on one row.
    // Sends before `from` belong to an older generation, cancelled at its restart.
    bool twoLanesOnOneRow(std::size_t from = 0) const {
        std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> spans;
        for (std::size_t i = from; i < echo.sent().size(); ++i) {
            const auto& s = echo.sent()[i];
            const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count();
            spans[s.address].push_back({at, at + answerMs.at(s.address)});
        }
        for (auto& [address, list] : spans) {
            std::sort(list.begin(), list.end());
            for (std::size_t i = 1; i < list.size(); ++i)
                if (list[i].first < list[i - 1].second) return true;
        }
        return false;
    }

    Counted events;
    std::map<std::string, std::int64_t> answerMs;  // how long each address keeps an echo in flight
};

std::vector<SiteRow> answering(int count, std::uint32_t afterMs, std::map<std::string, std::int64_t>* spans = nullptr) {
    std::vector<SiteRow> rows;
    for (int i = 1; i <= count; ++i) {
        const std::string address = "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
        rows.push_back({address, "Site " + std::to_string(i), ScriptedEchoService::answers(afterMs)});
        if (spans) (*spans)[address] = afterMs;
    }
    return rows;
}

TEST(MonitorLanes, PanelTextCountsTheSitesInFlight) {
    EXPECT_EQ(lanesPanelText(0, "Idle"), "Idle");
    EXPECT_EQ(lanesPanelText(1, "Idle"), "Pinging: 1 site");
    EXPECT_EQ(lanesPanelText(200, "Idle"), "Pinging: 200 sites");
}

// K lanes over fewer and more rows than K: every row is visited, never by two lanes at
// once, and the events match the cells and the log.
TEST(MonitorLanes, LanesShareTheRowsWithoutEverVisitingOneTwice) {
    const struct {
        const char* name;
        int lanes;
        int rows;
        std::int64_t runMs;
        int concurrentAtStart;  // echoes in flight just after the first packets left
    } cases[] = {
        {"two lanes, one row", 2, 1, 20'000, 1},
        {"two lanes, five rows", 2, 5, 20'000, 2},
        {"three lanes, two rows", 3, 2, 20'000, 2},
        {"three lanes, three rows", 3, 3, 20'000, 3},
        {"three lanes, seven rows", 3, 7, 30'000, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::int64_t> spans;
        const auto sites = answering(c.rows, 400, &spans);
        LaneRig rig(c.lanes, sites);
        rig.answerMs = spans;
        rig.cycle.resume();
        rig.loop.advance(3000 + 1000 + 5);  // the site delay, the packet delay, the pacing
        EXPECT_EQ(rig.echo.inFlight(), c.concurrentAtStart);
        rig.loop.advance(c.runMs);

        std::vector<std::string> expected;
        for (const auto& s : sites) expected.push_back(line("Up", s.address, s.location));
        std::vector<std::string> log = rig.log.lines;
        std::sort(log.begin(), log.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(log, expected);
        EXPECT_FALSE(rig.twoLanesOnOneRow());
        for (const auto& s : sites) EXPECT_GE(rig.echo.sentTo(s.address), 2) << s.address;
        EXPECT_EQ(rig.events.samples, static_cast<int>(rig.echo.sent().size()) - rig.echo.inFlight());
        EXPECT_EQ(rig.events.lines, rig.log.lines);
        EXPECT_FALSE(rig.siteTimer().enabled()) << "lanes keep the window's timers off";
        EXPECT_FALSE(rig.packetTimer().enabled());
        EXPECT_EQ(rig.grid.cell(SiteGrid::Status, 0), "Status") << "the header is never probed";
    }
}

TEST(MonitorLanes, PanelOneSaysHowManySitesAreInFlightAndIdleBetween) {
    std::map<std::string, std::int64_t> spans;
    LaneRig rig(2, answering(3, 1, &spans));
    rig.cycle.resume();
    rig.loop.advance(9000);
    // Both lanes take a row after the site delay; a packet delay later both visits end
    // within a few milliseconds, and the first lane takes row 3 one site delay after.
    const std::vector<std::string> expected = {"Pinging: 1 site", "Pinging: 2 sites", "Pinging: 1 site", "Idle",
                                               "Pinging: 1 site", "Pinging: 2 sites"};
    EXPECT_EQ(rig.panel1(), expected);
}

TEST(MonitorLanes, ASilentSiteHoldsOnlyItsOwnLane) {
    LaneRig rig(2, {{"127.0.2.1", "Dark", ScriptedEchoService::neverAnswers()},
                    {"127.0.2.2", "Near", ScriptedEchoService::answers()},
                    {"127.0.2.3", "Far", ScriptedEchoService::answers()}});
    rig.answerMs = {{"127.0.2.1", 2000}, {"127.0.2.2", 1}, {"127.0.2.3", 1}};
    rig.cycle.resume();
    // The silent visit: two packets of two 2 s tries each, from 4 s to 13 s. Meanwhile the
    // other lane visits Near and then Far.
    rig.loop.advance(9500);
    EXPECT_EQ(rig.log.lines, (std::vector<std::string>{line("Up", "127.0.2.2", "Near"),
                                                       line("DOWN", "127.0.2.1", "Dark"),
                                                       line("Up", "127.0.2.3", "Far")}));
    EXPECT_EQ(rig.window.beeps, 1);
    EXPECT_EQ(rig.echo.sentTo("127.0.2.1"), 3) << "the first packet's two tries and the second's first";
    EXPECT_FALSE(rig.twoLanesOnOneRow());
}

TEST(MonitorLanes, AFailedEchoGetsItsSecondTryInsideTheLane) {
    LaneRig rig(2, {{"127.0.3.1", "Flaky", ScriptedEchoService::answersEveryOther()},
                    {"127.0.3.2", "Steady", ScriptedEchoService::answers()}});
    rig.answerMs = {{"127.0.3.1", 2000}, {"127.0.3.2", 1}};
    rig.cycle.resume();
    rig.loop.advance(3000 + 1000 + 2000 + 1000 + 2000 + 10);  // one visit of Flaky
    EXPECT_EQ(rig.log.lines, (std::vector<std::string>{line("Up", "127.0.3.2", "Steady"),
                                                       line("Up", "127.0.3.1", "Flaky")}));
    EXPECT_EQ(rig.echo.sentTo("127.0.3.1"), 4) << "each packet: a missed echo, then its second try";
    EXPECT_EQ(rig.window.beeps, 0);
}

// A restart in the middle of a pass: Data > Monitor... onto other sites, or a Setup apply
// with another lane count. Nothing of the old lanes records, on old rows or new.
TEST(MonitorLanes, ARestartEndsEveryLaneAndNothingOlderRecords) {
    for (const int after : {2, 1, 3}) {
        SCOPED_TRACE(after);
        LaneRig rig(3, answering(6, 1500));
        rig.cycle.resume();
        rig.loop.advance(4500);  // three echoes in flight, their replies 0.5 s away
        ASSERT_EQ(rig.echo.inFlight(), 3);

        rig.cycle.stop();
        rig.load({{"127.0.4.1", "New 1", ScriptedEchoService::neverAnswers()},
                  {"127.0.4.2", "New 2", ScriptedEchoService::neverAnswers()}});
        rig.state.currentRow = 0;
        rig.state.settings.sitesAtOnce = static_cast<std::int16_t>(after);
        rig.cycle.resume();
        EXPECT_EQ(rig.echo.cancelled(), 3);
        rig.loop.advance(25'000);

        EXPECT_EQ(rig.log.lines, (std::vector<std::string>{line("DOWN", "127.0.4.1", "New 1"),
                                                           line("DOWN", "127.0.4.2", "New 2")}));
        EXPECT_EQ(rig.window.beeps, 2);
    }
}

// Restarts at random moments of random lists: a list switch, a Setup apply with another
// lane count, or a close. After a switch, every line names a site of the new list; no row
// is ever in two lanes; after a close nothing happens at all.
TEST(MonitorLanes, RestartsAtRandomMomentsLeaveOnlyTheNewGeneration) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rnd(seed);
        const auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rnd); };
        const auto randomRows = [&](const std::string& prefix, std::map<std::string, std::int64_t>& spans) {
            std::vector<SiteRow> rows;
            for (int i = 1, n = between(1, 6); i <= n; ++i) {
                const std::string address = prefix + std::to_string(i);
                const auto after = static_cast<std::uint32_t>(between(1, 1500));
                const bool silent = between(0, 2) == 0;
                rows.push_back({address, prefix + "site " + std::to_string(i),
                                silent ? ScriptedEchoService::neverAnswers() : ScriptedEchoService::answers(after)});
                spans[address] = silent ? 2000 : after;
            }
            return rows;
        };
        std::map<std::string, std::int64_t> spans;
        LaneRig rig(between(2, 5), randomRows("127.0.6.", spans), static_cast<std::int16_t>(between(0, 2) * 500),
                    static_cast<std::int16_t>(between(1, 2)));
        rig.answerMs = spans;
        rig.cycle.resume();
        rig.loop.advance(between(0, 9000));

        const int kind = between(0, 2);
        if (kind == 2) {
            rig.cycle.shutdown();
            const std::size_t lines = rig.log.lines.size();
            const std::size_t sent = rig.echo.sent().size();
            rig.loop.advance(30'000);
            EXPECT_EQ(rig.log.lines.size(), lines);
            EXPECT_EQ(rig.echo.sent().size(), sent);
            EXPECT_EQ(rig.echo.inFlight(), 0);
            continue;
        }
        rig.cycle.stop();
        const std::size_t before = rig.log.lines.size();
        const std::size_t sentBefore = rig.echo.sent().size();
        if (kind == 0) {
            rig.load(randomRows("127.0.7.", spans));
            rig.answerMs = spans;
            rig.state.currentRow = 0;
        }
        rig.state.settings.sitesAtOnce = static_cast<std::int16_t>(between(1, 5));
        rig.cycle.resume();
        rig.loop.advance(30'000);
        EXPECT_FALSE(rig.twoLanesOnOneRow(sentBefore));
        if (kind == 0) {
            for (std::size_t i = before; i < rig.log.lines.size(); ++i)
                EXPECT_NE(rig.log.lines[i].find("\t127.0.7."), std::string::npos) << rig.log.lines[i];
        }
        EXPECT_EQ(rig.events.lines, rig.log.lines);
    }
}

TEST(MonitorLanes, ARestartFromInsideABeepLeavesOnlyTheNewLanes) {
    LaneRig rig(3, {{"127.0.5.1", "A", ScriptedEchoService::neverAnswers()},
                    {"127.0.5.2", "B", ScriptedEchoService::neverAnswers()},
                    {"127.0.5.3", "C", ScriptedEchoService::neverAnswers()}});
    rig.answerMs = {{"127.0.5.1", 2000}, {"127.0.5.2", 2000}, {"127.0.5.3", 2000}};
    int restarts = 0;
    rig.window.onBeep = [&] {
        if (restarts++ == 0) rig.cycle.resume();  // a nested loop running a Setup apply
    };
    rig.cycle.resume();
    rig.loop.advance(3000 + 1000 + 4000 + 5);
    // A and B time out together: A's DOWN beeps and restarts; B's second try never ends.
    EXPECT_EQ(rig.log.lines.size(), 1u);
    rig.loop.advance(12'000);
    EXPECT_EQ(rig.log.lines.size(), 3u);
    EXPECT_FALSE(rig.twoLanesOnOneRow());
}

// The cycle's rests hold for lanes too: nothing to learn, nothing probed or recorded.
TEST(MonitorLanes, NoSiteRowsOrNoEchoSocketKeepEveryLaneIdle) {
    const struct {
        const char* name;
        int rows;
        bool noSocket;
        const char* panel1;
    } cases[] = {
        {"no site rows", 0, false, "Idle"},
        {"no echo socket", 5, true, "No permission to ping (see Help)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LaneRig rig(3, answering(c.rows, 1));
        if (c.noSocket) rig.echo.setUnavailable("Operation not permitted");
        rig.cycle.resume();
        rig.loop.advance(60'000);
        EXPECT_TRUE(rig.echo.sent().empty());
        EXPECT_TRUE(rig.log.lines.empty());
        EXPECT_EQ(rig.window.beeps, 0);
        EXPECT_EQ(rig.panels.texts[1], c.panel1);
        EXPECT_EQ(rig.loop.armedTimers(), 0) << "the lanes wait for the next restart";
    }
}

TEST(MonitorLanes, EchoesOfAllLanesLeaveAtMostTenInTenMilliseconds) {
    // No delays at all (a hand-edited trov.ini): every lane asks for its next echo at once.
    LaneRig rig(64, answering(300, 1), 0, 0);
    rig.cycle.resume();
    rig.loop.advance(3000);
    const auto& sent = rig.echo.sent();
    ASSERT_GT(sent.size(), 1500u);
    // The default 1,000 a second, five at a tick every 5 ms.
    for (std::size_t i = 10; i < sent.size(); ++i)
        ASSERT_GE(sent[i].at - sent[i - 10].at, std::chrono::milliseconds(10)) << "echo " << i;
    // Evenly: the pacer never idles while a lane waits for it.
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(sent.back().at - sent.front().at);
    EXPECT_LE(span.count(), static_cast<std::int64_t>(sent.size()) + 5);
    EXPECT_EQ(rig.log.lines.size(), 300u);
}

TEST(MonitorLanes, EchoesLeaveAtTheRateOfTheSettingSeveralAMillisecond) {
    LaneRig rig(1024, answering(3000, 1), 0, 0);
    rig.state.settings.echoesPerSecond = 5000;
    rig.cycle.resume();
    rig.loop.advance(1000);
    std::map<std::int64_t, int> perMs;
    for (const auto& s : rig.echo.sent()) ++perMs[std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count()];
    ASSERT_GT(perMs.size(), 900u);
    int total = 0;
    for (const auto& [ms, n] : perMs) {
        EXPECT_LE(n, 5) << "at " << ms;
        total += n;
    }
    EXPECT_GE(total, 4500);
}

}  // namespace
}  // namespace quorlan
