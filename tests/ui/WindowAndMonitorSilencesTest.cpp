// The window and a running quorlan-monitor on one history file: a silence made by
// `quorlan-monitor silence add` from a third process shows in the window's tooltip and in
// Data > Silences...; ending it in the window shows in the monitor.

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeView>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <regex>

#include <QTableView>
#include "ui/MainWindow.h"
#include "ui/qt/QtEventLoop.h"
#include "tests/support/FakeNameResolver.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/QtChild.h"
#include "tests/support/QtTurns.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using namespace std::chrono_literals;

// Runs quorlan-monitor to its end; its standard output.
std::string monitorSays(const test::TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), QUORLAN_MONITOR_BIN);
    for (const char* option : {"--config", "--history"}) args.push_back(option);
    args.insert(args.end() - 1, dir.file("trov.ini"));
    args.push_back(dir.file("history.sqlite"));
    test::ProgramRun run(args, {dir.folder()});
    EXPECT_EQ(run.wait(30s), 0) << run.err();
    return run.out();
}

// Turns the window's loop until `done`, up to 20 s; how long it took, or -1.
qint64 msUntil(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done() ? waited.elapsed() : -1;
}

TEST(WindowAndMonitorSilences, ASilenceAddedByTheMonitorShowsInTheWindowAndEndingItThereShowsInTheMonitor) {
    if (geteuid() != 0) GTEST_SKIP() << "echo requests from quorlan-monitor need root (a raw ICMP socket) here";
    test::TempDir dir;
    dir.write("sites.dat", "127.0.0.1\tSouth router\n");
    dir.write("trov.ini", "[Ping]\nPing1=1\nPing2=1\nPing3=20\nPing4=100\n[DatFile]\nDatFile=" + dir.file("sites.dat") + "\n");
    // The monitor echoes loopback; the window's echoes are scripted.
    test::ProgramRun monitor({QUORLAN_MONITOR_BIN, "--config", dir.file("trov.ini"), "--history", dir.file("history.sqlite")},
                             {dir.folder()});
    QtEventLoop loop;
    test::ScriptedEchoService echo{loop};
    echo.script("127.0.0.1", test::ScriptedEchoService::answers());
    test::FakeNameResolver names{loop};
    test::FakeNetworkServices net;
    MainWindow form(MainWindow::Services{loop, echo, net, dir.folder(), QString(), nullptr, dir.file("history.sqlite"), {}, &names});
    form.show();

    const std::string id = monitorSays(dir, {"silence", "add", "--site", "127.0.0.1", "--for", "2h", "--reason",
                                             "router firmware", "--author", "ana"});
    ASSERT_TRUE(std::regex_match(id, std::regex("\\d+\n"))) << id;
    auto* table = test::child<QTreeView>(form, "siteGroupTree")->isVisible()
                      ? static_cast<QAbstractItemView*>(test::child<QTreeView>(form, "siteGroupTree"))
                      : static_cast<QAbstractItemView*>(test::child<QTableView>(form, "siteTable"));
    const auto tooltip = [&] { return table->model()->index(0, 0).data(Qt::ToolTipRole).toString().toStdString(); };
    const qint64 shown = msUntil([&] { return tooltip().find("by ana: router firmware") != std::string::npos; });
    ASSERT_GE(shown, 0) << tooltip();
    std::cout << "the window showed the monitor's silence " << shown << " ms after it was added\n";
    EXPECT_TRUE(std::regex_match(tooltip(), std::regex("silenced until \\d\\d:\\d\\d( tomorrow)? by ana: router firmware")))
        << tooltip();

    test::child<QAction>(form, "silencesAction")->trigger();
    auto* list = test::child<QTableWidget>(form, "holdsTable");
    ASSERT_GE(msUntil([&] { return list->rowCount() == 1; }), 0);
    EXPECT_EQ(list->item(0, 1)->text(), "127.0.0.1");
    EXPECT_EQ(list->item(0, 4)->text(), "ana");

    // Ended in the window: the file says so to the running monitor and to `silence list`.
    list->selectRow(0);
    test::child<QPushButton>(form, "endHoldButton")->click();
    ASSERT_GE(msUntil([&] { return list->rowCount() == 0; }), 0);
    EXPECT_TRUE(tooltip().empty()) << tooltip();
    const std::string ended = "silence " + id.substr(0, id.size() - 1) + " ended";
    EXPECT_TRUE(monitor.waitForOutput([&](const std::string&) { return monitor.err().find(ended) != std::string::npos; }, 20s))
        << monitor.err();
    EXPECT_EQ(monitorSays(dir, {"silence", "list"}).find("router firmware"), std::string::npos);
    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(30s), 0) << monitor.err();
}

}  // namespace
}  // namespace quorlan
