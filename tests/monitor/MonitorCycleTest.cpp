/*
 * Drives the monitor cycle through a rig with a simulated loop, scripted echoes and recorded log,
 * panels and beeps. Resuming arms the site delay, the advance picks the next row and arms the
 * packet delay, and each packet sends one echo, or a second if the first fails; the visit ends
 * with Idle and the site delay starts again. A table of scenarios checks whole runs by their
 * results, and the tests after it check exact times, restarts and shutdown. Settings that change
 * the delays go through applyIntervals before the cycle is resumed.
 */
#include "monitor/MonitorCycle.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/monitor/MonitorRig.h"

namespace quorlan {
namespace {

using test::EchoStep;
using test::MonitorRig;
using test::ScriptedEchoService;
using test::SiteRow;

// The tests set this as plain text and expect it back unchanged in log lines and Since cells.
const std::string Clock = "Mon Mar 02, 1998 09:15:00";

std::string line(const std::string& status, const std::string& address,
                 const std::string& location, const std::string& clock = Clock) {
    return status + '\t' + address + '\t' + clock + '\t' + location;
}

// Panel texts of one whole visit: pinging("Plant 1", 2) gives "Pinging: Plant 1 => 1", "Pinging:
// Plant 1 => 2" and "Idle". A second echo within a packet adds no text.
std::vector<std::string> pinging(const std::string& location, int packets) {
    std::vector<std::string> texts;
    for (int i = 1; i <= packets; ++i)
        texts.push_back("Pinging: " + location + " => " + std::to_string(i));
    texts.push_back("Idle");
    return texts;
}

// Joins the texts of several visits in the order given.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// By default a full reply of 32 bytes after 1 ms, which counts as success. Fewer bytes, or a delay
// that reaches the timeout, makes it a failure.
EchoStep reply(std::uint16_t dataSize = 32, std::uint32_t afterMs = 1) {
    EchoStep s;
    s.dataSize = dataSize;
    s.afterMs = afterMs;
    return s;
}

// One echo without an answer. It takes two in a row to fail a packet.
EchoStep silence() {
    EchoStep s;
    s.outcome = EchoOutcome::Timeout;
    return s;
}

// One row of the table below. Designated initializers must follow the order of declaration, so a
// field moved here breaks the rows that name it. The log and the beeps are compared in every
// scenario, so leaving them out demands that there be none.
struct Scenario {
    const char* name;
    std::vector<SiteRow> sites;
    // Visits are counted over the whole run, not for each site: four visits with three sites end
    // on row 1 again.
    int visits = 1;
    std::vector<std::string> log;
    // The row checks run only as far as this list goes, so a list that is too short leaves the
    // later rows unchecked.
    std::vector<std::string> statuses;  // rows 1, 2, ... after the run
    int beeps = 0;
    std::vector<std::string> panels = {};  // panel 1's texts in order; empty: not checked
    // Echoes, not packets. In the wrapping scenario A takes 1, silent B takes 2, C takes 1 and A
    // takes 1 again, which makes 5.
    int sends = -1;                        // -1: not checked
    std::int16_t packetsPerSite = 2;
    // Milliseconds, while the site delay below is in seconds.
    std::int16_t interPacketDelay = 1000;
    std::int16_t interSiteDelay = 3;
    std::string clock = Clock;
    // Simulated time. Six visits of two packets with 1 ms answers and no delays take 12 ms; two
    // visits with a site delay of one second take 2 * (1000 + 2) = 2004 ms.
    std::int64_t elapsedMs = -1;   // from resume to the last visit's end; -1: not checked
    std::vector<std::string> sinces = {};  // rows 1, 2, ...; empty: not checked
};

// The echo counts follow from the two tries of a packet. A silent host with two packets in each of
// two visits gets 2 * 2 * 2 = 8. A host that answers every other echo gets 3 * 2 * 2 = 12 in three
// visits and stays up, as the second try of each packet succeeds. The flapping host needs 1 for
// its first packet and 2 for the failed one, so 3. An address that cannot be pinged sends none,
// yet its visit still ends in DOWN. Later failures of a host already down add no line and no beep.
const Scenario scenarios[] = {
    {.name = "host that answers",
     .sites = {{"127.0.0.1", "Plant 1", ScriptedEchoService::answers()}},
     .log = {line("Up", "127.0.0.1", "Plant 1")},
     .statuses = {"Up"},
     .panels = pinging("Plant 1", 2),
     .sends = 2,
     .sinces = {Clock}},
    {.name = "silent host goes down once",
     .sites = {{"127.0.0.2", "Plant 2", ScriptedEchoService::neverAnswers()}},
     .visits = 2,
     .log = {line("DOWN", "127.0.0.2", "Plant 2")},
     .statuses = {"DOWN"},
     .beeps = 1,
     .panels = concat({pinging("Plant 2", 2), pinging("Plant 2", 2)}),
     .sends = 8},
    {.name = "host answering every other echo stays up",
     .sites = {{"127.0.0.3", "Relay", ScriptedEchoService::answersEveryOther()}},
     .visits = 3,
     .log = {line("Up", "127.0.0.3", "Relay")},
     .statuses = {"Up"},
     .sends = 12},
    {.name = "flapping host changes twice within a visit",
     .sites = {{"127.0.0.4", "Hill", {reply(), silence(), silence()}}},
     .log = {line("Up", "127.0.0.4", "Hill"), line("DOWN", "127.0.0.4", "Hill")},
     .statuses = {"DOWN"},
     .beeps = 1,
     .sends = 3},
    {.name = "empty address sends nothing and goes down",
     .sites = {{"", "Nowhere"}},
     .visits = 2,
     .log = {line("DOWN", "", "Nowhere")},
     .statuses = {"DOWN"},
     .beeps = 1,
     .sends = 0},
    {.name = "host name is not an address",
     .sites = {{"gateway.example", "Depot"}},
     .visits = 2,
     .log = {line("DOWN", "gateway.example", "Depot")},
     .statuses = {"DOWN"},
     .beeps = 1,
     .sends = 0},
    {.name = "all-ones address is refused",
     .sites = {{"255.255.255.255", "Everyone"}},
     .log = {line("DOWN", "255.255.255.255", "Everyone")},
     .statuses = {"DOWN"},
     .beeps = 1,
     .sends = 0},
    {.name = "one site row is visited again and again",
     .sites = {{"127.0.0.5", "Solo", ScriptedEchoService::answers()}},
     .visits = 3,
     .log = {line("Up", "127.0.0.5", "Solo")},
     .statuses = {"Up"},
     .panels = concat({pinging("Solo", 2), pinging("Solo", 2), pinging("Solo", 2)}),
     .sends = 6},
    {.name = "the last row wraps to row 1",
     .sites = {{"127.0.0.6", "A", ScriptedEchoService::answers()},
               {"127.0.0.7", "B", ScriptedEchoService::neverAnswers()},
               {"127.0.0.8", "C", ScriptedEchoService::answers()}},
     .visits = 4,
     .log = {line("Up", "127.0.0.6", "A"), line("DOWN", "127.0.0.7", "B"),
             line("Up", "127.0.0.8", "C")},
     .statuses = {"Up", "DOWN", "Up"},
     .beeps = 1,
     .panels = concat({pinging("A", 1), pinging("B", 1), pinging("C", 1), pinging("A", 1)}),
     .sends = 5,
     .packetsPerSite = 1},
    {.name = "PacketsPerSite 0 makes one packet",
     .sites = {{"127.0.0.9", "Zero", ScriptedEchoService::answers()}},
     .visits = 2,
     .log = {line("Up", "127.0.0.9", "Zero")},
     .statuses = {"Up"},
     .panels = concat({pinging("Zero", 1), pinging("Zero", 1)}),
     .sends = 2,
     .packetsPerSite = 0},
    {.name = "negative PacketsPerSite makes one packet",
     .sites = {{"127.0.0.9", "Minus", ScriptedEchoService::answers()}},
     .log = {line("Up", "127.0.0.9", "Minus")},
     .statuses = {"Up"},
     .panels = pinging("Minus", 1),
     .packetsPerSite = -3},
    {.name = "PacketsPerSite 3 numbers the packets 1 to 3",
     .sites = {{"127.0.0.10", "Three", ScriptedEchoService::answers()}},
     .log = {line("Up", "127.0.0.10", "Three")},
     .statuses = {"Up"},
     .panels = pinging("Three", 3),
     .sends = 3,
     .packetsPerSite = 3},
    // Start-up sets the clock before the first visit can begin, so no change lacks a time.
    {.name = "a change carries the clock text of its moment",
     .sites = {{"127.0.0.11", "Yard"}},
     .log = {line("DOWN", "127.0.0.11", "Yard", "Sun Dec 20, 2026 23:15:45")},
     .statuses = {"DOWN"},
     .beeps = 1,
     .clock = "Sun Dec 20, 2026 23:15:45",
     .sinces = {"Sun Dec 20, 2026 23:15:45"}},
    {.name = "empty location ends the line with the separator",
     .sites = {{"127.0.0.12", "", ScriptedEchoService::answers()}},
     .log = {"Up\t127.0.0.12\t" + Clock + "\t"},
     .statuses = {"Up"}},
    {.name = "a confirmed state writes nothing",
     .sites = {{"127.0.0.16", "Steady", ScriptedEchoService::answers(), "Up", "earlier"},
               {"127.0.0.17", "Dark", ScriptedEchoService::neverAnswers(), "DOWN", "earlier"}},
     .visits = 2,
     .log = {},
     .statuses = {"Up", "DOWN"},
     .sinces = {"earlier", "earlier"}},
    {.name = "a down host that answers comes up",
     .sites = {{"127.0.0.18", "Back", ScriptedEchoService::answers(), "DOWN", "earlier"}},
     .log = {line("Up", "127.0.0.18", "Back")},
     .statuses = {"Up"},
     .sinces = {Clock}},
    {.name = "ICMP errors, send errors, short and late replies are failures",
     .sites = {{"127.0.0.19", "Unreachable", ScriptedEchoService::icmpError("127.0.0.254")},
               {"127.0.0.20", "No route", ScriptedEchoService::sendError()},
               {"127.0.0.21", "Short", {reply(16)}},
               {"127.0.0.22", "Late", {reply(32, 2000)}}},
     .visits = 4,
     .log = {line("DOWN", "127.0.0.19", "Unreachable"), line("DOWN", "127.0.0.20", "No route"),
             line("DOWN", "127.0.0.21", "Short"), line("DOWN", "127.0.0.22", "Late")},
     .statuses = {"DOWN", "DOWN", "DOWN", "DOWN"},
     .beeps = 4,
     .packetsPerSite = 1},
    {.name = "zero delays keep the cycle moving",
     .sites = {{"127.0.0.24", "Fast 1", ScriptedEchoService::answers(1)},
               {"127.0.0.25", "Fast 2", ScriptedEchoService::answers(1)}},
     .visits = 6,
     .log = {line("Up", "127.0.0.24", "Fast 1"), line("Up", "127.0.0.25", "Fast 2")},
     .statuses = {"Up", "Up"},
     .sends = 13,  // the seventh visit's first echo leaves at once
     .interPacketDelay = 0,
     .interSiteDelay = 0,
     .elapsedMs = 12},
    {.name = "negative delays act as zero",
     .sites = {{"127.0.0.26", "Odd", ScriptedEchoService::answers(1)}},
     .visits = 3,
     .log = {line("Up", "127.0.0.26", "Odd")},
     .statuses = {"Up"},
     .sends = 7,
     .interPacketDelay = -5,
     .interSiteDelay = -1,
     .elapsedMs = 6},
    {.name = "zero packet delay with a site delay",
     .sites = {{"127.0.0.27", "Paced", ScriptedEchoService::answers(1)}},
     .visits = 2,
     .log = {line("Up", "127.0.0.27", "Paced")},
     .statuses = {"Up"},
     .interPacketDelay = 0,
     .interSiteDelay = 1,
     .elapsedMs = 2 * (1000 + 2)},
};

TEST(MonitorCycle, Scenarios) {
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // Each scenario gets its own rig, so no status, log line or pending step carries over.
        MonitorRig rig;
        rig.load(s.sites);
        rig.state.settings.packetsPerSite = s.packetsPerSite;
        rig.state.settings.interPacketDelay = s.interPacketDelay;
        rig.state.settings.interSiteDelay = s.interSiteDelay;
        rig.state.clockText = s.clock;
        // Comes after the settings and before the resume, so that the first site delay already
        // uses the scenario's value.
        rig.applyIntervals();

        rig.cycle.resume();
        // Resuming takes no simulated time, so reading the start after it loses nothing.
        const std::int64_t start = rig.loop.elapsedMs();
        // A cycle that stalls ends the scenario here, since the checks below assume that all
        // visits were made.
        ASSERT_TRUE(rig.runVisits(s.visits)) << "the cycle stopped";
        if (s.elapsedMs >= 0) {
            EXPECT_EQ(rig.loop.elapsedMs() - start, s.elapsedMs);
        }

        EXPECT_EQ(rig.log.lines, s.log);
        EXPECT_EQ(rig.window.beeps, s.beeps);
        // Row 0 is the header, so the first entry belongs to row 1.
        for (std::size_t i = 0; i < s.statuses.size(); ++i)
            EXPECT_EQ(rig.grid.cell(SiteGrid::Status, static_cast<int>(i) + 1), s.statuses[i])
                << "row " << i + 1;
        for (std::size_t i = 0; i < s.sinces.size(); ++i)
            EXPECT_EQ(rig.grid.cell(SiteGrid::Since, static_cast<int>(i) + 1), s.sinces[i])
                << "row " << i + 1;
        if (!s.panels.empty()) {
            EXPECT_EQ(rig.panel1(), s.panels);
        }
        if (s.sends >= 0) {
            EXPECT_EQ(static_cast<int>(rig.echo.sent().size()), s.sends);
        }
        EXPECT_EQ(rig.grid.rowCount(), static_cast<int>(s.sites.size()) + 1);
        EXPECT_EQ(rig.grid.cell(SiteGrid::Status, 0), "Status") << "the header is never probed";
        // After the last visit the next step must still be pending, and only that one.
        EXPECT_TRUE(rig.oneChain());
    }
}

// Calls the advance directly from chosen rows, including ones outside the grid. The row count
// includes the header, so of 4 rows the last site is 3 and the next after it is 1.
TEST(MonitorCycle, AdvanceMovesToTheNextSiteRowAndWraps) {
    struct Case {
        std::int32_t from;
        int rowCount;
        std::int32_t to;
    };
    // Adding one to this row would overflow, so the wrap has to be decided without that sum.
    const std::int32_t max = std::numeric_limits<std::int32_t>::max();
    // A row past the end, such as 7 of 4, and a negative one both lead to row 1. From -1 a plain
    // step would land on 0, the header.
    for (Case c : {Case{0, 4, 1}, Case{1, 4, 2}, Case{2, 4, 3}, Case{3, 4, 1}, Case{0, 2, 1},
                   Case{1, 2, 1}, Case{7, 4, 1}, Case{-1, 4, 1}, Case{-9, 4, 1},
                   Case{max, 4, 1}}) {
        SCOPED_TRACE(testing::Message() << c.from << " of " << c.rowCount);
        MonitorRig rig;
        rig.grid.setRowCount(c.rowCount);
        rig.state.currentRow = c.from;
        // Any count other than 0 will do; it shows that the advance starts the new visit at zero.
        rig.state.packetCount = 5;
        // Puts the timer in the state it has when it fires, so the test can see the advance turn
        // it off and arm the packet timer instead.
        rig.siteTimer().setEnabled(true);
        rig.cycle.nextSite();
        EXPECT_EQ(rig.state.currentRow, c.to);
        EXPECT_EQ(rig.state.packetCount, 0);
        EXPECT_FALSE(rig.siteTimer().enabled());
        EXPECT_TRUE(rig.packetTimer().enabled());
        EXPECT_TRUE(rig.panels.history.empty()) << "the advance shows nothing";
        EXPECT_TRUE(rig.echo.sent().empty());
    }
}

// A pass over every row under each condition that gives no evidence about any site:
// nothing is probed or recorded, and panel 1 says why the cycle rests.
TEST(MonitorCycle, NothingToLearnKeepsTheCycleIdle) {
    // Each condition also runs with zero delays where listed, because those steps are posted to
    // the loop instead of timed, and a cycle that did not rest would spin there.
    const struct {
        const char* name;
        std::vector<SiteRow> sites;
        bool noSocket;
        const char* panel1;
        std::int16_t delays = 1;  // both; 0 would post each step at once
    } cases[] = {
        {"no site rows", {}, false, "Idle"},
        {"no site rows, zero delays", {}, false, "Idle", 0},
        {"no echo socket",
         {{"127.0.0.1", "Near", ScriptedEchoService::answers()},
          {"127.0.0.2", "Far", ScriptedEchoService::neverAnswers()},
          {"gw1", "Named"}},
         true,
         "No permission to ping (see Help)"},
        {"no echo socket, zero delays", {{"127.0.0.1", "Near"}}, true,
         "No permission to ping (see Help)", 0},
        {"no site rows and no echo socket", {}, true, "No permission to ping (see Help)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorRig rig;
        rig.load(c.sites);
        // Set before the resume, so the cycle meets the missing socket on its first pass.
        if (c.noSocket) rig.echo.setUnavailable("Operation not permitted");
        rig.state.clockText = Clock;
        rig.state.settings.interPacketDelay = c.delays;
        rig.state.settings.interSiteDelay = c.delays;
        rig.applyIntervals();
        rig.cycle.resume();
        rig.loop.advance(120'000);  // many passes' worth of delays and timeouts

        EXPECT_TRUE(rig.echo.sent().empty());
        EXPECT_TRUE(rig.log.lines.empty());
        EXPECT_EQ(rig.window.beeps, 0);
        // Goes one row past the last site, so that row 1 is looked at even when there are no
        // sites.
        for (int row = 1; row <= static_cast<int>(c.sites.size()) + 1; ++row) {
            EXPECT_EQ(rig.grid.cell(SiteGrid::Status, row), "") << "row " << row;
            EXPECT_EQ(rig.grid.cell(SiteGrid::Since, row), "") << "row " << row;
        }
        // Each text shown along the way must be the resting one, so a passing "Pinging" fails too.
        // The loop passes on an empty history, which is why the current text is checked as well.
        for (const std::string& text : rig.panel1()) EXPECT_EQ(text, c.panel1);
        EXPECT_EQ(rig.panels.texts[1], c.panel1);
        EXPECT_FALSE(rig.siteTimer().enabled());
        EXPECT_FALSE(rig.packetTimer().enabled());
        EXPECT_EQ(rig.loop.armedTimers(), 0) << "nothing spins while the cycle rests";
    }
}

// The next load that brings site rows starts the cycle as before.
TEST(MonitorCycle, ALoadWithSiteRowsEndsTheRest) {
    MonitorRig rig;
    rig.load({});
    rig.state.clockText = Clock;
    rig.applyIntervals();
    rig.cycle.resume();
    // Well past the first advance, so the cycle has already found nothing to visit and come to
    // rest.
    rig.loop.advance(30'000);
    ASSERT_TRUE(rig.log.lines.empty());

    rig.cycle.stop();  // what Data > Monitor... does around the load
    rig.load({{"127.0.0.3", "Back", ScriptedEchoService::neverAnswers()}});
    // The advance adds one before it visits, so 0 makes row 1 the first.
    rig.state.currentRow = 0;
    rig.cycle.resume();
    ASSERT_TRUE(rig.runVisits(2)) << "the rest's own Idle counts as one";
    // Both packets of the visit fail, but only the first changes the status, so there is one line
    // and one beep.
    EXPECT_EQ(rig.log.lines, std::vector<std::string>{line("DOWN", "127.0.0.3", "Back")});
    EXPECT_EQ(rig.window.beeps, 1);
    EXPECT_TRUE(rig.oneChain());
}

// Site delay 3 s, packet delay 1 s, timeout 2 s, two packets: the silent host's packets
// each take two timeouts, and the delays count from the end of the step before.
TEST(MonitorCycle, SilentHostTimeline) {
    MonitorRig rig;
    rig.load({{"127.0.0.2", "Plant 2", ScriptedEchoService::neverAnswers()},
              {"127.0.0.3", "Plant 3", ScriptedEchoService::answers(5)}});
    rig.state.clockText = "first";
    rig.applyIntervals();
    // Taken before the resume, so the times below count from the start of the first site delay.
    const auto t0 = rig.loop.now();
    auto sentAt = [&](std::size_t i) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(rig.echo.sent().at(i).at -
                                                                     t0)
            .count();
    };
    rig.cycle.resume();

    // The first echo leaves at 3000 + 1000 = 4000 ms and waits until 6000, so at 4999 it is in
    // flight with only its deadline armed.
    rig.loop.advance(4999);
    ASSERT_EQ(rig.echo.sent().size(), 1u);
    EXPECT_EQ(sentAt(0), 4000);
    EXPECT_FALSE(rig.siteTimer().enabled());
    EXPECT_FALSE(rig.packetTimer().enabled()) << "no timer runs while a packet is in flight";
    EXPECT_EQ(rig.loop.armedTimers(), 1) << "only the exchange's deadline";

    rig.state.clockText = "second";  // the clock ticks between the two exchanges
    // Reaches 6000 ms, when the first echo times out and the second leaves at once. One silent
    // echo is not yet a failure, so the log stays empty.
    rig.loop.advance(1001);
    ASSERT_EQ(rig.echo.sent().size(), 2u);
    EXPECT_EQ(sentAt(1), 6000);
    EXPECT_TRUE(rig.log.lines.empty());

    rig.loop.advance(2000);  // t = 8000: the packet fails
    // The line carries the clock text of the moment the packet failed, not the one shown when its
    // first echo left.
    EXPECT_EQ(rig.log.lines, std::vector<std::string>{"DOWN\t127.0.0.2\tsecond\tPlant 2"});
    EXPECT_EQ(rig.grid.cell(SiteGrid::Since, 1), "second");
    EXPECT_EQ(rig.window.beeps, 1);
    // The visit has a second packet to make, so the packet delay runs again, from 8000 to 9000 ms.
    EXPECT_TRUE(rig.packetTimer().enabled());
    EXPECT_EQ(rig.loop.armedTimers(), 1);

    // The second packet sends at 9000 and 11000 and ends at 13000, which ends the visit. The host
    // is already down, so this failure changes nothing.
    rig.loop.advance(5000);  // t = 13000: the second packet ends the visit
    ASSERT_EQ(rig.echo.sent().size(), 4u);
    EXPECT_EQ(sentAt(2), 9000);
    EXPECT_EQ(sentAt(3), 11000);
    EXPECT_EQ(rig.panels.texts[1], "Idle");
    EXPECT_TRUE(rig.siteTimer().enabled());

    rig.loop.advance(3999);  // the next row's first packet is one site and one packet delay on
    EXPECT_EQ(rig.echo.sent().size(), 4u);
    // 13000 + 3000 + 1000 = 17000 ms, the first moment the next row may be pinged.
    rig.loop.advance(1);
    ASSERT_EQ(rig.echo.sent().size(), 5u);
    EXPECT_EQ(rig.echo.sent()[4].address, "127.0.0.3");
    EXPECT_EQ(rig.panels.texts[1], "Pinging: Plant 3 => 1");
}

TEST(MonitorCycle, PacketsPerSiteIsReadAtEachPacket) {
    MonitorRig rig;
    rig.load({{"127.0.0.4", "Elastic", ScriptedEchoService::answers()}});
    rig.applyIntervals();
    rig.cycle.resume();
    rig.loop.advance(4001);  // the first packet has ended
    ASSERT_EQ(rig.panel1(), std::vector<std::string>{"Pinging: Elastic => 1"});
    // Raised between two packets of the same visit. The visit goes on to a third packet, so the
    // limit is not fixed when the visit starts.
    rig.state.settings.packetsPerSite = 3;
    ASSERT_TRUE(rig.runVisits(1));
    // The history holds the whole visit from its first packet, with the numbering unbroken by the
    // change.
    EXPECT_EQ(rig.panel1(), pinging("Elastic", 3));
}

// Setup apply lands while the first exchange waits: the old packet records nothing and
// re-arms nothing, and the next advance starts from the row the restart set.
TEST(MonitorCycle, RestartInTheMiddleOfAPacket) {
    MonitorRig rig;
    rig.load({{"127.0.0.5", "First", ScriptedEchoService::neverAnswers()},
              {"127.0.0.6", "Second", ScriptedEchoService::answers()},
              {"127.0.0.7", "Third", ScriptedEchoService::answers()}});
    rig.state.clockText = Clock;
    rig.applyIntervals();
    rig.cycle.resume();
    // The echo left at 4000 ms and would time out at 6000, so the restart falls in the middle of
    // it.
    rig.loop.advance(5000);  // row 1's first exchange waits
    ASSERT_EQ(rig.state.currentRow, 1);
    ASSERT_EQ(rig.echo.inFlight(), 1);

    rig.cycle.stop();
    EXPECT_FALSE(rig.siteTimer().enabled());
    EXPECT_FALSE(rig.packetTimer().enabled());
    // Stopping cancels the exchange itself; turning off the timers alone would leave its result to
    // arrive later.
    EXPECT_EQ(rig.echo.inFlight(), 0);
    EXPECT_EQ(rig.echo.cancelled(), 1);
    // Row 3 is next from here, a row the old chain could not reach so soon, which shows whose
    // advance it is.
    rig.state.currentRow = 2;
    rig.state.settings.interSiteDelay = 2;
    rig.applyIntervals();
    rig.cycle.resume();
    EXPECT_TRUE(rig.siteTimer().enabled());
    EXPECT_FALSE(rig.packetTimer().enabled());
    EXPECT_EQ(rig.loop.armedTimers(), 1);

    // Now at 6999 ms, one short of the new site delay of 2 seconds. The old echo's deadline at
    // 6000 has passed without a second try.
    rig.loop.advance(1999);  // long past the old exchange's timeouts
    EXPECT_EQ(rig.echo.sent().size(), 1u) << "the abandoned packet made no second exchange";
    EXPECT_TRUE(rig.log.lines.empty());
    EXPECT_EQ(rig.window.beeps, 0);
    EXPECT_EQ(rig.grid.cell(SiteGrid::Status, 1), "");
    EXPECT_EQ(rig.panels.texts[1], "Pinging: First => 1") << "a restart keeps panel 1";
    EXPECT_EQ(rig.loop.armedTimers(), 1);

    rig.loop.advance(1);  // the advance goes to row 3
    EXPECT_EQ(rig.state.currentRow, 3);
    EXPECT_EQ(rig.state.packetCount, 0);
    ASSERT_TRUE(rig.runVisits(1));
    // Row 1 has no line, although its host is silent: the cancelled packet gave no verdict.
    EXPECT_EQ(rig.log.lines, std::vector<std::string>{line("Up", "127.0.0.7", "Third")});
    EXPECT_TRUE(rig.siteTimer().enabled());
    EXPECT_FALSE(rig.packetTimer().enabled());
    EXPECT_EQ(rig.loop.armedTimers(), 1);
}

// A restart let in by a window operation (a nested loop around the beep) owns the cycle:
// the packet that beeped arms nothing more.
TEST(MonitorCycle, RestartInsideTheBeepIsNotUndone) {
    MonitorRig rig;
    rig.load({{"127.0.0.8", "Quiet", ScriptedEchoService::neverAnswers()},
              {"127.0.0.9", "Loud", ScriptedEchoService::answers()}});
    rig.state.clockText = Clock;
    rig.applyIntervals();
    // The handler runs inside the packet's own failure handling. When it returns, the outer code
    // must notice that the cycle was restarted and leave the new state alone.
    rig.window.onBeep = [&] {
        rig.cycle.stop();
        rig.state.currentRow = 0;
        rig.cycle.resume();
    };
    rig.cycle.resume();
    // One site delay, one packet delay and two timeouts: 3000 + 1000 + 2000 + 2000 = 8000 ms.
    rig.loop.advance(8000);  // row 1's first packet fails and beeps
    ASSERT_EQ(rig.window.beeps, 1);
    // Still the row the handler set, since the new site delay has only just begun.
    EXPECT_EQ(rig.state.currentRow, 0);
    EXPECT_EQ(rig.state.packetCount, 0) << "the interrupted packet is not counted";
    EXPECT_TRUE(rig.siteTimer().enabled());
    EXPECT_FALSE(rig.packetTimer().enabled());
    // The timer of the restart alone. A second one would mean that the interrupted packet had
    // armed its next step too.
    EXPECT_EQ(rig.loop.armedTimers(), 1);
    // The change that caused the beep is kept in the log, once, although its packet was abandoned.
    EXPECT_EQ(rig.log.lines, std::vector<std::string>{line("DOWN", "127.0.0.8", "Quiet")});
}

TEST(MonitorCycle, ZeroDelayStepsAreCancelledByARestart) {
    MonitorRig rig;
    rig.load({{"127.0.0.10", "Quick", ScriptedEchoService::answers(1)}});
    rig.state.settings.interPacketDelay = 0;
    rig.state.settings.interSiteDelay = 0;
    rig.applyIntervals();
    // With a zero delay there is no timer to turn off, so the stop has to make the waiting step
    // itself do nothing.
    rig.cycle.resume();  // the advance is now posted
    rig.cycle.stop();
    rig.loop.advance(100);
    // An advance that had survived the stop would have moved to row 1 and sent an echo within
    // these 100 ms.
    EXPECT_EQ(rig.state.currentRow, 0);
    EXPECT_TRUE(rig.echo.sent().empty());
    EXPECT_FALSE(rig.siteTimer().enabled());
    EXPECT_FALSE(rig.packetTimer().enabled());

    // The step a zero delay posts never runs nested inside the handler that arms it.
    rig.cycle.resume();
    EXPECT_EQ(rig.state.currentRow, 0);
    // Runs the posted advance and, as the packet delay is zero too, the first packet. Its answer
    // takes 1 ms and no time passes here, so exactly one echo is out.
    rig.loop.runReady();
    EXPECT_EQ(rig.state.currentRow, 1);
    EXPECT_EQ(rig.echo.sent().size(), 1u);
}

TEST(MonitorCycle, ShutdownInTheMiddleOfAPacketSilencesEverything) {
    MonitorRig rig;
    rig.load({{"127.0.0.11", "Last", ScriptedEchoService::answers(500)}});
    rig.applyIntervals();
    rig.cycle.resume();
    // The echo left at 4000 ms and its answer is due at 4500, so at 4100 it is still in flight.
    rig.loop.advance(4100);
    ASSERT_EQ(rig.echo.inFlight(), 1);

    rig.cycle.shutdown();
    EXPECT_EQ(rig.echo.cancelled(), 1);
    EXPECT_FALSE(rig.siteTimer().enabled());
    EXPECT_FALSE(rig.packetTimer().enabled());
    // After a shutdown a resume must not bring the cycle back; the row and the echo count below
    // would show it.
    rig.cycle.resume();
    rig.siteTimer().setEnabled(true);  // a stray enabling finds no handler
    rig.packetTimer().setEnabled(true);
    // A minute covers the cancelled answer and many site and packet delays, so a step left over
    // would have run by now.
    rig.loop.advance(60'000);
    EXPECT_EQ(rig.echo.sent().size(), 1u);
    EXPECT_TRUE(rig.log.lines.empty());
    // The last text stays as it was: the shutdown does not end the visit, so no Idle follows.
    EXPECT_EQ(rig.panel1(), std::vector<std::string>{"Pinging: Last => 1"});
    EXPECT_EQ(rig.state.currentRow, 1);
}

}  // namespace
}  // namespace quorlan
