/*
 * Runs start-up and close against fakes that write to one shared event log, so the order of steps
 * across panels, window, boxes and network can be compared as a single list. start() sets up the
 * window, starts the network, loads the site list and then leaves the clock and the monitor cycle
 * to their timers. A refused network start-up ends it early, while a bad settings file, site list
 * or echo method is reported and start-up goes on. Time is simulated, so no timer ticks until a
 * test advances the loop.
 */
#include "app/Startup.h"

#include <gtest/gtest.h>

#include "settings/Settings.h"
#include "platform/ProfileFile.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/FixedWallClock.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

// Everything Startup works on, with Startup itself built but not started. The declaration order is
// needed: events comes before the fakes that hold its address, loop before the timers, and startup
// last, so that it is destroyed before the things it was given.
struct Rig {
    test::TempDir dir;
    std::vector<std::string> events;
    test::SimEventLoop loop;
    ProgramState state;
    SiteGrid grid;
    WindowTimers timers{loop};
    test::FakeStatusPanels panels{&events};
    test::FakeWindowShell window{&events};
    test::FakeSetupControls setup{&events};
    test::FakeNetworkServices net{&events};
    test::StubEchoService echo;
    test::FixedWallClock wall{test::localTime(1998, 12, 15, 14, 3, 7)};
    std::unique_ptr<Startup> startup;

    explicit Rig(const std::string& ini = "") {
        // Written before start() so that its settings are there to be read. An empty text writes
        // no file at all, which is how the tests get a first run without settings.
        if (!ini.empty()) dir.write("trov.ini", ini);
        startup = std::make_unique<Startup>(StartupDeps{state, grid, timers, panels, window, setup, net,
                                                        echo, dir.folder(), &wall});
    }
    // The order is clock, site, packet, ping. The usual {true, true, false, false} therefore means
    // that the clock and the cycle run while the other two wait.
    std::array<bool, 4> enabled() const {
        return {timers.clockTimer->enabled(), timers.siteTimer->enabled(), timers.packetTimer->enabled(),
                timers.pingTimer->enabled()};
    }
};

std::string siteFile(const test::TempDir& dir) { return dir.file("sites.dat"); }

TEST(StartupStart, RunsItsStepsInOrderAndLeavesTheClockAndCycleToTheTimers) {
    Rig rig;
    // A tab parts address from location; with a space the line would be skipped as no site.
    rig.dir.write("sites.dat", "10.0.0.1\tHead office\n");
    rig.dir.write("trov.ini", "[Ping]\nPing3=250\nPing4=1\n[DatFile]\nDatFile=" + siteFile(rig.dir) + "\n");
    // Both are switched on beforehand, so finding them off afterwards shows that start() turns
    // them off itself.
    rig.timers.packetTimer->setEnabled(true);
    rig.timers.pingTimer->setEnabled(true);
    rig.startup->start();

    // The network comes up before the site list is shown in panel 2, the width is set a second
    // time after the list, and the clock text comes last.
    EXPECT_EQ(rig.events, (std::vector<std::string>{"page=0", "width=608", "panel1=Idle", "updowns",
                                                    "net startup", "panel2=sites.dat", "width=628",
                                                    "panel0=Date/Time: Tue Dec 15, 1998 14:03:07"}));
    EXPECT_EQ(rig.net.requestedVersion, 0x0101);
    EXPECT_EQ(rig.state.programFolder, rig.dir.folder());
    EXPECT_EQ(rig.enabled(), (std::array<bool, 4>{true, true, false, false}));
    EXPECT_EQ(rig.timers.packetTimer->interval(), 250u);
    EXPECT_EQ(rig.timers.siteTimer->interval(), 1000u);
    EXPECT_EQ(rig.timers.clockTimer->interval(), 1000u);
    EXPECT_TRUE(rig.state.networkRecordFilled);
    // Row 0 holds the headings, so the first site of the file is in row 1.
    EXPECT_EQ(rig.grid.cell(SiteGrid::Since, 0), "Since");
    EXPECT_EQ(rig.grid.cell(SiteGrid::Address, 1), "10.0.0.1");
    EXPECT_EQ(rig.grid.fixedRows(), 1);
    EXPECT_TRUE(rig.window.messages.empty());
    EXPECT_EQ(rig.state.clockText, "Tue Dec 15, 1998 14:03:07") << "set before any visit can begin";

    // clockTimer was enabled before siteTimer: with equal intervals the clock ticks first.
    rig.events.clear();
    // This clock stands still when the loop advances, so it is moved by hand to the second that
    // the tick must show.
    rig.wall.now = test::localTime(1998, 12, 15, 14, 3, 8);
    // Replaces the handler set by start(), so the tick leaves only a mark in the log and begins no
    // visit.
    rig.timers.siteTimer->setOnTimer([&] { rig.events.push_back("siteTimer"); });
    rig.loop.advance(1000);
    EXPECT_EQ(rig.events, (std::vector<std::string>{"panel0=Date/Time: Tue Dec 15, 1998 14:03:08", "siteTimer"}));
    EXPECT_EQ(rig.state.clockText, "Tue Dec 15, 1998 14:03:08");
}

