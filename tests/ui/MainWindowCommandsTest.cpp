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
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/FileSync.h"
#include "platform/ProfileFile.h"
#include "platform/qt/QtEventLoop.h"
#include "tests/support/QtChild.h"
#include "tests/support/QtJobs.h"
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
    test::FakeNetworkServices net;
    std::unique_ptr<MainWindow> form;

    WiredWindow() {
        form = std::make_unique<MainWindow>(MainWindow::Services{loop, echo, net, dir.folder(), QString(), nullptr, dir.file("history.sqlite")});
    }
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
    QTimer::singleShot(0, [button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        box->button(button)->click();
    });
}

TEST_F(WiredWindow, ClearFromTheMenuAndThePopupAsksFirst) {
    test::child<LogMemo>(*form, "logMemo")->appendLine("one");
    answerNextQuestion(QMessageBox::No);
    test::child<QAction>(*form, "contextClearAction")->trigger();
    EXPECT_EQ(test::child<LogMemo>(*form, "logMemo")->text(), "one\r\n");

    answerNextQuestion(QMessageBox::Yes);
    test::child<QAction>(*form, "clearLogAction")->trigger();
    EXPECT_EQ(test::child<LogMemo>(*form, "logMemo")->text(), "");
}

TEST_F(WiredWindow, MonitorLoadsTheChosenFileAndRemembersIt) {
    dir.write("sites.dat", "10.0.0.1\tLeeds\n");
    test::child<LogMemo>(*form, "logMemo")->appendLine("old line");
    QTimer::singleShot(0, [this] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Monitor Sites in DAT file");
        dialog->selectFile(QString::fromStdString(dir.file("sites.dat")));
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
    test::child<QAction>(*form, "monitorListAction")->trigger();
    ASSERT_TRUE(test::finishJobs(form->jobs()));

    EXPECT_EQ(form->state().dataFilePath, dir.file("sites.dat"));
    EXPECT_EQ(form->grid().cell(SiteGrid::Location, 1), "Leeds");
    EXPECT_EQ(test::child<LogMemo>(*form, "logMemo")->text(), "");
    EXPECT_TRUE(form->timers().siteTimer->enabled());
    EXPECT_EQ(ProfileText(readProfileFile(dir.file("trov.ini")).text).readString("DatFile", "DatFile"),
              dir.file("sites.dat"));
}

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A disk on which every sync takes a second; it notes when the first began and the last
// ended.
std::atomic<std::int64_t> firstSyncBegan{0}, lastSyncEnded{0};
int slowSync(int fd) {
    std::int64_t none = 0;
    firstSyncBegan.compare_exchange_strong(none, steadyNowNs());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int result = ::fsync(fd);
    lastSyncEnded = steadyNowNs();
    return result;
}

// A 1 ms timer on the loop, from before a command until its writes are done. It checks at
// each tick that `name` holds either `before` or `after` whole, and gives the longest wait
// between two ticks while the slow syncs ran. The first tenth of a second is left out: the
// window's thread is then still finishing the command and closing its dialog, which is
// not the disk's doing; a sync on that thread would still show as a gap of a second.
struct TickWatch {
    TickWatch(const test::TempDir& dir, std::string name, std::string before)
        : dir(dir), name(std::move(name)), before(std::move(before)) {
        firstSyncBegan = 0;
        lastSyncEnded = 0;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            ticks.push_back(steadyNowNs());
            const std::string now = this->dir.read(this->name);
            if (now != this->before && now != after) sawPart = true;
        });
        ticks.push_back(steadyNowNs());
        ticker.start(1);
    }
    // Runs the loop until the window's writes are done; the longest gap in milliseconds.
    std::int64_t finish(BlockingJobs& jobs, std::string whole) {
        after = std::move(whole);
        EXPECT_TRUE(test::finishJobs(jobs));
        ticker.stop();
        ticks.push_back(steadyNowNs());
        EXPECT_FALSE(sawPart) << "a part of " << name << " was seen";
        EXPECT_GT(lastSyncEnded.load(), firstSyncBegan.load()) << "the slow sync never ran";
        const std::int64_t from = firstSyncBegan + 100'000'000;
        std::int64_t longest = 0;
        for (std::size_t i = 1; i < ticks.size(); ++i)
            if (ticks[i] > from && ticks[i - 1] < lastSyncEnded)
                longest = std::max(longest, ticks[i] - ticks[i - 1]);
        return longest / 1000000;
    }

    const test::TempDir& dir;
    std::string name, before, after;
    QTimer ticker;
    std::vector<std::int64_t> ticks;
    bool sawPart = false;
};

