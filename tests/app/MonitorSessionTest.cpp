/*
 * Drives a whole MonitorSession from its settings file to its history database, on simulated time
 * and with fakes for network, window and clock. SessionRig writes the site lists and trov.ini,
 * then builds the session; a test starts it, advances the loop by milliseconds and reads the
 * fakes, the grid or the database. Nothing is probed until the loop advances. A session is closed
 * before its history file is opened again, either directly or by a second session that plays the
 * next run of the program.
 */
#include "app/MonitorSession.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <optional>

#include "history/HistoryDatabase.h"

#include "tests/support/FakeNameResolver.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/FixedWallClock.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/ScriptedPathTracer.h"
#include "tests/support/ScriptedPath.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using test::ScriptedEchoService;

// The ping text must end with a newline, or the header of the next section would be joined to its
// last line.
std::string ini(const std::string& ping, const std::string& datFile) {
    return "[Ping]\n" + ping + "[DatFile]\nDatFile=" + datFile + "\n";
}

// The session on simulated time, with plain-data stand-ins for the window or the console.
struct SessionRig {
    test::TempDir dir;
    test::SimEventLoop loop;
    ScriptedEchoService echo{loop};
    test::FakeNetworkServices net;
    test::FakeStatusPanels panels;
    test::FakeLogLines log;
    test::FakeWindowShell window;
    test::FakeSetupControls setup;
    // This clock stands still while the loop advances, so what happens within a run carries the
    // same 14:03:07 until a test sets another time.
    test::FixedWallClock wall{test::localTime(1998, 12, 15, 14, 3, 7)};
    // Declared last and so destroyed first, while the loop, the fakes and the folder it works with
    // still exist.
    std::unique_ptr<MonitorSession> session;

    explicit SessionRig(const std::string& settingsFile = "", PathTracer* tracer = nullptr) {
        // Harbour's address is scripted too, although first.dat does not list it: it is there for
        // the reload to second.dat.
        for (const char* a : {"10.0.0.1", "10.0.0.2", "10.0.1.1"}) echo.script(a, ScriptedEchoService::answers(5));
        dir.write("first.dat", "10.0.0.1\tDepot\n10.0.0.2\tYard\n");
        dir.write("second.dat", "10.0.1.1\tHarbour\n");
        dir.write("trov.ini", ini("Ping3=100\nPing4=1\n", dir.file("first.dat")));
        session = std::make_unique<MonitorSession>(MonitorSessionDeps{
            loop, echo, net, panels, log, window, setup, dir.folder(), settingsFile, dir.file("history.sqlite"), &wall, nullptr, tracer});
    }
};