TEST(StartupStart, IntervalsTakeTheSettingsBitPatternWithoutARange) {
    // Ping3 is used as milliseconds; Ping4 is seconds times 1000. Negative values wrap to unsigned
    // 32 bits: Ping4=-1 gives -1000, which is 4294966296. The first case has a [Ping] section
    // without keys and gets the defaults, 1000 and 3 * 1000.
    const struct {
        const char* ping;
        std::uint32_t packetInterval;
        std::uint32_t siteInterval;
    } cases[] = {
        {"", 1000, 3000},
        {"Ping3=0\nPing4=0\n", 0, 0},
        {"Ping3=-1\nPing4=-1\n", 0xFFFFFFFFu, static_cast<std::uint32_t>(-1000)},
        {"Ping3=32767\nPing4=32767\n", 32767, 32767000},
        {"Ping4=-32768\n", 1000, static_cast<std::uint32_t>(-32768000)},
    };
    for (const auto& c : cases) {
        Rig rig(std::string("[Ping]\n") + c.ping);
        rig.startup->start();
        EXPECT_EQ(rig.timers.packetTimer->interval(), c.packetInterval) << c.ping;
        EXPECT_EQ(rig.timers.siteTimer->interval(), c.siteInterval) << c.ping;
    }
}

TEST(StartupStart, AnInterSiteDelayOfZeroKeepsTheCycleFromStarting) {
    Rig rig("[Ping]\nPing4=0\n");
    rig.startup->start();
    int ticks = 0;
    rig.timers.siteTimer->setOnTimer([&] { ++ticks; });
    // A minute would hold twenty ticks at the default of 3 s. An interval of 0 means no ticks, not
    // ticks as fast as possible, even though the timer is enabled.
    rig.loop.advance(60000);
    EXPECT_EQ(ticks, 0);
}

TEST(StartupStart, WithoutSettingsFileOrPathTheLoopbackRowAndDefaults) {
    Rig rig;
    rig.startup->start();
    // Without a list the grid still gets one site row, so the monitor has something to visit.
    EXPECT_EQ(rig.grid.cell(SiteGrid::Address, 1), "127.0.0.1");
    EXPECT_EQ(rig.grid.cell(SiteGrid::Location, 1), "loopback");
    EXPECT_EQ(rig.setup.positions, positionsOf(MonitorSettings{}));
    EXPECT_EQ(rig.timers.siteTimer->interval(), 3000u);
}

TEST(StartupStart, ProgramFolderEndsInOneSlash) {
    // The slash is added only where it is missing, so the root stays "/" and does not become "//".
    for (const auto& [current, folder] : std::vector<std::pair<std::string, std::string>>{
             {"/home/ops", "/home/ops/"}, {"/home/ops/", "/home/ops/"}, {"/", "/"}}) {
        Rig rig;
        // Takes the place of the unstarted Startup from the constructor, which was given the
        // temporary folder.
        rig.startup = std::make_unique<Startup>(StartupDeps{rig.state, rig.grid, rig.timers, rig.panels,
                                                            rig.window, rig.setup, rig.net, rig.echo,
                                                            current, &rig.wall});
        rig.startup->start();
        EXPECT_EQ(rig.state.programFolder, folder);
    }
}

