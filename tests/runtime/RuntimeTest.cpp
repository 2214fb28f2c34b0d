#include "runtime/Runtime.h"

#include <gtest/gtest.h>

#include "tests/support/FakeNetworkServices.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/FixedWallClock.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using test::ScriptedEchoService;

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

    std::unique_ptr<Runtime> build() {
        return std::make_unique<Runtime>(RuntimeDeps{loop, echo, net, panels, log, window, setup, "quorlan-monitor",
                                                     dir.folder(), "", dir.file("history.sqlite"), "", &wall});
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
    rig.dir.write("trov.ini", "[Ping]\nPing3=900\n[Alerts]\nCommand=/bin/other\n[Metrics]\nListen=nowhere\n");

    const StartupReport report = runtime->start();
    EXPECT_TRUE(report.settingsProblem.empty());
    EXPECT_FALSE(runtime->metricsRefused()) << "the metrics were not asked for when the file was read";
    EXPECT_EQ(runtime->metrics(), nullptr);
    EXPECT_EQ(runtime->session().timers().packetTimer->interval(), 100u);
    EXPECT_EQ(runtime->session().state().dataFilePath, rig.dir.file("first.dat"));
    EXPECT_EQ(runtime->changeCommand().command(), "/usr/local/bin/page");
    EXPECT_EQ(rig.setup.positions[2], 100) << "the Setup page shows the same read";

    // A reload is a new read, taken by the monitor and the command alike.
    runtime->reload();
    EXPECT_EQ(runtime->session().timers().packetTimer->interval(), 900u);
    EXPECT_EQ(runtime->changeCommand().command(), "/bin/other");
    runtime->close();
}

}  // namespace
}  // namespace quorlan
