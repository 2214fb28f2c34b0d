/*
 * Runs the whole program object against fakes for the network, window, log and name resolver, on
 * an event loop whose time the tests move by hand. Each test writes its settings and site files
 * into a temporary folder, scripts the echo answers, builds and starts the runtime, then advances
 * the loop and looks at what reached the sinks, the log and the window. The order matters: files
 * must be written before the build, sinks added before the start, and listeners removed and the
 * runtime closed before the locals go away.
 */
#include "runtime/Runtime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <ctime>

#include "tests/support/FakeNameResolver.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/FixedWallClock.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using test::ScriptedEchoService;

// The loop is declared ahead of the echo service and the name resolver because both are
// constructed with it. A test declares its rig before the runtime, so the fakes the runtime refers
// to are destroyed after it.
struct RuntimeRig {
    test::TempDir dir;
    test::SimEventLoop loop;
    ScriptedEchoService echo{loop};
    test::FakeNetworkServices net;
    test::FakeStatusPanels panels;
    test::FakeLogLines log;
    test::FakeWindowShell window;
    test::FakeSetupControls setup;
    test::FixedWallClock wall{test::localTime(1998, 12, 15, 14, 3, 7)};
    test::FakeNameResolver names{loop};

    // The settings are read while the runtime is being constructed, so trov.ini has to be in the
    // folder before this is called.
    std::unique_ptr<Runtime> build() {
        return std::make_unique<Runtime>(RuntimeDeps{loop, echo, net, panels, log, window, setup, "quorlan-monitor",
                                                     dir.folder(), "", dir.file("history.sqlite"), "", &wall,
                                                     &names});
    }
};

// Start-up, the command and the metrics take their sections from the one read made before
// anything was built, so they never disagree about which file they saw.
TEST(Runtime, EveryPartTakesItsSectionFromOneReadOfTheSettings) {
    RuntimeRig rig;
    rig.echo.script("10.0.0.1", ScriptedEchoService::answers(5));
    rig.dir.write("first.dat", "10.0.0.1\tDepot\n");
    rig.dir.write("trov.ini", "[Ping]\nPing3=100\nPing4=1\nSitesAtOnce=1\n[DatFile]\nDatFile=" +
                                  rig.dir.file("first.dat") + "\n[Alerts]\nCommand=/usr/local/bin/page\n");
    std::unique_ptr<Runtime> runtime = rig.build();
    // This overwrites the file between build and start. Every value differs from the first
    // version, so a part that read the file late would give itself away: 900 for 100, /bin/other
    // for /usr/local/bin/page, or a metrics section where there was none.
    rig.dir.write("trov.ini", "[Ping]\nPing3=900\n[Alerts]\nCommand=/bin/other\n[Metrics]\nListen=nowhere\n");

    const StartupReport report = runtime->start();
    EXPECT_TRUE(report.settingsProblem.empty());
    EXPECT_FALSE(runtime->metricsRefused()) << "the metrics were not asked for when the file was read";
    EXPECT_EQ(runtime->metrics(), nullptr);
    EXPECT_EQ(runtime->session().timers().packetTimer->interval(), 100u);
    EXPECT_EQ(runtime->session().state().dataFilePath, rig.dir.file("first.dat"));
    EXPECT_EQ(runtime->changeCommand().command(), "/usr/local/bin/page");
    // Ping3 is found at index 2 of the Setup page's positions.
    EXPECT_EQ(rig.setup.positions[2], 100) << "the Setup page shows the same read";

    // A reload is a new read, taken by the monitor and the command alike.
    runtime->reload();
    // Only now does the second version of the file count, so the interval goes from 100 to 900.
    EXPECT_EQ(runtime->session().timers().packetTimer->interval(), 900u);
    EXPECT_EQ(runtime->changeCommand().command(), "/bin/other");
    runtime->close();
}

struct CountingSink : AlertSink {
    bool alertsWanted() const override { return true; }
    void alertChange(const StateChange& change) override { told.push_back(change.site.address + " " + statusText(change.newStatus)); }
    void alertStorm(const StormSummary&) override { told.push_back("storm"); }
    std::vector<std::string> told;
};

