/*
 * Takes three IPv6 sites and one IPv4 site through a visit on the rig, then compares what the
 * grid, the log, the echo service and the published samples hold for each. Two sites answer, one
 * stays silent and one is refused by another address, so both ways of going down are covered.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "monitor/MonitorEvents.h"
#include "tests/monitor/MonitorRig.h"

namespace quorlan {
namespace {

using test::MonitorRig;
using test::ScriptedEchoService;

// Later samples overwrite earlier ones, so the two timeouts of the silent site leave one entry and
// the map's size counts sites, not echoes.
struct Samples : MonitorEventListener {
    std::map<std::string, ProbeSample> last;  // by the address as the grid holds it
    void onSample(const ProbeSample& s) override { last[s.site.address] = s; }
};

// IPv6 sites go through the monitor as IPv4 ones do, side by side in lanes: the grid and
// the log keep the text as written, the samples the address the echo went to.
TEST(MonitorIpv6Sites, TheGridShowsUpAndDownForBothFamilies) {
    MonitorRig rig;
    Samples samples;
    rig.events.subscribe(samples);
    rig.state.settings.sitesAtOnce = 4;
    rig.state.settings.packetsPerSite = 1;
    rig.state.clockText = "Mon Mar 02, 1998 09:15:00";
    rig.load({{"::1", "Loopback six", ScriptedEchoService::answers(3)},
              {"2001:DB8::7", "Silent six", ScriptedEchoService::neverAnswers()},
              {"2001:db8::9", "Refused six", ScriptedEchoService::icmpError("2001:db8::1")},
              {"127.0.0.1", "Loopback four", ScriptedEchoService::answers(3)}});
    rig.applyIntervals();
    rig.cycle.resume();
    ASSERT_TRUE(rig.runVisits(1));

    const std::vector<std::pair<std::string, std::string>> want = {
        {"::1", "Up"}, {"2001:DB8::7", "DOWN"}, {"2001:db8::9", "DOWN"}, {"127.0.0.1", "Up"}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Row 0 of the grid is the header, so the first site sits in row 1.
        const int row = static_cast<int>(i) + 1;
        EXPECT_EQ(rig.grid.cell(SiteGrid::Address, row), want[i].first);
        EXPECT_EQ(rig.grid.cell(SiteGrid::Status, row), want[i].second) << want[i].first;
    }
    // With four lanes the lines arrive as the visits end, not in row order, so a sorted copy is
    // compared. Sorting is by byte: DOWN before Up, and DB8 before db8.
    std::vector<std::string> logged = rig.log.lines;
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "DOWN\t2001:DB8::7\tMon Mar 02, 1998 09:15:00\tSilent six",
                          "DOWN\t2001:db8::9\tMon Mar 02, 1998 09:15:00\tRefused six",
                          "Up\t127.0.0.1\tMon Mar 02, 1998 09:15:00\tLoopback four",
                          "Up\t::1\tMon Mar 02, 1998 09:15:00\tLoopback six",
                      }));
    EXPECT_EQ(rig.echo.sentTo("2001:db8::7"), 2) << "the address in its shortest form, tried twice";

    // Checked before the lookups below, because operator[] would quietly add a default sample for
    // a missing address.
    ASSERT_EQ(samples.last.size(), 4u);
    EXPECT_EQ(samples.last["::1"].sentTo, *parseIpv6("::1"));
    EXPECT_TRUE(samples.last["::1"].valid);
    EXPECT_EQ(samples.last["2001:DB8::7"].sentTo, *parseIpv6("2001:db8::7"));
    const ProbeSample& refused = samples.last["2001:db8::9"];
    EXPECT_EQ(refused.outcome, EchoOutcome::IcmpError);
    EXPECT_EQ(refused.reporterAddress, *parseIpv6("2001:db8::1"));
    EXPECT_EQ(refused.reporter, 0u) << "the IPv4 field holds no IPv6 reporter";
    EXPECT_EQ(samples.last["127.0.0.1"].sentTo, IpAddress::v4(test::networkOrder("127.0.0.1")));
}

}  // namespace
}  // namespace quorlan
