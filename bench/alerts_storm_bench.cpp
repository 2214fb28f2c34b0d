// The window while every site of a 10,000-site list goes DOWN at once (Sites at Once 1,024,
// every echo unanswered from one moment on), with desktop notifications (a private session
// bus with a recording notification server) and the alert sound on, against the same storm
// with both off, on the same window in one run: the longest gap between ticks of a 1 ms timer.
// Runs alternate, off first; between them every site comes back Up.
//   alerts_storm_bench [sites] [rounds]
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/TickWatch.h"
#include "monitor/MonitorCycle.h"
#include "ui/qt/QtEventLoop.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/QtPrivateBus.h"
#include "tests/support/ScriptedEchoService.h"
#include "ui/MainWindow.h"

using namespace quorlan;
using bench::TickWatch;
using std::chrono::nanoseconds;

namespace {

double toMs(nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string addressOf(int i) {
    return "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
}

// Counts the changes the monitor publishes.
struct ChangeCount : MonitorEventListener {
    // The conditional picks which counter to increment. A change to anything other than Down
    // counts as an up.
    void onStateChange(const StateChange& c) override { ++(c.newStatus == SiteStatus::Down ? downs : ups); }
    int downs = 0;
    int ups = 0;
};

// Turns the Qt loop in slices of up to 5 ms until done() holds or the time is out. The condition
// is asked once more at the end, so a change made in the last slice still counts. A condition that
// is never true turns this into a plain wait with the window alive.
bool turnUntil(const std::function<bool()>& done, int seconds) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

struct Phase {
    nanoseconds longest{};
    double ms = 0;
    std::size_t notifications = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int sites = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;

    // mkdtemp writes the final name into this array, which is why it is not a const string. The
    // same array names the folder to remove at the end.
    char pattern[] = "/tmp/quorlan-alerts-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string folder = std::string(pattern) + "/";
    {
        // The streams close at the end of this block, so both files are complete on disk before
        // the window is given the folder.
        std::ofstream dat(folder + "sites.dat");
        for (int i = 0; i < sites; ++i) dat << addressOf(i) << "\tbranch " << i << "\r\n";
        std::ofstream ini(folder + "trov.ini");
        ini << "[DatFile]\nDatFile=" << folder << "sites.dat\n[Ping]\nPing1=1\nPing2=1\nPing3=0\nPing4=1\n"
            << "SitesAtOnce=1024\n[Alerts]\nNotifications=0\nSound=0\n";
    }
    // Lives outside the block below, so that the window and the bus are gone before the folder is
    // removed and the result is returned.
    int status = 0;
    {
        test::PrivateSessionBus bus;
        if (!bus.running()) {
            std::fprintf(stderr, "dbus-daemon did not start\n");
            return 1;
        }
        test::RecordingNotificationServer server(bus.connect());
        QtEventLoop loop;
        test::ScriptedEchoService echo{loop};
        test::FakeNetworkServices net;
        // Answers are scripted before the window exists, so its first pass finds each site
        // answering.
        for (int i = 0; i < sites; ++i) echo.script(addressOf(i), test::ScriptedEchoService::answers());
        MainWindow::Services services{loop, echo, net, folder, QString(), nullptr, folder + "history.sqlite"};
        // Points the window at the private bus, where the recording server counts what is sent.
        services.notificationBus = bus.address();
        MainWindow form(services);
        form.show();
        ChangeCount count;
        form.cycle().events().subscribe(count);
        if (!turnUntil([&] { return count.ups == sites; }, 120)) {
            std::fprintf(stderr, "the first pass did not bring every site Up (%d)\n", count.ups);
            return 1;
        }

        // One measured storm and its recovery. It needs all sites Up on entry and brings them back
        // Up before it returns, so the next run starts from the same state.
        auto storm = [&](bool alertsOn) {
            form.findChild<QCheckBox*>("notificationsCheck")->setChecked(alertsOn);
            form.findChild<QCheckBox*>("soundCheck")->setChecked(alertsOn);
            // Baselines are read anew for each storm, because both totals keep growing over the
            // whole run.
            const std::size_t before = server.received.size();
            const int downsBefore = count.downs;
            TickWatch ticks(loop);
            QElapsedTimer took;
            took.start();
            // Started before the scripts change, so the time spent in that loop is part of the
            // measured gap too.
            ticks.start();
            for (int i = 0; i < sites; ++i) echo.script(addressOf(i), test::ScriptedEchoService::neverAnswers());
            const bool all = turnUntil([&] { return count.downs - downsBefore == sites; }, 300);
            ticks.stop();
            // The duration is fixed here, before the extra second of waiting. The notification
            // count is only provisional and is read again after that wait.
            Phase p{ticks.longest, static_cast<double>(took.elapsed()), server.received.size() - before};
            // A storm that runs out of time still yields its figures, but the program then exits
            // with 1.
            if (!all) status = 1;
            // Notifications still on their way, then every site back Up for the next run.
            turnUntil([] { return false; }, 1);
            p.notifications = server.received.size() - before;
            const int upsBefore = count.ups;
            // Recovery happens with the tick watch stopped, so it does not enter the figures.
            for (int i = 0; i < sites; ++i) echo.script(addressOf(i), test::ScriptedEchoService::answers());
            if (!turnUntil([&] { return count.ups - upsBefore == sites; }, 300)) status = 1;
            return p;
        };

        std::printf("sites %d, Sites at Once 1024, timeout 1 s, 1 packet, rounds %d\n", sites, rounds);
        nanoseconds worstOff{}, worstOn{};
        for (int round = 1; round <= rounds; ++round) {
            // The two storms are separate statements, so the one without alerts finishes, recovery
            // included, before the other begins.
            const Phase off = storm(false);
            const Phase on = storm(true);
            std::printf("round %d: alerts off longest_tick_gap_ms %.2f (all DOWN in %.0f ms, %zu notifications); "
                        "alerts on %.2f (all DOWN in %.0f ms, %zu notifications)\n",
                        round, toMs(off.longest), off.ms, off.notifications, toMs(on.longest), on.ms,
                        on.notifications);
            worstOff = std::max(worstOff, off.longest);
            worstOn = std::max(worstOn, on.longest);
        }
        // The floor of 0.001 ms keeps the division defined. With 11 ms on and 10 ms off the ratio
        // is 1.10, which prints as met. A missed target is only printed and leaves the exit status
        // alone.
        const double ratio = toMs(worstOn) / std::max(toMs(worstOff), 1e-3);
        std::printf("longest on %.2f ms, off %.2f ms: ratio %.2f (target <= 1.2: %s); on <= 16 ms: %s\n",
                    toMs(worstOn), toMs(worstOff), ratio, ratio <= 1.2 ? "met" : "MISSED",
                    toMs(worstOn) <= 16.0 ? "met" : "MISSED");
        if (status) std::printf("some run did not see every site change\n");
        // The counter is declared after the window and so is destroyed before it. It has to leave
        // the monitor's listeners while both still exist.
        form.cycle().events().unsubscribe(count);
    }
    std::filesystem::remove_all(pattern);
    return status;
}
