/*
 * Runs one pass of the monitor over 200 loopback hosts at once and checks that the silenced ones,
 * and no others, are found down. The child first installs the drop rules, then starts a competing
 * ping flood, then builds the monitor on an event loop and runs it until each row has a status.
 * The grid and the log are then reduced to counts, which the parent compares with the numbers
 * expected.
 */
#include <gtest/gtest.h>

#include <set>

#include "monitor/MonitorCycle.h"
#include "tests/net/live/ChildNetns.h"
#include "tests/support/FakeWindow.h"

namespace quorlan::nettest {
namespace {

// The monitor cycle with 200 lanes on real sockets, in a namespace of its own: 200
// loopback hosts, 3 of them silenced by nftables, while another program floods a
// fourth address. One pass must give exactly the 3 outages and 197 hosts up.
const std::set<std::string> Silent = {"127.0.1.17", "127.0.1.99", "127.0.1.150"};
// Also the last octet of the last address, so it must stay within one octet; the lane count and
// the grid's size follow it.
constexpr int Hosts = 200;

void silenceAll() {
    runOrSkip({"nft", "add", "table", "inet", "t"});
    runOrSkip({"nft", "add", "chain", "inet", "t", "in", "{ type filter hook input priority 0; }"});
    // The echo request is dropped on the input side, so the host gives no answer and its lane has
    // to wait out the timeout.
    for (const auto& address : Silent)
        runOrSkip({"nft", "add", "rule", "inet", "t", "in", "ip", "daddr", address, "icmp", "type",
                   "echo-request", "drop"});
}

Report onePass() {
    PollEventLoop loop;
    IcmpEchoService service(loop);
    ProgramState state;
    state.settings = {1, 1, 0, 1, Hosts};  // 1 s timeout, 1 packet, no packet delay, 1 s between visits
    state.clockText = "Mon Dec 21, 2026 01:00:00";
    SiteGrid grid;
    // Row 0 is the fixed heading row; the hosts are in rows 1 to 200.
    grid.setRowCount(Hosts + 1);
    grid.setFixedRows(1);
    for (int i = 1; i <= Hosts; ++i) {
        grid.setCell(SiteGrid::Address, i, "127.0.1." + std::to_string(i));
        grid.setCell(SiteGrid::Location, i, "Host " + std::to_string(i));
    }
    WindowTimers timers(loop);
    timers.packetTimer->setInterval(0);
    timers.siteTimer->setInterval(1000);
    test::FakeStatusPanels panels;
    test::FakeLogLines log;
    test::FakeWindowShell window;
    EchoProbe probe(service, state);
    MonitorCycle cycle(MonitorDeps{state, grid, timers, panels, log, window, probe, loop});

    // Status cells start empty, so a pass is over when none is empty any more.
    const auto visited = [&] {
        for (int i = 1; i <= Hosts; ++i)
            if (grid.cell(SiteGrid::Status, i).empty()) return false;
        return true;
    };
    cycle.resume();
    const bool passed = loop.runUntil(visited, std::chrono::seconds(15));
    // The loop is not run again after this, so the figures below describe one moment.
    cycle.shutdown();

    int downLines = 0, up = 0;
    std::string wrong;
    // Counts the lines that begin with DOWN and a tab; the same word further along a line does not
    // count.
    for (const auto& line : log.lines) downLines += line.rfind("DOWN\t", 0) == 0;
    for (int i = 1; i <= Hosts; ++i) {
        const std::string& address = grid.cell(SiteGrid::Address, i);
        const std::string& status = grid.cell(SiteGrid::Status, i);
        up += status == "Up";
        if ((status == "Up") == (Silent.count(address) != 0)) wrong += address + "=" + status + " ";
    }
    return {{"passed", std::to_string(passed)},
            {"method", std::to_string(static_cast<int>(service.method()))},
            {"downLines", std::to_string(downLines)},
            {"up", std::to_string(up)},
            {"lines", std::to_string(log.lines.size())},
            {"wrong", wrong}};
}

TEST(LanesInNamespace, OnePassOfTwoHundredLanesFindsExactlyTheSilencedHosts) {
    const auto child = inOwnNetns([] {
        silenceAll();
        // Another program's flood: its replies reach every raw socket of the namespace.
        if (spawn({"ping", "-f", "-q", "-w", "10", "127.0.2.250"}) < 0) throw std::runtime_error("cannot start ping");
        return onePass();
    });
    if (child.kind == ChildRun::Kind::Skipped) GTEST_SKIP() << child.why;
    ASSERT_EQ(child.kind, ChildRun::Kind::Done) << child.why;
    EXPECT_EQ(child.report.at("passed"), "1");
    // Only a raw socket is handed the flood's replies, so on another kind of socket the test would
    // not exercise telling them apart.
    EXPECT_EQ(child.report.at("method"), std::to_string(static_cast<int>(EchoMethod::RawSocket)));
    EXPECT_EQ(child.report.at("downLines"), "3");
    EXPECT_EQ(child.report.at("up"), "197");
    // One line for each host: 3 outages and 197 hosts up.
    EXPECT_EQ(child.report.at("lines"), "200");
    EXPECT_EQ(child.report.at("wrong"), "");
}

}  // namespace
}  // namespace quorlan::nettest
