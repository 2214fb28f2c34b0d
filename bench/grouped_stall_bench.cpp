// The window's grouped view at 10,000 sites in 500 groups while 1,000 of them change state,
// against the flat grid in the same run: the longest gap between ticks of a 1 ms timer.
// Both views are sorted by Status, so that every change moves rows (and, grouped, groups).
// Two storms a view: the monitor's (1,000 sites silenced at one moment and found DOWN by
// its lanes, Sites at Once 1,024, timeout 1 s), and 1,000 Status cells changed in one turn
// of the loop. Between storms every site comes back Up.
//   grouped_stall_bench [rounds]
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench/TickWatch.h"
#include "monitor/MonitorCycle.h"
#include "ui/qt/QtEventLoop.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/ScriptedEchoService.h"
#include "ui/MainWindow.h"

using namespace quorlan;
using bench::TickWatch;
using std::chrono::nanoseconds;

namespace {

// The sizes must divide evenly. 10000 / 20 gives 500 groups, and 10000 / 1000 makes the storms
// touch every tenth site, which is two in each group.
constexpr int kSites = 10000;
constexpr int kPerGroup = 20;
constexpr int kChanging = 1000;

double toMs(nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Site i is in group i / 20, one /24 network a group.
std::string addressOf(int i) {
    const int g = i / kPerGroup;
    return "10." + std::to_string(g / 256) + "." + std::to_string(g % 256) + "." + std::to_string(i % kPerGroup + 1);
}

struct ChangeCount : MonitorEventListener {
    // Whatever is not Down is counted as an up, so the totals are of changes, not of sites in a
    // state.
    void onStateChange(const StateChange& c) override { ++(c.newStatus == SiteStatus::Down ? downs : ups); }
    int downs = 0;
    int ups = 0;
};

// Keeps the window's events flowing while waiting, and returns at once if the condition already
// holds. The result tells whether it was met or the seconds ran out.
bool turnUntil(const std::function<bool()>& done, int seconds) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // An address with no bus behind it keeps the run off the desktop's own session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorlan-bench-bus");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2;

    char pattern[] = "/tmp/quorlan-grouped-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string folder = std::string(pattern) + "/";
    // Set before the window is built, so that configuration looked up through this variable falls
    // in the temporary folder and not in the user's own.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(folder + "config"));
    {
        std::ofstream dat(folder + "sites.dat");
        for (int i = 0; i < kSites; ++i) dat << addressOf(i) << "\tbranch " << i << "\r\n";
        std::ofstream ini(folder + "trov.ini");
        ini << "[DatFile]\nDatFile=" << folder << "sites.dat\n[Ping]\nPing1=1\nPing2=1\nPing3=0\nPing4=1\n"
            << "SitesAtOnce=1024\n[Alerts]\nNotifications=0\nSound=0\n";
        std::ofstream rules(folder + "quorlan-rules.yaml");
        rules << "groups:\n";
        for (int g = 0; g < kSites / kPerGroup; ++g)
            rules << "  - name: Region " << g << "\n    match: [10." << g / 256 << "." << g % 256 << ".0/24]\n";
    }
    int status = 0;
    {
        QtEventLoop loop;
        test::ScriptedEchoService echo{loop};
        test::FakeNetworkServices net;
        for (int i = 0; i < kSites; ++i) echo.script(addressOf(i), test::ScriptedEchoService::answers());
        MainWindow form(MainWindow::Services{loop, echo, net, folder, QString(), nullptr, folder + "history.sqlite"});
        // A fixed size, so both views are drawn into the same window area.
        form.resize(900, 700);
        form.show();
        ChangeCount count;
        form.cycle().events().subscribe(count);
        // The storms count changes from Up, so nothing is measured until the whole list has come
        // up once.
        if (!turnUntil([&] { return count.ups == kSites; }, 120)) {
            std::fprintf(stderr, "the first pass did not bring every site Up (%d)\n", count.ups);
            return 1;
        }
        auto* grouped = form.findChild<QCheckBox*>("groupedView");
        auto* tree = form.findChild<QTreeView*>("siteGroupTree");
        // An unavailable grouped view means there is nothing to compare, so the run stops before
        // measuring.
        if (!grouped->isEnabled()) {
            std::fprintf(stderr, "the rules' groups were not read\n");
            return 1;
        }
        // Set once, ahead of both views' storms, so they start from the same sort order.
        form.findChild<QTableView*>("siteTable")->horizontalHeader()->setSortIndicator(SiteGrid::Status, Qt::AscendingOrder);

        // Silences every tenth site and lets the monitor find them DOWN. The sites are Up again on
        // return, which the next storm relies on.
        const auto monitorStorm = [&] {
            const int downsBefore = count.downs;
            TickWatch ticks(loop);
            ticks.start();
            for (int i = 0; i < kSites; i += kSites / kChanging) echo.script(addressOf(i), test::ScriptedEchoService::neverAnswers());
            if (!turnUntil([&] { return count.downs - downsBefore == kChanging; }, 120)) status = 1;
            // This wait is inside the measurement, so repainting that follows the last change
            // still counts.
            turnUntil([] { return false; }, 1);  // the last frames
            ticks.stop();
            const int upsBefore = count.ups;
            // The way back is outside the measured time, but a recovery that does not complete
            // still fails the run.
            for (int i = 0; i < kSites; i += kSites / kChanging) echo.script(addressOf(i), test::ScriptedEchoService::answers());
            if (!turnUntil([&] { return count.ups - upsBefore == kChanging; }, 120)) status = 1;
            return ticks.longest;
        };
        // The cells alone, as the monitor leaves them, all in one turn; then back.
        const auto oneTurnStorm = [&] {
            TickWatch ticks(loop);
            ticks.start();
            // Rows start at 1, so the loop touches 1, 11, and so on to 9991, which is 1000 rows.
            // No events are processed in between, so the timer cannot tick until all the cells are
            // written.
            for (int row = 1; row <= kSites; row += kSites / kChanging) form.grid().setStatus(row, SiteStatus::Down);
            turnUntil([] { return false; }, 1);
            ticks.stop();
            // The cells are put back directly, because the scripted echoes did not change and the
            // monitor has no recovery to find here. The second after it lets the views settle
            // before the next storm.
            for (int row = 1; row <= kSites; row += kSites / kChanging) form.grid().setStatus(row, SiteStatus::Up);
            turnUntil([] { return false; }, 1);
            return ticks.longest;
        };

        std::printf("sites %d in %d groups, %d changing, sorted by Status, rounds %d\n", kSites, kSites / kPerGroup,
                    kChanging, rounds);
        nanoseconds worstGrouped{}, worstFlat{};
        for (int round = 1; round <= rounds; ++round) {
            grouped->setChecked(false);
            // The declarators are initialized from left to right, so the monitor's storm has fully
            // recovered before the one-turn storm begins.
            const nanoseconds flatMonitor = monitorStorm(), flatTurn = oneTurnStorm();
            grouped->setChecked(true);
            // If the tree is not showing, the grouped figures would not describe the grouped view,
            // so the run is marked failed.
            if (!tree->isVisible()) status = 1;
            const nanoseconds groupedMonitor = monitorStorm(), groupedTurn = oneTurnStorm();
            std::printf("round %d: flat longest_tick_gap_ms %.2f (monitor storm), %.2f (one turn); "
                        "grouped %.2f (monitor storm), %.2f (one turn)\n",
                        round, toMs(flatMonitor), toMs(flatTurn), toMs(groupedMonitor), toMs(groupedTurn));
            // Each view keeps its worst gap over both kinds of storm and all rounds, so a single
            // long stall decides the summary.
            worstFlat = std::max({worstFlat, flatMonitor, flatTurn});
            worstGrouped = std::max({worstGrouped, groupedMonitor, groupedTurn});
        }
        // The floor under the flat figure avoids a division by zero. Missing the 16 ms mark is
        // printed without changing the exit status.
        std::printf("longest grouped %.2f ms, flat %.2f ms: ratio %.2f; grouped <= 16 ms: %s\n", toMs(worstGrouped),
                    toMs(worstFlat), toMs(worstGrouped) / std::max(toMs(worstFlat), 1e-3),
                    toMs(worstGrouped) <= 16.0 ? "met" : "MISSED");
        if (status) std::printf("some storm did not see every site change\n");
        // The listener is destroyed before the window, as it was declared later, so it is taken
        // off the monitor first.
        form.cycle().events().unsubscribe(count);
    }
    // Runs after the block has closed the window, whose history file is in this folder.
    std::filesystem::remove_all(pattern);
    return status;
}
