#include "ui/MainWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/FileSync.h"
#include "platform/ProfileFile.h"
#include "ui/qt/QtEventLoop.h"
#include "tests/support/FakeNameResolver.h"
#include "tests/support/QtChild.h"
#include "tests/support/QtFileDialogAnswer.h"
#include "tests/support/QtJobs.h"
#include "tests/support/QtTurns.h"
#include "tests/support/ScriptedPath.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/TempDir.h"
#include "ui/LogMemo.h"
#include "ui/PingPage.h"
#include "ui/SetupPage.h"
#include "ui/UpDown.h"

namespace quorlan {
namespace {

struct WiredWindow : ::testing::Test {
    test::TempDir dir;
    QtEventLoop loop;
    test::ScriptedEchoService echo{loop};
    test::FakeNameResolver names{loop};  // no DNS query leaves the test
    test::FakeNetworkServices net;
    // Declared last, so it is destroyed first, before the loop and the services it was built from.
    std::unique_ptr<MainWindow> form;

    WiredWindow() {
        // The history file lies in the temporary folder as well, so no test sees the records of
        // another.
        form = std::make_unique<MainWindow>(MainWindow::Services{loop, echo, net, dir.folder(), QString(), nullptr, dir.file("history.sqlite"), {}, &names});
    }
    // The object named "pingPage" is the plain tab widget, and the PingPage sits inside it, hence
    // the two steps. The result is null when there is no such child, so tests assert on it before
    // using it.
    PingPage* pingPage() const { return test::child<QWidget>(*form, "pingPage")->findChild<PingPage*>(); }
};

TEST_F(WiredWindow, TheCommandsAreEnabledAndThePingPageSitsOnItsTab) {
    for (QAction* a : {test::child<QAction>(*form, "newListAction"), test::child<QAction>(*form, "editListAction"), test::child<QAction>(*form, "monitorListAction"), test::child<QAction>(*form, "saveLogAction"), test::child<QAction>(*form, "openLogAction"), test::child<QAction>(*form, "clearLogAction"),
                       test::child<QAction>(*form, "contextClearAction")})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    ASSERT_NE(pingPage(), nullptr);
    EXPECT_TRUE(test::child<QPushButton>(*pingPage(), "pingButton")->isEnabled());
}

// Presses `button` of the next message box.
void answerNextQuestion(QMessageBox::StandardButton button) {
    // Call this before triggering the command: the box runs a nested event loop inside the
    // trigger, and that loop fires this zero timer once the box is up.
    QTimer::singleShot(0, [button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        box->button(button)->click();
    });
}

TEST_F(WiredWindow, ClearFromTheMenuAndThePopupAsksFirst) {
    test::child<LogMemo>(*form, "logMemo")->appendLine("one");
    // No comes first, so the line must survive; the same line is then there for Yes to remove.
    answerNextQuestion(QMessageBox::No);
    test::child<QAction>(*form, "contextClearAction")->trigger();
    EXPECT_EQ(test::child<LogMemo>(*form, "logMemo")->text(), "one\r\n");

    answerNextQuestion(QMessageBox::Yes);
    test::child<QAction>(*form, "clearLogAction")->trigger();
    EXPECT_EQ(test::child<LogMemo>(*form, "logMemo")->text(), "");
}

TEST_F(WiredWindow, MonitorLoadsTheChosenFileAndRemembersIt) {
    dir.write("sites.dat", "10.0.0.1\tLeeds\n");
    // Gives the log something to lose, since loading a list must empty it.
    test::child<LogMemo>(*form, "logMemo")->appendLine("old line");
    // One site at a time, whose restart shows in the site timer.
    form->state().settings.sitesAtOnce = 1;
    const auto title = test::chooseInNextFileDialog(dir.file("sites.dat"));
    test::child<QAction>(*form, "monitorListAction")->trigger();
    EXPECT_EQ(*title, "Monitor Sites in DAT file");
    ASSERT_TRUE(test::finishJobs(form->jobs()));

    EXPECT_EQ(form->state().dataFilePath, dir.file("sites.dat"));
    // Row 0 is the title row, so the first site of the file is row 1.
    EXPECT_EQ(form->grid().cell(SiteGrid::Location, 1), "Leeds");
    EXPECT_EQ(test::child<LogMemo>(*form, "logMemo")->text(), "");
    EXPECT_TRUE(form->timers().siteTimer->enabled());
    EXPECT_EQ(ProfileText(readProfileFile(dir.file("trov.ini")).text).readString("DatFile", "DatFile"),
              dir.file("sites.dat"));
}

// A disk whose every sync waits until the window's loop has turned a number of times, or
// for five seconds at most. A sync on the window's own thread stops the loop, so it waits
// the whole five seconds and is caught without timing anything.
constexpr int kTurnsPerSync = 50;
// Shared between the loop's thread, where TickWatch counts turns, and whichever thread runs the
// sync; hence atomics.
std::atomic<int> syncsRunning{0}, turnsDuringSync{0}, syncs{0}, syncsThatSawTheLoopStand{0};
int slowSync(int fd) {
    // Zeroed before the sync is announced, so each sync needs 50 turns of its own and cannot pass
    // on those of an earlier one.
    turnsDuringSync = 0;
    ++syncsRunning;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (turnsDuringSync < kTurnsPerSync && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (turnsDuringSync < kTurnsPerSync) ++syncsThatSawTheLoopStand;
    --syncsRunning;
    ++syncs;
    // The real sync still runs, so the caller gets a genuine result and error code.
    return ::fsync(fd);
}

// A 1 ms timer on the loop, from before a command until its writes are done. Each turn
// while a sync waits counts for it, and each turn checks that `name` holds either
// `before` or `after` whole.
struct TickWatch {
    // Create it before the command under test: it zeroes the counters, and `before` must be the
    // file's text from before the write.
    TickWatch(const test::TempDir& dir, std::string name, std::string before)
        : dir(dir), name(std::move(name)), before(std::move(before)) {
        syncs = 0;
        syncsThatSawTheLoopStand = 0;
        // The captured `this` stays valid because the connection ends with `ticker`, which is a
        // member.
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            if (syncsRunning > 0) ++turnsDuringSync;
            const std::string now = this->dir.read(this->name);
            if (now != this->before && now != after) sawPart = true;
        });
        ticker.start(1);
    }
    // Runs the loop until the window's writes are done.
    void finish(BlockingJobs& jobs, std::string whole) {
        // Set before the loop turns again. While `after` is still empty, a tick that read the
        // complete new file would be counted as having seen a part.
        after = std::move(whole);
        EXPECT_TRUE(test::finishJobs(jobs));
        ticker.stop();
        EXPECT_FALSE(sawPart) << "a part of " << name << " was seen";
        // Without this check a write that bypassed the replaced sync would pass unnoticed.
        EXPECT_GT(syncs.load(), 0) << "the slow sync never ran";
        EXPECT_EQ(syncsThatSawTheLoopStand.load(), 0) << "the loop stood still while a sync waited";
    }

