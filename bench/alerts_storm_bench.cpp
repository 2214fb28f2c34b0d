// 10,000 sites going DOWN at once, told through desktop notifications (a private session
// bus with a recording notification server) and the alert sound, against the same storm
// with alerts off, in one run: the longest gap between ticks of a 1 ms timer on the
// window's loop.
//   alerts_storm_bench [sites] [seconds per run]
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "alerts/AlertSound.h"
#include "alerts/CanberraSoundDevice.h"
#include "alerts/ChangeStorms.h"
#include "alerts/DesktopNotifier.h"
#include "platform/qt/QtBlockingJobs.h"
#include "bench/TickWatch.h"
#include "platform/qt/QtEventLoop.h"
#include "tests/support/QtPrivateBus.h"
#include "ui/DBusNotificationSender.h"

using namespace quorlan;
using bench::TickWatch;
using std::chrono::nanoseconds;

namespace {

// Changes the monitor publishes in one turn at most: Sites at Once tops out at 1,024 lanes.
constexpr int kChangesPerTurn = 1024;

double toMs(nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct RunResult {
    nanoseconds longest{};
    std::size_t notifies = 0;
};

RunResult storm(QtEventLoop& loop, test::PrivateSessionBus& bus, test::RecordingNotificationServer& server,
                int sites, int seconds, bool alertsOn) {
    MonitorEventStream events;
    ChangeStorms storms(loop);
    DBusNotificationSender sender(bus.connect(), {});
    DesktopNotifier notifier(sender, [](const SiteKey&) { return std::string("timed out after 1 s"); });
    QtBlockingJobs soundJobs;
    AlertSound sound(soundJobs, std::make_shared<CanberraSoundDevice>(), [](const std::string&) {});
    notifier.setEnabled(alertsOn);
    sound.setEnabled(alertsOn);
    storms.addSink(notifier);
    storms.addSink(sound);
    events.subscribe(storms);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const std::size_t before = server.received.size();
    TickWatch ticks(loop);
    ticks.start();
    int published = 0;
    std::function<void()> burst = [&] {
        for (int i = 0; i < kChangesPerTurn && published < sites; ++i, ++published) {
            StateChange c;
            c.site = {"10." + std::to_string(published / 65536) + "." + std::to_string(published / 256 % 256) + "." +
                          std::to_string(published % 256),
                      "branch " + std::to_string(published)};
            c.at = {loop.now(), std::chrono::system_clock::now()};
            c.oldStatus = "Up";
            c.newStatus = "DOWN";
            c.clockText = "Mon Dec 21, 2026 05:01:22";
            c.logLine = "DOWN\t" + c.site.address + "\t" + c.clockText + "\t" + c.site.location;
            events.publish(c);
        }
        if (published < sites) loop.post(burst);
    };
    loop.post(burst);
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ticks.stop();
    events.unsubscribe(storms);
    return {ticks.longest, server.received.size() - before};
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int sites = argc > 1 ? std::atoi(argv[1]) : 10000;
    // Long enough for the storm's second summary, 10 s after the first.
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 12;
    test::PrivateSessionBus bus;
    if (!bus.running()) {
        std::fprintf(stderr, "dbus-daemon did not start\n");
        return 1;
    }
    test::RecordingNotificationServer server(bus.connect());
    if (!server.registered) {
        std::fprintf(stderr, "the notification server could not register\n");
        return 1;
    }
    QtEventLoop loop;
    // A first storm, not counted, so that neither side pays for the process's first use.
    storm(loop, bus, server, sites, 2, true);
    std::printf("sites %d, %d changes a turn, %d s a run, runs alternating\n", sites, kChangesPerTurn, seconds);
    nanoseconds worstOff{}, worstOn{};
    for (int round = 1; round <= 2; ++round) {
        const RunResult off = storm(loop, bus, server, sites, seconds, false);
        const RunResult on = storm(loop, bus, server, sites, seconds, true);
        std::printf("round %d: alerts off longest_tick_gap_ms %.2f (notifications %zu); alerts on %.2f "
                    "(notifications %zu)\n",
                    round, toMs(off.longest), off.notifies, toMs(on.longest), on.notifies);
        worstOff = std::max(worstOff, off.longest);
        worstOn = std::max(worstOn, on.longest);
    }
    const double ratio = toMs(worstOn) / std::max(toMs(worstOff), 1e-3);
    std::printf("longest on %.2f ms, off %.2f ms: ratio %.2f (target <= 1.2: %s); on <= 16 ms: %s\n",
                toMs(worstOn), toMs(worstOff), ratio, ratio <= 1.2 ? "met" : "MISSED",
                toMs(worstOn) <= 16.0 ? "met" : "MISSED");
    return 0;
}