// Gives local time without a zone offset, the form in which the rules file's from and until are
// written here. The text takes 19 characters and a terminator, well within the buffer.
std::string localIso(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

// A site that fails inside a maintenance window of the rules file: its cells and log line
// go on, its notification and beep are kept back, and it is told once when the window is
// over while it is still DOWN.
TEST(Runtime, MaintenanceKeepsNewsBackAndTellsWhatIsLeftAtItsEnd) {
    RuntimeRig rig;
    rig.echo.script("10.0.0.1", ScriptedEchoService::neverAnswers());
    rig.echo.script("10.0.0.2", ScriptedEchoService::neverAnswers());
    rig.dir.write("first.dat", "10.0.0.1\tRouter\n10.0.0.2\tOther\n");
    // The window is set around the machine's real time, not the rig's clock, which stands in 1998.
    // An hour on either side leaves ample room for the test to run.
    const std::time_t now = std::time(nullptr);
    rig.dir.write("quorlan-rules.yaml", "maintenance:\n  - name: firmware\n    match: 10.0.0.1\n    from: " +
                                            localIso(now - 3600) + "\n    until: " + localIso(now + 3600) +
                                            "\n    reason: router firmware\n");
    rig.dir.write("trov.ini", "[Ping]\nPing1=1\nPing3=100\nPing4=1\nSitesAtOnce=1\n[DatFile]\nDatFile=" +
                                  rig.dir.file("first.dat") + "\n");
    std::unique_ptr<Runtime> runtime = rig.build();
    CountingSink sink;
    // The sink is added before the start so that no early news is missed.
    runtime->news().addSink(sink);
    runtime->start();
    rig.loop.advance(20000);

    EXPECT_EQ(sink.told, (std::vector<std::string>{"10.0.0.2 DOWN"}));
    EXPECT_EQ(rig.window.beeps, 1) << "the beep of the site in maintenance is kept back";
    int downLines = 0;
    // The comparison gives 0 or 1, so a line counts once however often the word occurs in it.
    for (const std::string& line : rig.log.lines) downLines += line.find("DOWN") != std::string::npos;
    EXPECT_EQ(downLines, 2) << "the log goes on for a site in maintenance";
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(runtime->session().planned().holdOn({"10.0.0.1", "Router"}));
    EXPECT_EQ(runtime->session().planned().holdOn({"10.0.0.1", "Router"})->reason, "router firmware");

    // The window is over (as if its end had come): the router, still DOWN, is told once.
    runtime->session().planned().model().setMaintenance({});
    // The held news is not told by the call above; the loop has to run on before the router's
    // state is looked at again.
    rig.loop.advance(3000);
    EXPECT_EQ(sink.told, (std::vector<std::string>{"10.0.0.2 DOWN", "10.0.0.1 DOWN"}));
    // The sink is declared after the runtime and so destroyed before it. Without this the runtime
    // would keep a reference to a dead object.
    runtime->news().removeSink(sink);
    runtime->close();
}

struct BehindSink : CountingSink {
    void alertBehind(const BehindCount& count) override {
        counts.push_back(count.parent.address + " " + statusText(count.status) + " " +
                         std::to_string(count.behind.size()) + " still " + std::to_string(count.stillDown.size()));
    }
    std::vector<std::string> counts;
};

// Notes the site of each trace and the status it was taken for, which shows whether a site behind
// the router was traced as well.
struct TracesSeen : MonitorEventListener {
    void onTrace(const TraceTaken& trace) override { sites.push_back(trace.site.address + " " + statusText(trace.status)); }
    std::vector<std::string> sites;
};

// A router named as the parent of three sites fails with them: only the router is told (one
// notification, one beep, one trace), its count says three behind it, and its recovery is
// one Up with all three back. Whether the sites fail before the router (listed before it)
// or after it, the same is told.
TEST(Runtime, SitesBehindAFailedRouterAreToldOnlyThroughIt) {
    const struct {
        const char* name;
        const char* routerLocation;  // the list is sorted by location
    } orders[] = {{"the sites fail first and wait for the router", "Z router"},
                  {"the router fails first", "A router"}};
    // Each order gets a rig and runtime of its own, so nothing told in the first round can count
    // in the second.
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        RuntimeRig rig;
        for (const char* a : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"})
            rig.echo.script(a, ScriptedEchoService::answers());
        rig.dir.write("first.dat", std::string("10.0.0.1\t") + order.routerLocation +
                                       "\n10.0.0.2\tM shop\n10.0.0.3\tN shop\n10.0.0.4\tO shop\n");
        // The router is in no group itself; it is only named as the parent of the three shops.
        rig.dir.write("quorlan-rules.yaml", "groups:\n  - name: South\n    match: [10.0.0.2, 10.0.0.3, 10.0.0.4]\n"
                                            "    parent: 10.0.0.1\n");
        rig.dir.write("trov.ini", "[Ping]\nPing1=1\nPing3=100\nPing4=1\nSitesAtOnce=1\n[DatFile]\nDatFile=" +
                                      rig.dir.file("first.dat") + "\n");
        std::unique_ptr<Runtime> runtime = rig.build();
        BehindSink sink;
        runtime->news().addSink(sink);
        TracesSeen traces;
        runtime->session().cycle().events().subscribe(traces);
        runtime->start();
        rig.loop.advance(3000);
        ASSERT_TRUE(sink.told.empty()) << "a first Up is no news";

        // The scripts are replaced while the runtime is running, so all four sites go from
        // answering to silent between two advances.
        for (const char* a : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"})
            rig.echo.script(a, ScriptedEchoService::neverAnswers());
        rig.loop.advance(40000);
        EXPECT_EQ(sink.told, std::vector<std::string>{"10.0.0.1 DOWN"});
        EXPECT_EQ(rig.window.beeps, 1);
        // An ASSERT, since back() on an empty list is undefined. Only the last count is checked,
        // which leaves open how many came before it.
        ASSERT_FALSE(sink.counts.empty());
        EXPECT_EQ(sink.counts.back(), "10.0.0.1 DOWN 3 still 0");
        EXPECT_EQ(traces.sites, std::vector<std::string>{"10.0.0.1 DOWN"}) << "the router's trace alone";
        EXPECT_EQ(runtime->session().behind().evidenceOf({"10.0.0.3", "N shop"}),
                  std::string("behind ") + order.routerLocation + " (10.0.0.1), which is DOWN");
        int downLines = 0;
        for (const std::string& line : rig.log.lines) downLines += line.find("DOWN") != std::string::npos;
        // The router and the three shops make four: being behind a failed parent holds back the
        // news, not the log.
        EXPECT_EQ(downLines, 4) << "every site's DOWN is logged";

        for (const char* a : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"})
            rig.echo.script(a, ScriptedEchoService::answers());
        rig.loop.advance(40000);
        // The list still holds the DOWN from before, so the recovery added exactly one entry, and
        // none for the shops.
        EXPECT_EQ(sink.told, (std::vector<std::string>{"10.0.0.1 DOWN", "10.0.0.1 Up"}));
        EXPECT_EQ(sink.counts.back(), "10.0.0.1 Up 3 still 0");
        EXPECT_EQ(traces.sites, (std::vector<std::string>{"10.0.0.1 DOWN", "10.0.0.1 Up"}));
        runtime->session().cycle().events().unsubscribe(traces);
        runtime->news().removeSink(sink);
        runtime->close();
    }
}

}  // namespace
}  // namespace quorlan

namespace quorlan {
namespace {

// Builds a successful answer with one IPv4 address; inet_addr gives it in network byte order. The
// ttl is only 5 seconds because the test changes the answers midway and needs the names to be
// asked for again.
Resolution resolvedTo(const char* dotted) {
    Resolution r;
    r.status = Resolution::Status::Found;
    r.addresses = {IpAddress::v4(::inet_addr(dotted))};
    r.ttl = std::chrono::seconds(5);
    return r;
}

// The window's log tells a DNS server's failure and its end once each, among the changes'
// lines, with the clock text as they have it.
TEST(Runtime, TheWindowsLogTellsTheResolversEpisodeOnce) {
    RuntimeRig rig;
    // The name resolver is scripted by name, the echo service by the address that name resolves
    // to.
    for (const auto& [name, ip] : {std::pair{"a.example", "10.0.0.1"}, std::pair{"b.example", "10.0.0.2"}}) {
        rig.names.answer(name, resolvedTo(ip));
        rig.echo.script(ip, ScriptedEchoService::answers(5));
    }
    rig.dir.write("first.dat", "a.example\tDepot\nb.example\tYard\n");
    rig.dir.write("trov.ini", "[Ping]\nPing1=1\nPing2=1\nPing3=100\nPing4=1\nSitesAtOnce=2\n[DatFile]\nDatFile=" +
                                  rig.dir.file("first.dat") + "\n");
    std::unique_ptr<Runtime> runtime = rig.build();
    runtime->start();
    rig.loop.advance(3'000);
    Resolution failing;
    // Only the reason is set, and it must come back word for word in the log's DOWN line.
    failing.reason = "no DNS server answered in time";
    // Both names fail together, yet the log may show only one episode, since the failure belongs
    // to the resolver and not to a site.
    for (const char* name : {"a.example", "b.example"}) rig.names.answer(name, failing);
    rig.loop.advance(30'000);
    for (const auto& [name, ip] : {std::pair{"a.example", "10.0.0.1"}, std::pair{"b.example", "10.0.0.2"}})
        rig.names.answer(name, resolvedTo(ip));
    rig.loop.advance(10'000);

    std::vector<std::string> resolverLines;
    // The text before the tab is kept; the clock text after it is checked separately below.
    for (const std::string& line : rig.log.lines)
        if (line.starts_with("Resolver")) resolverLines.push_back(line.substr(0, line.find('\t')));
    EXPECT_EQ(resolverLines, (std::vector<std::string>{"Resolver DOWN: no DNS server answered in time", "Resolver Up"}));
    const std::string clock = runtime->session().state().clockText;
    // The rig's clock does not move with the loop, so after all the advances this is still the
    // time the rig was built with.
    EXPECT_EQ(clock, "Tue Dec 15, 1998 14:03:07");
    EXPECT_EQ(rig.log.lines.back(), "Resolver Up\t" + clock);
    // Four lines also mean that neither site was logged as changed while its name could not be
    // resolved.
    EXPECT_EQ(rig.log.lines.size(), 4u) << "the two first results and the episode";
    runtime->close();
}

}  // namespace
}  // namespace quorlan
