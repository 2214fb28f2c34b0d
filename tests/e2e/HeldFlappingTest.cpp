// A maintenance window over 100 sites that flap on a private network: nothing is told while
// it lasts (no notification on a private session bus, no command, no beep, no sound), the
// log and the history keep every change, and at its end the sites whose state is not what
// was last told are told once, in one summary.

#include <gtest/gtest.h>

#include <QTest>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alerts/AlertSound.h"
#include "alerts/DesktopNotifier.h"
#include "app/MonitorSession.h"
#include "net/IcmpEchoService.h"
#include "net/PosixNetworkServices.h"
#include "runtime/Runtime.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/NetworkFixture.h"
#include "tests/support/QtPrivateBus.h"
#include "tests/support/TempDir.h"
#include "ui/DBusNotificationSender.h"
#include "ui/qt/QtBlockingJobs.h"
#include "ui/qt/QtEventLoop.h"

namespace quorlan {
namespace {

// The 5 minutes with a flap every 20 s, shortened for CI to 70 s with a flap every
// 8 s: seven flaps, the last of which leaves half the sites DOWN when the window ends.
constexpr int kSites = 100;
constexpr int kFlapSeconds = 8;
constexpr int kFlaps = 7;
constexpr int kWindowSeconds = 70;

std::string siteAddress(int i) { return "127.0.1." + std::to_string(i + 1); }

std::string localIso(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

struct CountingSound : SoundDevice {
    SoundResult play(const std::string&) override {
        ++played;
        return {};
    }
    std::atomic<int> played{0};
};

// Lines the command wrote, one a run: its status and address.
std::vector<std::string> commandRuns(const test::TempDir& dir) {
    std::vector<std::string> runs;
    std::ifstream in(dir.file("runs.txt"));
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    return runs;
}

// The changes the history file holds, by address.
std::map<std::string, int> storedChanges(const std::string& path) {
    std::map<std::string, int> counts;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
        sqlite3_close(db);
        return counts;
    }
    sqlite3_stmt* rows = nullptr;
    const char* query = "SELECT s.address, COUNT(*) FROM changes c JOIN sites s ON s.id = c.site GROUP BY s.address";
    EXPECT_EQ(sqlite3_prepare_v2(db, query, -1, &rows, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (rows && sqlite3_step(rows) == SQLITE_ROW)
        counts[reinterpret_cast<const char*>(sqlite3_column_text(rows, 0))] = sqlite3_column_int(rows, 1);
    sqlite3_finalize(rows);
    sqlite3_close(db);
    return counts;
}

TEST(HeldFlapping, AHundredSitesFlappingInMaintenanceAreToldOnlyAtItsEndInOneSummary) {
    if (const auto why = test::enterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    test::EchoFilter filter;
    if (const auto why = filter.create(); !why.empty()) GTEST_SKIP() << why;
    test::PrivateSessionBus bus;  // started inside the namespace, as the monitor is
    ASSERT_TRUE(bus.running());
    test::RecordingNotificationServer server(bus.connect());
    ASSERT_TRUE(server.registered);

    test::TempDir dir;
    std::string dat;
    for (int i = 0; i < kSites; ++i) dat += siteAddress(i) + "\tBranch " + std::to_string(i + 1) + "\n";
    dir.write("sites.dat", dat);
    dir.write("on-change.sh", "#!/bin/sh\necho \"$QUORLAN_STATUS $QUORLAN_ADDRESS\" >> '" + dir.file("runs.txt") + "'\n");
    ASSERT_EQ(chmod(dir.file("on-change.sh").c_str(), 0755), 0);
    const std::time_t begins = std::time(nullptr);
    const std::time_t ends = begins + kWindowSeconds;
    dir.write("quorlan-rules.yaml", "maintenance:\n  - name: flapping links\n    match: 127.0.1.0/24\n    from: " +
                                        localIso(begins - 1) + "\n    until: " + localIso(ends) +
                                        "\n    reason: line works\n");
    dir.write("trov.ini", "[Ping]\nPing1=1\nPing2=1\nPing3=50\nPing4=1\nSitesAtOnce=100\n[DatFile]\nDatFile=" +
                              dir.file("sites.dat") + "\n[Alerts]\nCommand=" + dir.file("on-change.sh") + "\n");

    QtEventLoop loop;
    IcmpEchoService echo(loop);
    PosixNetworkServices net(echo);
    test::FakeStatusPanels panels;
    test::FakeLogLines log;
    test::FakeWindowShell window;
    test::FakeSetupControls setup;
    Runtime runtime(RuntimeDeps{loop, echo, net, panels, log, window, setup, "quorlan", dir.folder(), "",
                                dir.file("history.sqlite")});
    // The window's desktop channels, as it adds them to the runtime's news.
    DBusNotificationSender sender(QDBusConnection::connectToBus(bus.address(), "held-flapping"), [](auto) {});
    DesktopNotifier notifier(sender, {});
    QtBlockingJobs soundJobs;
    auto sound = std::make_shared<CountingSound>();
    AlertSound alertSound(soundJobs, sound);
    runtime.news().addSink(notifier);
    runtime.news().addSink(alertSound);
    runtime.start();

    const auto upCount = [&] {
        int up = 0;
        runtime.session().grid().forEachSite(1, [&](int, const Site& s) { up += s.status == SiteStatus::Up; });
        return up;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return upCount() == kSites; }, 20000)) << upCount() << " Up";
    ASSERT_TRUE(runtime.session().planned().holdOn({siteAddress(0), "Branch 1"}));

    // Every flap turns the sites the other way; the last turns only the first half DOWN.
    for (int flap = 1; flap <= kFlaps; ++flap) {
        const std::time_t at = begins + flap * kFlapSeconds;
        QTest::qWait(static_cast<int>(std::max<std::time_t>(0, at - std::time(nullptr))) * 1000);
        const bool down = flap % 2 == 1;
        const int affected = flap == kFlaps ? kSites / 2 : kSites;
        for (int i = 0; i < affected; ++i) down ? filter.silence(siteAddress(i)) : filter.unsilence(siteAddress(i));
        const int wanted = down ? kSites - affected : kSites;
        ASSERT_TRUE(QTest::qWaitFor([&] { return upCount() == wanted; }, (kFlapSeconds - 1) * 1000))
            << "flap " << flap << ": " << upCount() << " Up";
    }
    QTest::qWait(static_cast<int>(std::max<std::time_t>(0, ends - 1 - std::time(nullptr))) * 1000);
    ASSERT_LT(std::time(nullptr), ends) << "the flaps took longer than the window";
    EXPECT_TRUE(server.received.empty()) << server.received.front().summary.toStdString();
    EXPECT_TRUE(commandRuns(dir).empty()) << commandRuns(dir).front();
    EXPECT_EQ(window.beeps, 0);
    EXPECT_EQ(sound->played, 0);

    // The end: one summary of the 50 sites left DOWN; the command runs for them alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.received.empty(); }, 10000)) << "nothing told at the end";
    QTest::qWait(2000);
    ASSERT_EQ(server.received.size(), 1u);
    EXPECT_EQ(server.received[0].summary, "50 sites DOWN, 0 Up");
    ASSERT_TRUE(QTest::qWaitFor([&] { return commandRuns(dir).size() >= kSites / 2; }, 10000));
    QTest::qWait(500);
    // A trace of a told DOWN that ends after the window runs the command too, as it would
    // after a DOWN told at once; of the other sites nothing runs.
    std::vector<std::string> expectedRuns, runs;
    std::set<std::string> told;
    for (int i = 0; i < kSites / 2; ++i) {
        expectedRuns.push_back("DOWN " + siteAddress(i));
        told.insert(siteAddress(i));
    }
    for (const std::string& run : commandRuns(dir)) {
        if (run.rfind("TRACE ", 0) == 0) {
            EXPECT_TRUE(told.count(run.substr(6))) << run;
            continue;
        }
        runs.push_back(run);
    }
    std::sort(runs.begin(), runs.end());
    std::sort(expectedRuns.begin(), expectedRuns.end());
    std::vector<std::string> unexpected, missing;
    std::set_difference(runs.begin(), runs.end(), expectedRuns.begin(), expectedRuns.end(), std::back_inserter(unexpected));
    std::set_difference(expectedRuns.begin(), expectedRuns.end(), runs.begin(), runs.end(), std::back_inserter(missing));
    EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected runs, the first " << unexpected.front();
    EXPECT_TRUE(missing.empty()) << missing.size() << " runs missing, the first " << missing.front();
    EXPECT_EQ(window.beeps, 0) << "a change told late is not beeped";

    // The log has a line for every change: the first Up, then one a flap the site took part in.
    std::map<std::string, int> logged;
    for (const std::string& line : log.lines) {
        std::istringstream fields(line);
        std::string status, address;
        fields >> status >> address;
        ++logged[address];
    }
    runtime.news().removeSink(notifier);
    runtime.news().removeSink(alertSound);
    runtime.close();
    const auto stored = storedChanges(dir.file("history.sqlite"));
    for (int i = 0; i < kSites; ++i) {
        const int changes = 1 + (i < kSites / 2 ? kFlaps : kFlaps - 1);
        EXPECT_EQ(logged[siteAddress(i)], changes) << siteAddress(i);
        EXPECT_EQ(stored.count(siteAddress(i)) ? stored.at(siteAddress(i)) : 0, changes) << siteAddress(i);
    }
}

}  // namespace
}  // namespace quorlan
