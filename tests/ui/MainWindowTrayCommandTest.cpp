/*
 * Runs the main window offscreen against fake services and a simulated clock to check the tray
 * look and the command started on a change. Each test passes its alert settings to makeForm, which
 * writes the files the window is built from. It then shows the window, drives both sites DOWN by
 * advancing simulated time, and checks what the window reports.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include "alerts/ChangeCommand.h"
#include "tests/support/FakeNameResolver.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/FixedWallClock.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"
#include "tests/ui/ModalWatcher.h"
#include "ui/MainWindow.h"
#include "ui/TrayIcon.h"

namespace quorlan {
namespace {

// Two sites that never answer: both go DOWN in the first pass, and both are news.
class MainWindowTrayCommandTest : public ::testing::Test {
protected:
    std::unique_ptr<MainWindow> makeForm(const std::string& alerts) {
        dir.write("sites.dat", "127.0.0.2\tAlpha\n127.0.0.3\tBeta\n");
        // The alerts text goes last, so the caller's lines fall under [Alerts]. Both files must be
        // written before the window is built from their folder.
        dir.write("trov.ini", "[DatFile]\nDatFile=" + dir.file("sites.dat") +
                                  "\n[Ping]\nPing1=1\nPing2=1\nPing3=100\nPing4=1\n[Alerts]\n" + alerts);
        return std::make_unique<MainWindow>(
            MainWindow::Services{loop, echo, net, dir.folder(), QString(), &clock, dir.file("history.sqlite"), {}, &names});
    }
    // This comes to 2 * 3100 = 6200 simulated ms, 3100 for each of the two sites.
    void bothSitesGoDown() { loop.advance(2 * (1000 + 100 + 2 * 1000)); }

    test::TempDir dir;
    // Declared before the fakes that hold a reference to it, so it is destroyed after them.
    test::SimEventLoop loop;
    test::ScriptedEchoService echo{loop};
    test::FakeNameResolver names{loop};  // no DNS query leaves the test
    test::FakeNetworkServices net;
    test::FixedWallClock clock{test::localTime(2026, 12, 21, 5, 30, 7)};
};

// Offscreen there is no tray: no icon is made, the look still follows the sites, and
// closing ends the program although KeepInTray asks to stay, or the window would be lost.
TEST_F(MainWindowTrayCommandTest, WithoutATrayThereIsNoIconAndClosingEndsTheProgramDespiteKeepInTray) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    auto form = makeForm("Tray=1\nKeepInTray=1\n");
    QSignalSpy closedDown(form.get(), &MainWindow::closedDown);
    form->show();
    EXPECT_FALSE(form->trayIcon().shown());
    EXPECT_EQ(form->findChild<QSystemTrayIcon*>(), nullptr);

    bothSitesGoDown();
    // Advancing the simulated loop does not run Qt's own, so qWaitFor processes Qt events until
    // the look has caught up.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->trayIcon().look().toolTip == "Quorlan: 0 Up, 2 DOWN"; }));
    EXPECT_EQ(form->trayIcon().look().mark, TrayMark::Red);

    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(closedDown.count(), 1);
}

TEST_F(MainWindowTrayCommandTest, ACommandThatCannotStartIsToldOnceInAMessageBox) {
    const std::string missing = dir.file("no such command");
    auto form = makeForm("Command=" + missing + "\n");
    EXPECT_EQ(form->changeCommand().command(), missing);
    form->show();
    std::vector<std::pair<QString, QString>> seen;
    {
        // The watcher must be alive before time advances: a box running its own modal loop holds
        // up the caller until the watcher's timer closes it.
        test::ModalWatcher watcher([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) seen.push_back({box->windowTitle(), box->text()});
        });
        bothSitesGoDown();
        // A further simulated second gives a repeated message the chance to show up in the count.
        loop.advance(1000);
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "Quorlan");
    EXPECT_EQ(seen[0].second.toStdString(),
              "The command on change " + missing + " cannot be started: No such file or directory.");
}

}  // namespace
}  // namespace quorlan
