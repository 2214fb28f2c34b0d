/*
 * Drives a monitor cycle over five scripted sites on a simulated loop and checks that each is
 * judged by its own rules rather than by one shared setting. The rules text is parsed, resolved
 * against the sites and put into the rig before the cycle resumes; a listener then records the
 * changes the cycle publishes, while the echo service keeps what was sent. The same expectations
 * run with one site at once and with four, so both ways of visiting must agree.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "rules/RulesReader.h"
#include "rules/RulesResolver.h"
#include "tests/monitor/MonitorRig.h"

namespace quorlan::test {
namespace {

// What each site's changes said, from the stream.
struct Heard : MonitorEventListener {
    std::map<std::string, int> failedVisitsAtDown;  // by address
    std::map<std::string, bool> degraded;
    void onStateChange(const StateChange& c) override {
        if (c.newStatus == SiteStatus::Down) failedVisitsAtDown[c.site.address] = c.failedVisits;
    }
    void onDegradedChange(const DegradedChange& d) override { degraded[d.site.address] = d.degraded; }
};

// Quick gets its values through a group that matches its address, Patient, Satellite and Quiet
// through entries of their own, Fibre through neither. Fibre answers as slowly as Satellite, which
// shows that the default of 0 gives no warning.
const char* const kRules =
    "defaults:\n  rtt_warn: 0\n"
    "groups:\n  - name: Quick\n    match: 127.0.9.1\n    down_after: 1\n    timeout: 1\n    echoes: 1\n"
    "sites:\n"
    "  - address: 127.0.9.2\n    down_after: 4\n"
    "  - address: 127.0.9.3\n    rtt_warn: 200\n"
    "  - address: 127.0.9.5\n    notify: false\n";

class SiteRulesInEffect : public testing::TestWithParam<int> {};

// Sites at Once 1 runs the cycle's own timers, 4 the lanes: both take each site's values.
TEST_P(SiteRulesInEffect, EachSiteGoesDownAndWarnsByItsOwnValues) {
    MonitorRig rig;
    EchoStep answer;
    answer.afterMs = 300;
    const std::vector<EchoStep> slow = {answer};
    rig.load({{"127.0.9.1", "Quick", ScriptedEchoService::neverAnswers()},
              {"127.0.9.2", "Patient", ScriptedEchoService::neverAnswers()},
              {"127.0.9.3", "Satellite", slow},
              {"127.0.9.4", "Fibre", slow},
              {"127.0.9.5", "Quiet", ScriptedEchoService::neverAnswers()}});
    rig.state.settings.sitesAtOnce = static_cast<std::int16_t>(GetParam());
    rig.state.settings.interPacketDelay = 10;
    rig.state.settings.interSiteDelay = 1;
    rig.state.settings.downAfter = 2;  // trov.ini's, for the sites no rule names
    rig.applyIntervals();
    const RulesParse parsed = parseRules(kRules);
    ASSERT_FALSE(parsed.hasErrors());
    rig.rules.put(resolveRules(parsed.document, {{"127.0.9.1", "Quick"}, {"127.0.9.2", "Patient"},
                                                 {"127.0.9.3", "Satellite"}, {"127.0.9.4", "Fibre"},
                                                 {"127.0.9.5", "Quiet"}}),
                  "r.yaml");
    Heard heard;
    rig.cycle.events().subscribe(heard);
    rig.cycle.resume();
    rig.loop.advance(120'000);
    // heard is declared after rig and so destroyed before it: it has to leave the stream first.
    rig.cycle.events().unsubscribe(heard);

    // Whole maps are compared, so a DOWN of Satellite or Fibre would fail too. Quiet's 2 comes
    // from the settings, as its rule sets only notify.
    EXPECT_EQ(heard.failedVisitsAtDown, (std::map<std::string, int>{{"127.0.9.1", 1}, {"127.0.9.2", 4}, {"127.0.9.5", 2}}));
    EXPECT_EQ(heard.degraded, (std::map<std::string, bool>{{"127.0.9.3", true}}));
    // Quiet's DOWN is logged and shown, but not beeped.
    EXPECT_EQ(rig.window.beeps, 2);
    std::map<std::string, std::set<std::uint32_t>> timeouts;
    for (const auto& s : rig.echo.sent()) timeouts[s.address].insert(s.timeoutMs);
    EXPECT_EQ(timeouts["127.0.9.1"], (std::set<std::uint32_t>{1000}));
    EXPECT_EQ(timeouts["127.0.9.2"], (std::set<std::uint32_t>{2000}));
    // Quick's one packet a visit against Patient's two, each with its retry: 2 echoes a
    // visit against 4.
    const int quick = rig.echo.sentTo("127.0.9.1"), patient = rig.echo.sentTo("127.0.9.2");
    EXPECT_EQ(quick % 2, 0);
    EXPECT_EQ(patient % 4, 0);
    // Zero would pass the remainder check as well.
    EXPECT_GT(quick, 0);
}

INSTANTIATE_TEST_SUITE_P(CycleAndLanes, SiteRulesInEffect, testing::Values(1, 4));

}  // namespace
}  // namespace quorlan::test