    // Held by reference, so the folder must outlive the watch; the fixture's folder does.
    const test::TempDir& dir;
    std::string name, before, after;
    QTimer ticker;
    bool sawPart = false;
};

// With a slow disk the window goes on: the settings take effect at once, the write and
// its syncs happen off the window's thread, and the file arrives whole.
TEST_F(WiredWindow, SetupApplyOnASlowDiskKeepsTheLoopTurningAndTheMonitorGoesOnAtOnce) {
    const ScopedFileSync slowDisk(&slowSync);
    dir.write("trov.ini", "[Ping]\nPing1=2\n");
    SetupPage& page = *test::child<SetupPage>(*form, "setupForm");
    // The key already in the file keeps its place and the missing ones follow. Ping3 is the
    // default 1000 less one arrow step of 100.
    const std::string written = "[Ping]\nPing1=2\nPing2=2\nPing3=900\nPing4=3\nSitesAtOnce=1\nDownAfter=1\nUpAfter=1\n"
                                "LossWarn=10\nRttWarn=0\nEchoesPerSecond=1000\n";
    TickWatch watch(dir, "trov.ini", dir.read("trov.ini"));
    // One site at a time, whose restart shows in the site timer.
    page.upDown(SetupPage::SitesAtOnce)->setPosition(1);
    test::child<QTabWidget>(*form, "pages")->setCurrentIndex(1);
    page.upDown(SetupPage::PacketDelay)->stepDown();
    test::child<QTabWidget>(*form, "pages")->setCurrentIndex(0);

    // Checked before the loop turns again, so the new interval cannot depend on the write having
    // finished.
    EXPECT_EQ(form->timers().packetTimer->interval(), 900u);
    EXPECT_TRUE(form->timers().siteTimer->enabled());
    watch.finish(form->jobs(), written);
    EXPECT_EQ(dir.read("trov.ini"), written);
}

TEST_F(WiredWindow, LogSaveOnASlowDiskKeepsTheLoopTurning) {
    LogMemo* log = test::child<LogMemo>(*form, "logMemo");
    // Lines of about 50 bytes add up to some 250 KB, enough for a half-written file to differ
    // plainly from a whole one.
    for (int i = 0; i < 5000; ++i) log->appendLine("DOWN\t10.0.0.1\tMon Jan 05, 2026 10:00:00\tDepot " + std::to_string(i));
    const ScopedFileSync slowDisk(&slowSync);
    TickWatch watch(dir, "events.log", "");
    test::chooseInNextFileDialog(dir.file("events.log"));
    test::child<QAction>(*form, "saveLogAction")->trigger();

    watch.finish(form->jobs(), log->text());
    EXPECT_EQ(dir.read("events.log"), log->text());
}

TEST_F(WiredWindow, EnterOnThePingPageStartsASeriesPacedByItsTimer) {
    PingPage* page = pingPage();
    ASSERT_NE(page, nullptr);
    test::child<QComboBox>(*page, "pingAddress")->setEditText("not-an-address");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    // Sent straight to the line edit, so the window needs neither focus nor to be shown, and the
    // key is handled before the call returns.
    QApplication::sendEvent(test::child<QComboBox>(*page, "pingAddress")->lineEdit(), &enter);

    EXPECT_FALSE(test::child<QPushButton>(*page, "pingButton")->isEnabled());
    EXPECT_TRUE(form->timers().pingTimer->enabled());
    // The address joins the drop-down list although it is no valid address.
    EXPECT_EQ(test::child<QComboBox>(*page, "pingAddress")->count(), 1);
}

// A window whose echoes go along a scripted path of one router to 127.0.0.9.
struct TracingWindow : ::testing::Test {
    test::TempDir dir;
    QtEventLoop loop;
    test::ScriptedPath echo{loop, "127.0.0.9", {{"127.0.0.2", test::RouterDoes::Forward}}};
    test::FakeNetworkServices net;
    std::unique_ptr<MainWindow> form;