TEST(StartupStart, HostAddressIsTheInterfacesThenTheResolversThenUnknown) {
    using Address = std::optional<std::array<std::uint8_t, 4>>;
    const struct {
        std::optional<std::string> name;
        Address interface;
        Address resolved;
        const char* hostName;
        const char* hostAddress;
        bool resolverAsked;
    } cases[] = {
        {"monitor-pc", std::array<std::uint8_t, 4>{10, 77, 0, 1}, std::array<std::uint8_t, 4>{127, 0, 1, 1}, "monitor-pc",
         "10.77.0.1", false},
        {"monitor-pc", std::nullopt, std::array<std::uint8_t, 4>{192, 168, 0, 7}, "monitor-pc", "192.168.0.7", true},
        {"monitor-pc", std::nullopt, std::nullopt, "monitor-pc", "Unknown:", true},
        {std::nullopt, std::array<std::uint8_t, 4>{10, 0, 0, 1}, std::array<std::uint8_t, 4>{10, 0, 0, 1}, "Unknown:", "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostAddress);
        Rig rig;
        rig.net.name = c.name;
        rig.net.interface = c.interface;
        rig.net.address = c.resolved;
        rig.startup->start();
        EXPECT_EQ(rig.state.hostName, c.hostName);
        EXPECT_EQ(rig.state.hostAddress, c.hostAddress);
        // The name is dereferenced only where the resolver is expected to be asked, and those rows
        // all have one.
        EXPECT_EQ(rig.net.askedAddressOf, c.resolverAsked ? std::vector<std::string>{*c.name} : std::vector<std::string>{});
    }
}

TEST(StartupStart, ARefusedNetworkStartUpStopsWithEveryTimerOff) {
    Rig rig;
    rig.net.startupResult = 10091;
    rig.startup->start();
    // The log ends with the message: no site list in panel 2, no second width and no clock text.
    EXPECT_EQ(rig.events, (std::vector<std::string>{"page=0", "width=608", "panel1=Idle", "updowns",
                                                    "net startup",
                                                    "message=Winsock Error: Usable Winsock.dll Not Found"}));
    EXPECT_EQ(rig.enabled(), (std::array<bool, 4>{false, false, false, false}));
    EXPECT_FALSE(rig.state.networkRecordFilled);
    EXPECT_EQ(rig.state.hostName, "");
    EXPECT_EQ(rig.state.hostAddress, "");
    // Only the heading row is there. It is not fixed yet, unlike after a full start-up, where one
    // row is fixed.
    EXPECT_EQ(rig.grid.rowCount(), 1);
    EXPECT_EQ(rig.grid.fixedRows(), 0);
    EXPECT_EQ(rig.grid.cell(SiteGrid::Address, 0), "IP Address");
    EXPECT_EQ(rig.panels.texts, (std::array<std::string, 3>{"", "Idle", ""}));

    // Ten seconds would be ten ticks of a running clock.
    rig.loop.advance(10000);
    EXPECT_EQ(rig.state.clockText, "") << "the clock never runs";

    rig.events.clear();
    // close() cleans up the network even after a refused start-up.
    rig.startup->close();
    EXPECT_EQ(rig.events, std::vector<std::string>{"net cleanup"});
}

// A settings file over its bound is not read at all: start-up goes on with the defaults,
// through the network start-up to the clock and the monitor, and then says why.
TEST(StartupStart, ASettingsFileTooLargeToReadGivesTheDefaultsAndIsReportedAfterStartUp) {
    Rig rig;
    // The long comment line alone takes the file past the bound. Ping1=9 stands before it and is a
    // valid timeout, so reading just the first part of the file would show up as a position other
    // than the default.
    rig.dir.write("trov.ini", "[Ping]\nPing1=9\n;" + std::string(MaxProfileFileSize, 'x') + "\n");
    rig.startup->start();

    EXPECT_EQ(rig.setup.positions, positionsOf(MonitorSettings{}));
    EXPECT_EQ(rig.enabled(), (std::array<bool, 4>{true, true, false, false}));
    ASSERT_FALSE(rig.events.empty());
    EXPECT_EQ(rig.events.back(), "message=Quorlan: Quorlan starts with the default settings. Cannot read " +
                                     rig.dir.file("trov.ini") + ": larger than 1 MiB.");
    // The report follows the first clock text, so the message appears once start-up has done its
    // work.
    EXPECT_TRUE(rig.events[rig.events.size() - 2].starts_with("panel0=Date/Time: "));
}

TEST(StartupStart, SaysOnceWhenNoEchoSocketOrNoSiteListCanBeHad) {
    Rig rig("[DatFile]\nDatFile=/nonexistent-quorlan/sites.dat\n");
    rig.echo.m = EchoMethod::None;
    rig.echo.reason = "Give the program cap_net_raw.";
    rig.startup->start();
    // The site list's message comes first, because the list is loaded before the echo method is
    // reported.
    ASSERT_EQ(rig.window.messages.size(), 2u);
    EXPECT_EQ(rig.window.messages[0].first,
              "The site list could not be opened: /nonexistent-quorlan/sites.dat: No such file or directory");
    EXPECT_EQ(rig.window.messages[1], (std::pair<std::string, std::string>{"Give the program cap_net_raw.", "Quorlan"}));
    EXPECT_EQ(rig.events.back(), "message=Quorlan: Give the program cap_net_raw.");
    EXPECT_EQ(rig.enabled(), (std::array<bool, 4>{true, true, false, false})) << "start-up still completes";

    // No reason is set and no list is named, so the only message is the one about the echo method,
    // and its text must come from the program.
    Rig silent;
    silent.echo.m = EchoMethod::None;
    silent.startup->start();
    ASSERT_EQ(silent.window.messages.size(), 1u);
    EXPECT_NE(silent.window.messages[0].first, "") << "a reason is given even when the service has none";
}

TEST(StartupStart, SaysOnceWhenTheSiteListGivesNoSite) {
    Rig rig;
    // Spaces instead of tabs: the file opens and has two lines, but neither gives a site, so the
    // loopback row is used as if there were no list.
    rig.dir.write("sites.dat", "10.0.0.1 Head office\n10.0.0.2 Yard\n");
    rig.dir.write("trov.ini", "[DatFile]\nDatFile=" + siteFile(rig.dir) + "\n");
    rig.startup->start();
    EXPECT_EQ(rig.grid.cell(SiteGrid::Location, 1), "loopback");
    // The third panel's tool tip tells which lines were skipped and why; the message box below is
    // checked only for its opening words and the path.
    EXPECT_EQ(rig.panels.toolTips[2], "2 lines, 0 sites; skipped: line 1 (no tab), line 2 (no tab)");
    ASSERT_EQ(rig.window.messages.size(), 1u);
    EXPECT_EQ(rig.window.messages[0].first.rfind("No site could be read from " + siteFile(rig.dir), 0), 0u)
        << rig.window.messages[0].first;
    EXPECT_EQ(rig.enabled(), (std::array<bool, 4>{true, true, false, false})) << "start-up still completes";
}

TEST(StartupClose, ReleasesBuffersAndTheRecordAndCleansUpOnce) {
    Rig rig;
    rig.startup->start();
    rig.startup->close();
    EXPECT_EQ(rig.state.monitorReplyBuffer, nullptr);
    EXPECT_EQ(rig.state.pingReplyBuffer, nullptr);
    EXPECT_EQ(rig.state.networkRecord, nullptr);
    EXPECT_FALSE(rig.state.networkRecordFilled);
    // The second call must find nothing left to release; a count of 2 would mean that the network
    // was cleaned up twice for one start-up.
    rig.startup->close();
    EXPECT_EQ(rig.net.cleanups, 1);
}

}  // namespace
}  // namespace quorlan