TEST(MonitorSession, StartsTheCycleOnTheListTrovIniNamesAndKeepsItsHistory) {
    SessionRig rig;
    const StartupReport report = rig.session->start();
    EXPECT_TRUE(report.settingsProblem.empty() && report.siteList.openError.empty() && !report.echoUnavailable);
    rig.loop.advance(10'000);
    const std::string clock = "Tue Dec 15, 1998 14:03:07";
    EXPECT_EQ(rig.log.lines, (std::vector<std::string>{"Up\t10.0.0.1\t" + clock + "\tDepot",
                                                       "Up\t10.0.0.2\t" + clock + "\tYard"}));
    rig.session->close();
    // The file is read back as the next run would: what the session recorded is all there.
    HistoryStore store(rig.loop, rig.window, HistorySettings{rig.dir.file("history.sqlite")});
    std::vector<ProbeSample> stored;
    // The answer does not come back from this call. The flush waits for the store's thread, and
    // advancing the loop then delivers the samples; without these two steps the vector would still
    // be empty when it is compared.
    store.queryRecent(100, [&](std::vector<ProbeSample> s) { stored = std::move(s); });
    store.flush();
    rig.loop.advance(100);
    EXPECT_EQ(static_cast<int>(stored.size()), rig.echo.sentTo("10.0.0.1") + rig.echo.sentTo("10.0.0.2"));
    // Guards the comparison above, which would also hold if nothing had been sent and nothing
    // stored.
    EXPECT_GE(stored.size(), 4u);
}

// Both programs start again from the history: a site DOWN before keeps its Since and is
// no new outage (no beep); the window's log still has the line of its first result.
TEST(MonitorSession, AStartAfterAnOutageShowsTheKeptSinceAndDoesNotBeep) {
    SessionRig rig;
    rig.echo.script("10.0.0.2", ScriptedEchoService::neverAnswers());
    // Holds the rig by reference and looks up the session at each call, so it also works on the
    // session that replaces this one. Row 0 of the grid is the heading, hence the start at 1.
    const auto sinceOfYard = [&rig] {
        const SiteGrid& grid = rig.session->grid();
        for (int row = 1; row < grid.rowCount(); ++row)
            if (grid.cell(SiteGrid::Address, row) == "10.0.0.2")
                return grid.cell(SiteGrid::Status, row) + " since " + grid.cell(SiteGrid::Since, row);
        return std::string("no row");
    };
    rig.session->start();
    rig.loop.advance(10'000);
    ASSERT_EQ(sinceOfYard(), "DOWN since Tue Dec 15, 1998 14:03:07");
    ASSERT_EQ(rig.window.beeps, 1);
    // The new session is constructed before the assignment destroys the old one, and both use the
    // same history file, so the old one is closed first.
    rig.session->close();

    // A later time makes the two origins distinguishable: a Since of 14:03:07 can come only from
    // the history, while the new log line is stamped 15:00:00.
    rig.wall.now = test::localTime(1998, 12, 15, 15, 0, 0);
    rig.window.beeps = 0;
    rig.log.lines.clear();
    rig.session = std::make_unique<MonitorSession>(MonitorSessionDeps{rig.loop, rig.echo, rig.net, rig.panels, rig.log,
                                                                      rig.window, rig.setup, rig.dir.folder(), "",
                                                                      rig.dir.file("history.sqlite"), &rig.wall});
    rig.session->start();
    rig.loop.advance(10'000);
    EXPECT_EQ(sinceOfYard(), "DOWN since Tue Dec 15, 1998 14:03:07");
    EXPECT_EQ(rig.window.beeps, 0);
    EXPECT_NE(std::find(rig.log.lines.begin(), rig.log.lines.end(), "DOWN\t10.0.0.2\tTue Dec 15, 1998 15:00:00\tYard"),
              rig.log.lines.end());
}

TEST(MonitorSession, ReloadReadsTheSettingsAgainAndMonitorsTheListTheyName) {
    SessionRig rig;
    rig.session->start();
    rig.loop.advance(10'000);
    ASSERT_EQ(rig.log.lines.size(), 2u);
    // Ping3 is the packet interval in milliseconds, so 250 is expected as it stands. Ping4 is in
    // seconds, and its 2 becomes 2000. Ping2 gives the packets per site.
    rig.dir.write("trov.ini", ini("Ping2=3\nPing3=250\nPing4=2\nSitesAtOnce=4\n", rig.dir.file("second.dat")));

    const SiteListLoad loaded = rig.session->reload();
    EXPECT_TRUE(loaded.openError.empty());
    EXPECT_EQ(rig.session->timers().packetTimer->interval(), 250u);
    EXPECT_EQ(rig.session->timers().siteTimer->interval(), 2000u);
    EXPECT_EQ(rig.session->state().settings.packetsPerSite, 3);
    EXPECT_EQ(rig.session->state().settings.sitesAtOnce, 4);
    // The heading and Harbour; the two sites of the first list are gone.
    EXPECT_EQ(rig.session->grid().rowCount(), 2);
    EXPECT_TRUE(rig.log.lines.empty()) << "the log starts again with the list";
    // Taken after the reload, so that any later probe to the old addresses shows up as a
    // difference.
    const int sentBefore = rig.echo.sentTo("10.0.0.1") + rig.echo.sentTo("10.0.0.2");
    rig.loop.advance(10'000);
    EXPECT_EQ(rig.log.lines, (std::vector<std::string>{"Up\t10.0.1.1\tTue Dec 15, 1998 14:03:07\tHarbour"}));
    EXPECT_EQ(rig.echo.sentTo("10.0.0.1") + rig.echo.sentTo("10.0.0.2"), sentBefore) << "the old list is not probed";
    EXPECT_EQ(rig.session->history().statistics().size(), 1u) << "statistics follow the new list";
}

TEST(MonitorSession, ReloadOfASettingsFileThatCannotBeReadKeepsTheSettingsAndSaysSo) {
    SessionRig rig;
    rig.session->start();
    std::filesystem::remove(rig.dir.file("trov.ini"));
    // A folder under the file's name exists but cannot be read as a file, which makes the reload
    // fail on reading instead of finding nothing there.
    std::filesystem::create_directory(rig.dir.file("trov.ini"));
    rig.session->reload();
    EXPECT_EQ(rig.session->timers().packetTimer->interval(), 100u);
    ASSERT_FALSE(rig.window.messages.empty());
    // Compares the start of the message alone, since the reason that follows depends on the
    // system.
    EXPECT_EQ(rig.window.messages.back().first.rfind("The settings stay as they were: ", 0), 0u)
        << rig.window.messages.back().first;
    EXPECT_EQ(rig.session->grid().rowCount(), 3) << "the list it named before is loaded again";
}

TEST(MonitorSession, ASettingsFileNamedOnTheCommandLineReplacesTheFoldersTrovIni) {
    test::TempDir elsewhere;
    // Both values differ from the rig's own trov.ini, which has an interval of 100 and names
    // first.dat. An interval of 300 and an empty list path therefore show which file was used.
    elsewhere.write("monitor.ini", "[Ping]\nPing3=300\n[DatFile]\nDatFile=\n");
    SessionRig rig(elsewhere.file("monitor.ini"));
    const StartupReport report = rig.session->start();
    EXPECT_TRUE(report.settingsProblem.empty());
    EXPECT_EQ(rig.session->timers().packetTimer->interval(), 300u);
    EXPECT_EQ(rig.session->state().dataFilePath, "") << "the folder's trov.ini is not read at all";
}

// A site that stops answering is traced at its DOWN and again at its Up; both traces are
// published and kept with the outage.
TEST(MonitorSession, ADownAndTheUpAfterItAreTracedAndKept) {
    // Declared before the rig, as are the listener and the forwarding tracer, so all three outlive
    // the session that calls them.
    std::unique_ptr<test::ScriptedPathTracer> tracer;
    struct Heard : MonitorEventListener {
        std::vector<TraceTaken> traces;
        void onTrace(const TraceTaken& t) override { traces.push_back(t); }
    } heard;
    // The tracer needs the rig's loop, and the rig the tracer: a forwarding one bridges them.
    struct Forward : PathTracer {
        PathTracer* to = nullptr;
        std::unique_ptr<TraceRun> trace(const IpAddress& a, Done d) override { return to->trace(a, std::move(d)); }
    } forward;
    SessionRig rig("", &forward);
    tracer = std::make_unique<test::ScriptedPathTracer>(rig.loop, [](const IpAddress& a) {
        return test::ScriptedPathTracer::pathTo(a, 2, TraceEnd::Silent, "no answer beyond hop 2 (10.0.2.1)");
    });
    // Must be set before the session starts, because the forwarding tracer passes calls on without
    // testing for null.
    forward.to = tracer.get();
    rig.session->cycle().events().subscribe(heard);
    rig.session->start();
    rig.loop.advance(10'000);
    // The first Up does lead to a trace in the background, for the site's usual path, but that one
    // is not published through onTrace.
    EXPECT_TRUE(heard.traces.empty()) << "a first Up is no outage";

    rig.echo.script("10.0.0.2", ScriptedEchoService::neverAnswers());
    rig.loop.advance(30'000);
    rig.echo.script("10.0.0.2", ScriptedEchoService::answers(5));
    rig.loop.advance(30'000);
    ASSERT_EQ(heard.traces.size(), 2u);
    EXPECT_EQ(heard.traces[0].status, SiteStatus::Down);
    EXPECT_EQ(heard.traces[1].status, SiteStatus::Up);
    EXPECT_EQ(heard.traces[0].site, (SiteKey{"10.0.0.2", "Yard"}));
    // Ends the session's work on the history file before the test opens the same file itself.
    rig.session->close();

    HistoryDatabase db;
    ASSERT_TRUE(db.open(rig.dir.file("history.sqlite")).ok());
    const auto kept = db.traces({"10.0.0.2", "Yard"}, WallTime{}, WallTime::max());
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].trace.verdict, "no answer beyond hop 2 (10.0.2.1)");
    EXPECT_EQ(kept[0].outageStart, kept[1].outageStart);
}

TEST(MonitorSession, TracesAtTheMonitorsRateAndWaitPingTimeoutAHop) {
    // Router 2 drops everything: hops 2 to 4 stay silent for the whole PingTimeout.
    struct Case {
        const char* ping;
        std::int64_t gapMs;     // between probes: 1,000 / EchoesPerSecond
        std::int64_t waitedMs;  // the silent hops' wait
    };
    // Ping1 is the timeout in seconds, so 3 waits 3000 ms, but 0 still waits 1000 ms. The gaps are
    // 1,000 / 250 = 4 ms and 1,000 / 500 = 2 ms.
    for (const Case c : {Case{"Ping1=3\nEchoesPerSecond=250\n", 4, 3000}, Case{"Ping1=0\nEchoesPerSecond=500\nSitesAtOnce=1\n", 2, 1000}}) {
        SCOPED_TRACE(c.ping);
        test::TempDir dir;
        test::SimEventLoop loop;
        // Serves as the session's echo service and records when each probe left, which is what the
        // gaps are measured from.
        test::ScriptedPath path{loop, "10.9.9.9", {{"10.0.1.2", test::RouterDoes::Forward},
                                                   {"10.0.2.2", test::RouterDoes::DropAll}}};
        test::FakeNetworkServices net;
        test::FakeStatusPanels panels;
        test::FakeLogLines log;
        test::FakeWindowShell window;
        test::FakeSetupControls setup;
        // Hop names from a table of the test's own: the real resolver would ask this
        // machine's DNS server about the made-up routers.
        test::FakeNameResolver names(loop);
        // none.dat is never written, so there is no site to monitor and the recorded probes are
        // those of the trace.
        dir.write("trov.ini", ini(c.ping, dir.file("none.dat")));
        MonitorSessionDeps deps{loop, path, net, panels, log, window, setup, dir.folder(), "",
                                dir.file("history.sqlite")};
        deps.resolver = &names;
        MonitorSession session(deps);
        session.start();
        std::optional<PathTrace> result;
        const std::int64_t start = loop.elapsedMs();
        auto run = session.tracer().trace(IpAddress::v4(test::networkOrder("10.9.9.9")),
                                          [&](const PathTrace& t) { result = t; });
        while (!result && loop.elapsedMs() - start < 10'000) loop.advance(1);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->verdict, "no answer beyond hop 1 (10.0.1.2)");
        ASSERT_GE(path.sent().size(), 8u);
        EXPECT_EQ(path.sent()[1].atMs - path.sent()[0].atMs, c.gapMs);
        // Index 7 is the eighth probe, seven gaps after the first: 28 ms at 250 echoes a second,
        // 14 ms at 500.
        EXPECT_EQ(path.sent()[7].atMs - path.sent()[0].atMs, 7 * c.gapMs);
        // The last silent hop's second probe left at 7 gaps and waited its timeout; its
        // retry a second later waited the timeout again.
        const std::int64_t took = 7 * c.gapMs + c.waitedMs + 1000 + c.waitedMs;
        EXPECT_GE(loop.elapsedMs() - start, took);
        EXPECT_LT(loop.elapsedMs() - start, took + 100);
        session.close();
    }
}

}  // namespace
}  // namespace quorlan

namespace quorlan {
namespace {

// A site's first Up brings its usual path in the background: its parent is learned from it,
// the path is kept, and the next run knows the parent from the kept path before it traces.
TEST(MonitorSession, UsualPathsTeachParentsAndAreKeptForTheNextRun) {
    struct Forward : PathTracer {
        PathTracer* to = nullptr;
        std::unique_ptr<TraceRun> trace(const IpAddress& a, Done d) override { return to->trace(a, std::move(d)); }
    } forward;
    const auto viaDepot = [](const IpAddress& a) {
        PathTrace t = test::ScriptedPathTracer::pathTo(a, 2, TraceEnd::Reached, "reached");
        // Puts a listed site on the way. A parent can be learned because this hop's address is
        // that of Depot, which the list knows.
        t.hops[0].from = IpAddress::v4(test::networkOrder("10.0.0.1"));  // Depot, listed
        return t;
    };
    const SiteKey yard{"10.0.0.2", "Yard"};
    std::string history;
    {
        SessionRig rig("", &forward);
        test::ScriptedPathTracer tracer(rig.loop, viaDepot);
        forward.to = &tracer;
        history = rig.dir.file("history.sqlite");
        rig.session->start();
        rig.loop.advance(10'000);
        const auto parent = rig.session->parents().parentOf(yard);
        ASSERT_TRUE(parent);
        EXPECT_EQ(parent->site, (SiteKey{"10.0.0.1", "Depot"}));
        EXPECT_TRUE(parent->learned);
        ASSERT_NE(rig.session->usualPaths().pathOf(yard), nullptr);
        rig.session->close();
        // The next run, on the same history file, before any trace of its own.
        test::ScriptedPathTracer none(rig.loop, [](const IpAddress& a) {
            // This trace fails and has no hops, so it can teach nothing: a parent found in the
            // second run must come from the kept path.
            return test::ScriptedPathTracer::pathTo(a, 0, TraceEnd::Failed, "");
        });
        forward.to = &none;
        auto next = std::make_unique<MonitorSession>(MonitorSessionDeps{
            rig.loop, rig.echo, rig.net, rig.panels, rig.log, rig.window, rig.setup, rig.dir.folder(), "", history,
            &rig.wall, nullptr, &forward});
        rig.echo.script("10.0.0.2", ScriptedEchoService::neverAnswers());  // no Up: no trace
        next->start();
        next->history().store().flush();  // the kept paths are read on the store's thread
        // The flush finishes the reading; the loop must still run for the session to receive the
        // paths and derive the parent from them.
        rig.loop.advance(2'000);
        const auto kept = next->parents().parentOf(yard);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->site.address, "10.0.0.1");
        next->close();
    }
}

}  // namespace
}  // namespace quorlan