    TracingWindow() {
        form = std::make_unique<MainWindow>(
            MainWindow::Services{loop, echo, net, dir.folder(), QString(), nullptr, dir.file("history.sqlite")});
        page = test::child<QWidget>(*form, "pingPage")->findChild<PingPage*>();
        test::child<QComboBox>(*page, "pingAddress")->setEditText("127.0.0.9");
    }
    void click(const char* button) { test::child<QPushButton>(*page, button)->click(); }
    QString results() const { return test::child<QPlainTextEdit>(*page, "pingResults")->toPlainText(); }

    // The window owns the page. This initializer runs before the constructor body, so it does not
    // undo the assignment made there.
    PingPage* page = nullptr;
};

TEST_F(TracingWindow, TraceButtonPrintsTheHopsAndTheVerdictWithoutBlocking) {
    EXPECT_EQ(test::child<QPushButton>(*page, "traceButton")->text(), "&Trace");
    click("traceButton");
    // The click returns at once; the hops follow on later turns of the loop.
    EXPECT_EQ(results(), "Tracing the path to 127.0.0.9, 30 hops at most:");
    // "reached" stands only in the last line, so once it appears the whole output can be compared.
    ASSERT_TRUE(test::turnUntil([&] { return results().contains("reached"); })) << results().toStdString();
    EXPECT_EQ(results(), "Tracing the path to 127.0.0.9, 30 hops at most:\n"
                         " 1  127.0.0.2  2.000 ms  2.000 ms\n"
                         " 2  127.0.0.9  4.000 ms  4.000 ms\n"
                         "reached 127.0.0.9 in 2 hops");
}

TEST_F(TracingWindow, APingAndATraceEachEndTheOther) {
    click("pingButton");
    EXPECT_FALSE(test::child<QPushButton>(*page, "pingButton")->isEnabled());
    click("traceButton");
    // The button comes back at once, without a turn of the loop, because the trace ended the
    // series.
    EXPECT_TRUE(test::child<QPushButton>(*page, "pingButton")->isEnabled());
    EXPECT_FALSE(form->timers().pingTimer->enabled());
    ASSERT_TRUE(test::turnUntil([&] { return results().contains("reached"); }));

    click("traceButton");
    click("pingButton");
    // Leaves time for late hops of the abandoned trace to arrive; none may print into the ping's
    // results or stay in flight.
    test::turnFor(200);
    EXPECT_FALSE(results().contains("Tracing")) << results().toStdString();
    EXPECT_FALSE(results().contains("reached")) << results().toStdString();
    EXPECT_EQ(echo.inFlight(), 0);
}

}  // namespace
}  // namespace quorlan