// A machine busy with other work can hold any thread up for a moment, so each command gets
// up to five tries to show a loop that never waited over 16 ms while the disk was slow.
// A write on the window's thread waits the whole second each time and fails every try.
constexpr int kTries = 5;
constexpr std::int64_t kLongestGapMs = 16;

std::string gapsText(const std::vector<std::int64_t>& gaps) {
    std::string out;
    for (const std::int64_t g : gaps) out += std::to_string(g) + " ms ";
    return out;
}

// With a slow disk the window goes on: the settings take effect at once, the write and
// its syncs happen off the window's thread, and the file arrives whole.
TEST_F(WiredWindow, SetupApplyOnASlowDiskKeepsTheLoopTurningAndTheMonitorGoesOnAtOnce) {
    const ScopedFileSync slowDisk(&slowSync);
    dir.write("trov.ini", "[Ping]\nPing1=2\n");
    SetupPage& page = *test::child<SetupPage>(*form, "setupForm");
    std::vector<std::int64_t> gaps;
    for (int attempt = 1; attempt <= kTries && (gaps.empty() || gaps.back() > kLongestGapMs); ++attempt) {
        const int delay = 1000 - 100 * attempt;
        const std::string written =
            "[Ping]\nPing1=2\nPing2=2\nPing3=" + std::to_string(delay) + "\nPing4=3\nSitesAtOnce=1\n";
        TickWatch watch(dir, "trov.ini", dir.read("trov.ini"));
        test::child<QTabWidget>(*form, "pages")->setCurrentIndex(1);
        page.upDown(SetupPage::PacketDelay)->stepDown();
        test::child<QTabWidget>(*form, "pages")->setCurrentIndex(0);

        EXPECT_EQ(form->timers().packetTimer->interval(), static_cast<std::uint32_t>(delay));
        EXPECT_TRUE(form->timers().siteTimer->enabled());
        gaps.push_back(watch.finish(form->jobs(), written));
        EXPECT_EQ(dir.read("trov.ini"), written);
    }
    EXPECT_LE(gaps.back(), kLongestGapMs) << "longest gaps of each try: " << gapsText(gaps);
}

TEST_F(WiredWindow, LogSaveOnASlowDiskKeepsTheLoopTurning) {
    LogMemo* log = test::child<LogMemo>(*form, "logMemo");
    for (int i = 0; i < 5000; ++i) log->appendLine("DOWN\t10.0.0.1\tMon Jan 05, 2026 10:00:00\tDepot " + std::to_string(i));
    const ScopedFileSync slowDisk(&slowSync);
    std::vector<std::int64_t> gaps;
    for (int attempt = 1; attempt <= kTries && (gaps.empty() || gaps.back() > kLongestGapMs); ++attempt) {
        const std::string name = "events" + std::to_string(attempt) + ".log";
        TickWatch watch(dir, name, "");
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->selectFile(QString::fromStdString(dir.file(name)));
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        });
        test::child<QAction>(*form, "saveLogAction")->trigger();

        gaps.push_back(watch.finish(form->jobs(), log->text()));
        EXPECT_EQ(dir.read(name), log->text());
    }
    EXPECT_LE(gaps.back(), kLongestGapMs) << "longest gaps of each try: " << gapsText(gaps);
}

TEST_F(WiredWindow, EnterOnThePingPageStartsASeriesPacedByTimer4) {
    PingPage* page = pingPage();
    ASSERT_NE(page, nullptr);
    test::child<QComboBox>(*page, "pingAddress")->setEditText("not-an-address");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(test::child<QComboBox>(*page, "pingAddress")->lineEdit(), &enter);

    EXPECT_FALSE(test::child<QPushButton>(*page, "pingButton")->isEnabled());
    EXPECT_TRUE(form->timers().pingTimer->enabled());
    EXPECT_EQ(test::child<QComboBox>(*page, "pingAddress")->count(), 1);
}

}  // namespace
}  // namespace quorlan
