/*
 * Checks the assembled main window: start-up, menus, layout, the Setup page, dialogs, the log,
 * exit, the monitor cycle and the history page. Settings, site lists and echo scripts are prepared
 * before the window is built, since start-up runs in its constructor. The monitor's timers run on
 * a simulated loop that tests move with loop.advance, while the wall clock stands at a fixed time
 * until a test changes it. Qt's own events still need processEvents, and file writes need
 * finishJobs before the file is read. Modal dialogs block the action that opens them, so a watcher
 * has to be in place first.
 */
#include "ui/MainWindow.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTextBrowser>
#include <QItemSelectionModel>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "app/Clock.h"
#include "app/WallClock.h"
#include "ui/HelpWindow.h"
#include "ui/HistoryPage.h"
#include "ui/HistoryTableModel.h"
#include "ui/LogMemo.h"
#include "ui/SetupPage.h"
#include "ui/StatusBar.h"
#include "ui/AboutBox.h"
#include "ui/NetworkInfoDialog.h"
#include "ui/UpDown.h"
#include "tests/support/QtChild.h"
#include "tests/support/QtFileDialogAnswer.h"
#include "tests/support/FakeNameResolver.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/FixedWallClock.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/QtJobs.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"
#include "tests/ui/ModalWatcher.h"

namespace quorlan {
namespace {

// Start-up that fills the record as this machine's network layer does.
struct RecordFillingNet : test::FakeNetworkServices {
    int startup(std::uint16_t version, std::uint8_t* record) override {
        // The base decides success, so a test can make start-up fail through startupResult; the
        // record is then left as the base left it.
        const int result = FakeNetworkServices::startup(version, record);
        if (result != 0) return result;
        // Zeroes the whole record first, so bytes not set below have a known value.
        std::memset(record, 0, ProgramState::NetworkRecordSize);
        // These two bytes appear in the Winsock dialog as "Version: 1.1".
        record[0] = 1;
        record[1] = 1;
        // The description starts at byte 4 and must end before the status text at 261, which
        // leaves 257 bytes with its closing zero.
        std::strcpy(reinterpret_cast<char*>(record + 4), "Quorlan ICMP echo over a datagram socket");
        std::strcpy(reinterpret_cast<char*>(record + 261), "Running");
        record[390] = 0xff;
        record[391] = 0xff;  // 65535 sockets
        // Low byte first: 0xe3 is 227 and 0xff counts 255 * 256 = 65280, together 65507.
        record[392] = 0xe3;
        record[393] = 0xff;  // 65507 bytes
        return 0;
    }
};

// Leads from the fixtures folder to the help document itself, so the help test opens the real
// text.
const QString kHelpInSourceTree = QStringLiteral(QUORLAN_FIXTURES "/../../docs/help/index.html");

// Copies of a box's texts, kept because the box is gone by the time a test looks at them.
struct Message {
    QString caption, text;
};

// Tests keep their window in a local variable, so it is destroyed before the fixture's loop,
// services and folder that it was built from.
class MainWindowTest : public ::testing::Test {
protected:
    // Reads whatever settings the folder holds at this moment; call it after writeSettings, the
    // echo scripts and any change to startupResult.
    std::unique_ptr<MainWindow> makeForm(QString helpFile = kHelpInSourceTree) {
        return std::make_unique<MainWindow>(
            MainWindow::Services{loop, echo, net, dir.folder(), std::move(helpFile), &clock, dir.file("history.sqlite"), {}, &names});
    }

    // Runs `action`, closing and recording every message box it opens.
    std::vector<Message> messagesDuring(const std::function<void()>& action) {
        std::vector<Message> seen;
        // Dialogs other than message boxes are not recorded. The callback writes into `seen`,
        // which is declared first so that it outlives the watcher.
        test::ModalWatcher watcher([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) seen.push_back({box->windowTitle(), box->text()});
        });
        action();
        return seen;
    }

    // Has an effect on a window only if called before makeForm.
    void writeSettings(const std::string& text) { dir.write("trov.ini", text); }

    test::TempDir dir;
    test::SimEventLoop loop;
    test::ScriptedEchoService echo{loop};
    test::FakeNameResolver names{loop};
    RecordFillingNet net;
    // Stands still while loop.advance moves the timers, so every record in a test shows 14:03:07
    // unless the test sets another time.
    test::FixedWallClock clock{test::localTime(2026, 12, 20, 14, 3, 7)};
};

// A separator would add an empty string, so comparing whole lists also shows that a menu has none.
QStringList captionsOf(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions()) out << a->text();
    return out;
}

TEST_F(MainWindowTest, MenusHoldTheirCommandsInOrderWithAccessKeysAndF1AsTheOnlyShortcut) {
    auto form = makeForm();
    QStringList bar;
    for (const QAction* a : form->menuBar()->actions()) bar << a->text();
    EXPECT_EQ(bar, (QStringList{"&Data", "&Log", "&Info"}));
    EXPECT_EQ(captionsOf(test::child<QMenu>(*form, "dataMenu")), (QStringList{"&New...", "&Edit...", "&Monitor...", "Edit &Rules...", "&Silences...", "E&xit"}));
    EXPECT_EQ(captionsOf(test::child<QMenu>(*form, "logMenu")), (QStringList{"Cu&t", "&Copy", "Paste", "&Save...", "&Open...", "C&lear...",
                                                   "Select &All"}));
    EXPECT_EQ(captionsOf(test::child<QMenu>(*form, "infoMenu")), (QStringList{"&Help", "&Winsock Info...", "&About Quorlan..."}));
    // The popup has actions of its own, with captions free of access keys.
    EXPECT_EQ(captionsOf(test::child<QMenu>(*form, "logContextMenu")), (QStringList{"Cut", "Copy", "Paste", "Clear...", "Select All"}));

    // Tests find actions by these object names, so renaming one breaks them even if the menu looks
    // the same.
    const QStringList names = {"newListAction", "editListAction", "monitorListAction", "exitAction", "cutAction", "copyAction", "pasteAction", "saveLogAction", "openLogAction",
                               "clearLogAction", "selectAllAction", "helpAction", "networkInfoAction", "aboutAction", "contextCutAction", "contextCopyAction",
                               "contextPasteAction", "contextClearAction", "contextSelectAllAction"};
    for (const QString& name : names) EXPECT_NE(form->findChild<QAction*>(name), nullptr) << name.toStdString();

    // Counting as well as comparing catches both a second shortcut and the loss of F1.
    int withShortcut = 0;
    for (const QAction* a : form->findChildren<QAction*>()) {
        if (a->shortcut().isEmpty()) continue;
        ++withShortcut;
        EXPECT_EQ(a, test::child<QAction>(*form, "helpAction")) << a->objectName().toStdString();
    }
    EXPECT_EQ(withShortcut, 1);
    EXPECT_EQ(test::child<QAction>(*form, "helpAction")->shortcut(), QKeySequence(Qt::Key_F1));
}

TEST_F(MainWindowTest, StartUpShowsTheMonitorPageAndWidensTheWindowTo628) {
    auto form = makeForm();
    // A failed network start-up leaves the window at 608, so a good one adds 20 pixels.
    EXPECT_EQ(form->width(), 628);
    EXPECT_EQ(form->height(), 300);
    EXPECT_EQ(form->windowTitle(), "Quorlan");
    EXPECT_EQ(test::child<QTabWidget>(*form, "pages")->currentWidget(), test::child<QWidget>(*form, "monitorPage"));
    QStringList tabs;
    for (int i = 0; i < test::child<QTabWidget>(*form, "pages")->count(); ++i) tabs << test::child<QTabWidget>(*form, "pages")->tabText(i);
    // This order gives the indexes used with setCurrentIndex throughout: 0 Monitor, 1 Setup, 2
    // Log, 3 Ping, 4 History.
    EXPECT_EQ(tabs, (QStringList{"Monitor", "Setup", "Log", "Ping", "History"}));
    EXPECT_EQ(test::child<QGroupBox>(*form, "siteGridBox")->title(), "WAN Grid");
}

TEST_F(MainWindowTest, AFailedNetworkStartUpSaysSoAndLeaves608AndTheTitleRowUnfixed) {
    // Must be set before the window exists, as the network is started while it is being built.
    net.startupResult = 10092;
    // Declared outside the lambda so that the window outlives the call that records its messages.
    std::unique_ptr<MainWindow> form;
    const auto messages = messagesDuring([&] { form = makeForm(); });
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Winsock Error");
    EXPECT_EQ(messages[0].text, "Usable Winsock.dll Not Found");
    EXPECT_EQ(form->width(), 608);
    // The titles are still an ordinary row 0 of the model here; after a good start-up with a site
    // list they are in the header.
    EXPECT_TRUE(test::child<QTableView>(*form, "siteTable")->horizontalHeader()->isHidden());
    ASSERT_EQ(test::child<QTableView>(*form, "siteTable")->model()->rowCount(), 1);
    EXPECT_EQ(test::child<QTableView>(*form, "siteTable")->model()->index(0, 0).data().toString(), "IP Address");
    EXPECT_TRUE(test::child<StatusBar>(*form, "statusPanels")->panel(0)->text().isEmpty());
}

// After a failed network start-up every timer is off. Setup apply then starts the clock
// but leaves the cycle idle, as there are no site rows; Data > Monitor... brings rows and
// starts it, and its records carry the time.
TEST_F(MainWindowTest, AfterAFailedNetworkStartUpSetupApplyAndMonitorRunTheCycleWithTheClock) {
    net.startupResult = 10092;
    std::unique_ptr<MainWindow> form;
    messagesDuring([&] { form = makeForm(); });
    WindowTimers& timers = form->timers();
    // Reads the timers afresh at each call and compares all four at once, so a failure shows which
    // one differs.
    const auto enabled = [&] {
        return std::array{timers.clockTimer->enabled(), timers.siteTimer->enabled(), timers.packetTimer->enabled(),
                          timers.pingTimer->enabled()};
    };
    EXPECT_EQ(enabled(), (std::array{false, false, false, false}));
    StatusBar& panels = *test::child<StatusBar>(*form, "statusPanels");

    // Setup apply: written and in use; with only the title row nothing is probed.
    SetupPage& page = *test::child<SetupPage>(*form, "setupForm");
    test::child<QTabWidget>(*form, "pages")->setCurrentIndex(1);
    page.upDown(SetupPage::SiteDelay)->stepDown();  // 3 s to 2 s
    // Leaving the Setup page is what applies it; a refused value would show up here as a message.
    const auto applied = messagesDuring([&] { test::child<QTabWidget>(*form, "pages")->setCurrentIndex(0); });
    EXPECT_TRUE(applied.empty());
    ASSERT_TRUE(test::finishJobs(form->jobs()));
    EXPECT_NE(dir.read("trov.ini").find("Ping4=2"), std::string::npos);
    EXPECT_EQ(form->state().settings.interSiteDelay, 2);
    // Ten seconds is several times the 2 s site delay, so silence here means the cycle is idle and
    // not merely waiting.
    loop.advance(10000);
    EXPECT_TRUE(echo.sent().empty());
    EXPECT_EQ(panels.panelText(1), "Idle");
    EXPECT_TRUE(test::child<LogMemo>(*form, "logMemo")->text().empty());
    EXPECT_TRUE(timers.clockTimer->enabled());
    // Kept for comparison with the record below; the clock is fixed, so the later visit must carry
    // this same text.
    const std::string time = form->state().clockText;
    EXPECT_FALSE(time.empty());
    EXPECT_EQ(panels.panelText(0), "Date/Time: " + time);

    // Data > Monitor...: the list loads and the cycle visits it; its records have the time.
    dir.write("sites.dat", "127.0.0.2\tAlpha\n");
    // Scripted before the list is loaded, so the answer is ready when the cycle first visits the
    // site.
    echo.script("127.0.0.2", test::ScriptedEchoService::answers());
    test::chooseInNextFileDialog(dir.file("sites.dat"));
    const auto monitored = messagesDuring([&] { test::child<QAction>(*form, "monitorListAction")->trigger(); });
    EXPECT_TRUE(monitored.empty());
    ASSERT_TRUE(test::finishJobs(form->jobs()));
    EXPECT_NE(dir.read("trov.ini").find("DatFile=" + dir.file("sites.dat")), std::string::npos);
    EXPECT_EQ(panels.panelText(2), "sites.dat");
    loop.advance(2000 + 1000 + 50);  // the site delay, the packet delay, the reply
    // The first reply is enough to settle the status, so exactly one echo has gone out after 3050
    // ms.
    EXPECT_EQ(echo.sent().size(), 1u);
    EXPECT_EQ(form->grid().cell(SiteGrid::Status, 1), "Up");
    EXPECT_EQ(form->grid().cell(SiteGrid::Since, 1), time);
    EXPECT_EQ(test::child<LogMemo>(*form, "logMemo")->text(), "Up\t127.0.0.2\t" + time + "\tAlpha\r\n");
}

TEST_F(MainWindowTest, LayOutSetsColumnsFromTheGridBoxAndPanelsFromTheWindow) {
    auto form = makeForm();
    // Qt holds back the resize events of a hidden widget, so the window is shown before the layout
    // is measured.
    form->show();
    QApplication::processEvents();

    form->resize(1000, 300);
    QApplication::processEvents();
    // The panels take 33, 40 and 27 percent of the window, which for 1000 pixels makes 330 + 400 +
    // 270 and leaves nothing over.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(test::child<StatusBar>(*form, "statusPanels")->panel(i)->width(), (std::array{330, 400, 270})[i]) << i;

    // The box is resized on its own to show that the columns follow it and not the window.
    test::child<QGroupBox>(*form, "siteGridBox")->resize(600, test::child<QGroupBox>(*form, "siteGridBox")->height());
    // Roughly 20, 30, 15 and 31 percent of 600 with fractions cut off. They add up to 573, so 27
    // pixels stay free.
    const std::array expected{120, 179, 89, 185};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(test::child<QTableView>(*form, "siteTable")->columnWidth(c), expected[static_cast<std::size_t>(c)]) << c;

    // A dragged column keeps its width until the window is resized again.
    test::child<QTableView>(*form, "siteTable")->horizontalHeader()->resizeSection(1, 50);
    // Going to another page and back must not lay the columns out again, or the dragged width
    // would be lost.
    test::child<QTabWidget>(*form, "pages")->setCurrentIndex(2);
    test::child<QTabWidget>(*form, "pages")->setCurrentIndex(0);
    QApplication::processEvents();
    EXPECT_EQ(test::child<QTableView>(*form, "siteTable")->columnWidth(1), 50);
    form->resize(900, 300);
    QApplication::processEvents();
    // The box's width depends on the style's margins, so the expected value is worked out from the
    // actual width. The panel below needs no such care: 40 percent of 900 is 360.
    EXPECT_EQ(test::child<QTableView>(*form, "siteTable")->columnWidth(1), static_cast<int>(test::child<QGroupBox>(*form, "siteGridBox")->width() * 0.3L));
    EXPECT_EQ(test::child<StatusBar>(*form, "statusPanels")->panel(1)->width(), 360);
}

TEST_F(MainWindowTest, TheSetupPageAppliesOnlyAfterAnArrowMovedAValue) {
    // The site delay starts at 60, the top of its range, so that an arrow up has nowhere to go.
    writeSettings("[Ping]\nPing1=2\nPing2=2\nPing3=1000\nPing4=60\nSitesAtOnce=1\n");
    auto form = makeForm();
    SetupPage& page = *test::child<SetupPage>(*form, "setupForm");
    EXPECT_EQ(page.edit(SetupPage::SiteDelay)->text(), "60");
    const auto settingsFile = [&] { return dir.read("trov.ini"); };
    const std::string original = settingsFile();

    // A text set by the program rather than typed, and an arrow at the end of its range,
    // touch nothing.
    test::child<QTabWidget>(*form, "pages")->setCurrentIndex(1);
    // setText does not count as an edit by the user, so this 45 stays in the box without being
    // applied.
    page.edit(SetupPage::Timeout)->setText("45");
    // At the limit the arrow changes nothing, and so it does not mark the page as changed either.
    page.upDown(SetupPage::SiteDelay)->stepUp();
    EXPECT_EQ(page.edit(SetupPage::SiteDelay)->text(), "60");
    test::child<QTabWidget>(*form, "pages")->setCurrentIndex(0);
    EXPECT_EQ(settingsFile(), original);
    EXPECT_EQ(form->state().settings.pingTimeout, 2);

    // One arrow click, then a page change: all four are applied and written.
    form->state().currentRow = 5;
    test::child<QTabWidget>(*form, "pages")->setCurrentIndex(1);
    // This one real step, 1000 to 900, makes the page apply all its boxes, including the 45 left
    // in the timeout box earlier.
    page.upDown(SetupPage::PacketDelay)->stepDown();
    EXPECT_EQ(page.edit(SetupPage::PacketDelay)->text(), "900");
    // Moving to the Log page applies as well as moving to the Monitor page does; what counts is
    // leaving Setup.
    test::child<QTabWidget>(*form, "pages")->setCurrentIndex(2);
    ASSERT_TRUE(test::finishJobs(form->jobs()));
    EXPECT_EQ(settingsFile(), "[Ping]\nPing1=45\nPing2=2\nPing3=900\nPing4=60\nSitesAtOnce=1\nDownAfter=1\nUpAfter=1\n"
                              "LossWarn=10\nRttWarn=0\nEchoesPerSecond=1000\n");
    EXPECT_EQ(form->state().settings.pingTimeout, 45);
    EXPECT_EQ(form->state().currentRow, 4);
    EXPECT_EQ(form->timers().packetTimer->interval(), 900u);
    // The box holds seconds and the timer milliseconds, so 60 becomes 60000.
    EXPECT_EQ(form->timers().siteTimer->interval(), 60000u);
    EXPECT_TRUE(form->timers().siteTimer->enabled());

    // A second change without a click does nothing.
    std::filesystem::remove(dir.file("trov.ini"));
    test::child<QTabWidget>(*form, "pages")->setCurrentIndex(0);
    EXPECT_EQ(dir.names().count("trov.ini"), 0u);
}

TEST_F(MainWindowTest, SitesAtOnceStandsInTheGroupBesideTheTimingRowsAppliedLikeTheOthers) {
    // One below the maximum, so that the first step up reaches 1024 and the second has to stop
    // there.
    writeSettings("[Ping]\nSitesAtOnce=1023\n");
    auto form = makeForm();
    SetupPage& page = *test::child<SetupPage>(*form, "setupForm");
    EXPECT_EQ(test::child<QLabel>(page, "sitesAtOnceCaption")->text(), "Sites at Once");
    EXPECT_EQ(test::child<QLabel>(page, "sitesAtOnceRange")->text(), "Range (1-1024)");
    EXPECT_EQ(page.edit(SetupPage::SitesAtOnce)->parentWidget()->objectName(), "setupGroup");
    UpDown& upDown = *page.upDown(SetupPage::SitesAtOnce);
    EXPECT_EQ(upDown.min(), 1);
    EXPECT_EQ(upDown.max(), 1024);
    EXPECT_EQ(upDown.increment(), 1);
    EXPECT_EQ(page.edit(SetupPage::SitesAtOnce)->text(), "1023");

    test::child<QTabWidget>(*form, "pages")->setCurrentIndex(1);
    upDown.stepUp();
    upDown.stepUp();  // stops at the top of its range
    EXPECT_EQ(page.edit(SetupPage::SitesAtOnce)->text(), "1024");
    test::child<QTabWidget>(*form, "pages")->setCurrentIndex(0);
    // The setting is in effect before the write is waited for; only the file needs finishJobs.
    EXPECT_EQ(form->state().settings.sitesAtOnce, 1024);
    ASSERT_TRUE(test::finishJobs(form->jobs()));
    // SitesAtOnce keeps its place as the key that was already there, and the missing keys are
    // added after it with their defaults.
    EXPECT_EQ(dir.read("trov.ini"), "[Ping]\nSitesAtOnce=1024\nPing1=2\nPing2=2\nPing3=1000\nPing4=3\nDownAfter=1\nUpAfter=1\n"
                                    "LossWarn=10\nRttWarn=0\nEchoesPerSecond=1000\n");
}

TEST_F(MainWindowTest, TheSetupPageRefusesABadTextAndKeepsTheMonitorRunning) {
    auto form = makeForm();
    SetupPage& page = *test::child<SetupPage>(*form, "setupForm");
    // One text that is no number at all and one number outside its range, as the two are refused
    // with different messages.
    for (auto [edit, text, message] :
         {std::tuple{SetupPage::SiteDelay, "abc", "'abc' is not a valid integer value"},
          std::tuple{SetupPage::Timeout, "0", "Ping Time Out (sec) must be between 1 and 60."}}) {
        test::child<QTabWidget>(*form, "pages")->setCurrentIndex(1);
        // Moves Packets from 2 to 3 so that leaving the page tries to apply. The step is valid in
        // itself, which lets the test show that one bad box holds back all the others.
        page.upDown(SetupPage::Packets)->stepUp();
        page.edit(edit)->setText(QString::fromLatin1(text));
        const auto messages = messagesDuring([&] { test::child<QTabWidget>(*form, "pages")->setCurrentIndex(0); });
        ASSERT_EQ(messages.size(), 1u) << text;
        EXPECT_EQ(messages[0].text, message);
        // Counted before time moves on, so any growth comes from visits made after the refusal.
        const std::size_t sent = echo.sent().size();
        loop.advance(10'000);
        EXPECT_GT(echo.sent().size(), sent) << "the monitor goes on: " << text;
        // Still 2 and not 3: the valid change was dropped together with the bad one.
        EXPECT_EQ(form->state().settings.packetsPerSite, 2) << text;
        EXPECT_EQ(dir.names().count("trov.ini"), 0u) << text;
        // All boxes go back, the stepped one included, so nothing refused is left to be applied by
        // a later visit to the page.
        EXPECT_EQ(page.editTexts(), (SetupTexts{"2", "2", "1000", "3", "64", "1", "1", "10", "0", "1000"}))
            << "the boxes show the values in effect: " << text;
    }
}

TEST_F(MainWindowTest, TheUpDownKeysStepLikeTheArrowsAndShowNoDigitGrouping) {
    auto form = makeForm();
    UpDown& delay = *test::child<SetupPage>(*form, "setupForm")->upDown(SetupPage::PacketDelay);
    int clicks = 0;
    QObject::connect(&delay, &UpDown::clicked, [&] { ++clicks; });
    // One step of 100 below the maximum of 10000. Setting the position in code must not emit
    // `clicked`, as the count of 1 further down shows.
    delay.setPosition(9900);
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(test::child<SetupPage>(*form, "setupForm")->edit(SetupPage::PacketDelay), &up);
    EXPECT_EQ(test::child<SetupPage>(*form, "setupForm")->edit(SetupPage::PacketDelay)->text(), "10000");
    // Already at the top: the text stays and no click is reported, so a key held at the limit
    // cannot mark the page as changed.
    QApplication::sendEvent(test::child<SetupPage>(*form, "setupForm")->edit(SetupPage::PacketDelay), &up);
    EXPECT_EQ(test::child<SetupPage>(*form, "setupForm")->edit(SetupPage::PacketDelay)->text(), "10000");
    EXPECT_EQ(clicks, 1);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(test::child<SetupPage>(*form, "setupForm")->edit(SetupPage::PacketDelay), &down);
    EXPECT_EQ(test::child<SetupPage>(*form, "setupForm")->edit(SetupPage::PacketDelay)->text(), "9900");
    EXPECT_EQ(clicks, 2);
}

TEST_F(MainWindowTest, TheWinsockDialogShowsTheSameCaptionsEachTime) {
    auto form = makeForm();
    std::vector<QStringList> shown;
    test::ModalWatcher watcher([&](QWidget* w) {
        auto* info = qobject_cast<NetworkInfoDialog*>(w);
        // A failed assertion leaves only this callback; the size check after the two triggers then
        // notices the missing entry.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->windowTitle(), "Winsock Information");
        EXPECT_TRUE(info->okButton()->isDefault());
        QStringList captions;
        // Labels 1 to 7 are collected to compare the two openings; label 8 is checked on the spot,
        // together with its place between label 7 and the button.
        for (int i = 1; i <= 7; ++i) captions << info->label(i)->text();
        shown.push_back(captions);
        EXPECT_EQ(info->label(8)->text(), "IPv6: ICMPv6 datagram socket");
        EXPECT_GT(info->label(8)->geometry().top(), info->label(7)->geometry().bottom());
        EXPECT_LT(info->label(8)->geometry().bottom(), info->okButton()->geometry().top());
    });
    test::child<QAction>(*form, "networkInfoAction")->trigger();
    test::child<QAction>(*form, "networkInfoAction")->trigger();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], shown[1]);
    // The first five lines come from the bytes that RecordFillingNet wrote; version, socket count
    // and datagram size are shown as decimal numbers.
    EXPECT_EQ(shown[0], (QStringList{"Version: 1.1", "Description: Quorlan ICMP echo over a datagram socket",
                                     "Status: Running", "Max Sockets: 65535", "Largest UDP Datagram: 65507 bytes",
                                     "Host Name: monitor-pc", "Host IP: 192.168.0.7"}));
}

TEST_F(MainWindowTest, TheAboutBoxShowsNameVersionAndIconAndClosesByOkOrFrame) {
    auto form = makeForm();
    int shown = 0;
    test::ModalWatcher watcher([&](QWidget* w) {
        auto* box = qobject_cast<AboutBox*>(w);
        ASSERT_NE(box, nullptr);
        ++shown;
        EXPECT_EQ(box->windowTitle(), "About");
        EXPECT_EQ(box->size(), QSize(298, 273));
        // Equal minimum and maximum sizes are what keep the box from being resized.
        EXPECT_EQ(box->minimumSize(), box->maximumSize());
        EXPECT_EQ(box->findChild<QLabel*>("productName")->text(), "Quorlan");
        EXPECT_EQ(box->findChild<QLabel*>("version")->text(), "Version 1.0");
        EXPECT_FALSE(box->programIcon()->pixmap().isNull());
        EXPECT_TRUE(box->okButton()->isDefault());
    });
    test::child<QAction>(*form, "aboutAction")->trigger();
    test::child<QAction>(*form, "aboutAction")->trigger();
    // Proves that the checks in the callback ran for both openings; without the count, a box that
    // never opened would pass.
    EXPECT_EQ(shown, 2);
}

TEST_F(MainWindowTest, HelpOpensTheDocumentAtItsContentsOrSaysWhereItIsMissing) {
    auto form = makeForm();
    test::child<QAction>(*form, "helpAction")->trigger();
    ASSERT_NE(form->helpWindow(), nullptr);
    // The help window is not modal: the trigger has already returned while the window stays open,
    // so no watcher is needed.
    EXPECT_TRUE(form->helpWindow()->isVisible());
    EXPECT_TRUE(form->helpWindow()->browser()->toPlainText().contains("Contents"));
    form->helpWindow()->close();

    // A second window with a path that does not exist; the message must name that path so that the
    // user can see where help was looked for.
    auto lost = makeForm("/nowhere/help/index.html");
    const auto messages = messagesDuring([&] { test::child<QAction>(*lost, "helpAction")->trigger(); });
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.contains("/nowhere/help/index.html")) << messages[0].text.toStdString();
}

TEST_F(MainWindowTest, TheLogEditCommandsWorkWhileTheMonitorPageIsShown) {
    auto form = makeForm();
    test::child<LogMemo>(*form, "logMemo")->appendLine("DOWN\t10.0.0.1");
    ASSERT_EQ(test::child<QTabWidget>(*form, "pages")->currentWidget(), test::child<QWidget>(*form, "monitorPage"));
    test::child<QAction>(*form, "selectAllAction")->trigger();
    test::child<QAction>(*form, "copyAction")->trigger();
    // The clipboard has plain "\n" line ends, while the memo's text() gives "\r\n".
    EXPECT_EQ(QApplication::clipboard()->text(), "DOWN\t10.0.0.1\n");
    // Everything is still selected, so this paste replaces the line with itself. The popup's paste
    // then adds a second copy, which makes two lines and not three.
    test::child<QAction>(*form, "pasteAction")->trigger();
    test::child<QAction>(*form, "contextPasteAction")->trigger();
    EXPECT_EQ(test::child<LogMemo>(*form, "logMemo")->text(), "DOWN\t10.0.0.1\r\nDOWN\t10.0.0.1\r\n");
}

TEST_F(MainWindowTest, ExitClosesAtOnceAndReleasesWhatStartUpTook) {
    auto form = makeForm();
    form->show();
    QApplication::processEvents();
    int questions = 0;
    // Counts any modal widget, so an unexpected dialog of whatever kind fails the test.
    test::ModalWatcher watcher([&](QWidget*) { ++questions; });
    test::child<QAction>(*form, "exitAction")->trigger();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(net.cleanups, 1);
    // Closing releases the buffers and clears the pointers, so code that runs later can tell they
    // are gone.
    EXPECT_EQ(form->state().monitorReplyBuffer, nullptr);
    EXPECT_EQ(form->state().networkRecord, nullptr);
    EXPECT_FALSE(form->timers().clockTimer->enabled());
    EXPECT_FALSE(form->timers().siteTimer->enabled());
    // The destructor runs after the close has already cleaned up and must not call the network
    // clean-up a second time.
    form.reset();
    EXPECT_EQ(net.cleanups, 1) << "closing is done once";
}

// A write still under way at Exit finishes, but its failure opens no box on the closed
// window: it goes to standard error.
TEST_F(MainWindowTest, AWriteThatFailsAfterExitShowsNoMessageAndSaysSoOnStandardError) {
    auto form = makeForm();
    form->show();
    QApplication::processEvents();
    std::filesystem::create_directory(dir.file("trov.ini"));  // cannot be replaced
    SetupPage& page = *test::child<SetupPage>(*form, "setupForm");
    test::child<QTabWidget>(*form, "pages")->setCurrentIndex(1);
    page.upDown(SetupPage::PacketDelay)->stepDown();

    // Capturing starts before the write is queued, because the failure may be reported at any
    // moment after that.
    testing::internal::CaptureStderr();
    const std::vector<Message> seen = messagesDuring([&] {
        test::child<QTabWidget>(*form, "pages")->setCurrentIndex(0);  // applies: the write is queued
        test::child<QAction>(*form, "exitAction")->trigger();
        // Results are no longer delivered, so wait for a later job to have run instead: the
        // write's result was posted before it began.
        std::atomic<bool> ran{false};
        form->jobs().run([&ran] { ran = true; return std::string(); }, {});
        // Bounded to ten seconds, so a job that never runs fails the test and does not hang it.
        QElapsedTimer waited;
        waited.start();
        while (!ran && waited.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(ran);
        // One more pass over the events, so that a message box wrongly queued by the failed write
        // would still open while the watcher is there.
        QApplication::processEvents();
    });
    const std::string errors = testing::internal::GetCapturedStderr();
    // The streamed part is evaluated only if the check fails, and then `seen` has an entry, so
    // front() is never called on an empty list.
    EXPECT_TRUE(seen.empty()) << seen.front().text.toStdString();
    EXPECT_NE(errors.find("quorlan: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("trov.ini"), std::string::npos) << errors;
}

TEST_F(MainWindowTest, TheRealWindowLoadsTheSitesSortedAndRunsTheMonitor) {
    // Gives an absolute path without "..", and throws if the fixture is missing.
    const std::string dat = std::filesystem::canonical(QUORLAN_FIXTURES "/ui/branches.dat").string();
    // A timeout of 1 s, a packet delay of 100 ms and a site delay of 1 s. With one site at a time
    // only the first row is decided in the time this test covers.
    writeSettings("[DatFile]\nDatFile=" + dat + "\n[Ping]\nPing1=1\nPing2=1\nPing3=100\nPing4=1\nSitesAtOnce=1\n");
    echo.script("127.0.0.1", test::ScriptedEchoService::answers());
    auto form = makeForm();
    form->show();
    QApplication::processEvents();

    const QAbstractItemModel* m = test::child<QTableView>(*form, "siteTable")->model();
    EXPECT_FALSE(test::child<QTableView>(*form, "siteTable")->horizontalHeader()->isHidden());
    QStringList header, rows;
    for (int c = 0; c < 4; ++c) header << m->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(header, (QStringList{"IP Address", "Location", "Status", "Since"}));
    for (int r = 0; r < m->rowCount(); ++r)
        rows << m->index(r, 0).data().toString() + " " + m->index(r, 1).data().toString();
    EXPECT_EQ(rows, (QStringList{"127.0.0.2 branch office", "10.0.0.10 Depot, north wing",
                                 "10.0.0.9 Depot, north wing", "127.0.0.1 Head office", "not-an-address Ignored"}));
    EXPECT_EQ(test::child<StatusBar>(*form, "statusPanels")->panelText(0), "Date/Time: Sun Dec 20, 2026 14:03:07");
    EXPECT_EQ(test::child<StatusBar>(*form, "statusPanels")->panel(1)->text(), "Idle");
    EXPECT_EQ(test::child<StatusBar>(*form, "statusPanels")->panel(2)->text(), "branches.dat");

    // The clock ticks after a second; the first site, which never answers, goes DOWN
    // after the site delay, the packet delay and two timeouts.
    loop.advance(1000);
    const QString clockText = QStringLiteral("Date/Time: Sun Dec 20, 2026 14:03:07");
    EXPECT_EQ(test::child<StatusBar>(*form, "statusPanels")->panelText(0), clockText.toStdString());
    EXPECT_EQ(test::child<StatusBar>(*form, "statusPanels")->panel(2)->toolTip(),
              "6 lines, 5 sites");
    // With the second already spent this makes 3100 ms: 1000 site delay, 100 packet delay and two
    // timeouts of 1000.
    loop.advance(100 + 2 * 1000);
    EXPECT_EQ(m->index(0, 2).data().toString(), "DOWN");
    EXPECT_EQ(m->index(0, 3).data().toString(), "Sun Dec 20, 2026 14:03:07");
    // Exactly one record: the other sites have not been decided yet.
    EXPECT_EQ(test::child<LogMemo>(*form, "logMemo")->text(), "DOWN\t127.0.0.2\tSun Dec 20, 2026 14:03:07\tbranch office\r\n");
}

// Panel 0 drops its "Date/Time: " label before it cuts anything else, so the clock
// stands whole, and its tooltip follows the clock.
TEST_F(MainWindowTest, Panel0KeepsTheClockWholeAtEveryWidth) {
    auto form = makeForm();
    form->show();
    QLabel* panel0 = test::child<StatusBar>(*form, "statusPanels")->panel(0);
    // The same width with a new second, then a wide window, then narrow again: the label has to go
    // and come back both when the time changes and when the width does.
    const std::pair<int, std::tm> steps[] = {{628, test::localTime(2026, 12, 20, 23, 15, 45)},
                                             {628, test::localTime(2026, 12, 20, 23, 15, 46)},
                                             {1000, test::localTime(2026, 12, 20, 23, 15, 47)},
                                             {628, test::localTime(2026, 12, 20, 23, 15, 48)}};
    for (const auto& [width, now] : steps) {
        form->resize(width, 300);
        QApplication::processEvents();
        // Set before the loop moves on, because the tick inside advance is what reads the clock.
        clock.now = now;
        loop.advance(1000);
        const QString time = QString::fromStdString(FormatClockText(now));
        const QString full = "Date/Time: " + time;
        SCOPED_TRACE(width);
        EXPECT_TRUE(panel0->text() == full || panel0->text() == time) << panel0->text().toStdString();
        // The text must fit the space it has; a panel that simply cut the time off would fail
        // here.
        EXPECT_GE(panel0->contentsRect().width(), panel0->fontMetrics().horizontalAdvance(panel0->text()));
        // The tooltip supplies the full text only when the label was dropped; with the whole text
        // on show it is empty.
        EXPECT_EQ(panel0->toolTip(), panel0->text() == full ? QString() : full);
        // At 1000 the panel is 330 pixels wide, enough for the label, so here the short form is
        // not accepted.
        if (width == 1000) {
            EXPECT_EQ(panel0->text(), full);
        }
    }
}

TEST_F(MainWindowTest, AGridCellWhoseTextIsCutShowsItWholeAsItsTooltip) {
    // Longer than the Location column can show in a window of the start-up width.
    const std::string location = "Regional depot, north wing, second floor, rack 12, behind the boiler";
    dir.write("sites.dat", "127.0.0.1\t" + location + "\n127.0.0.2\tYard\n");
    writeSettings("[DatFile]\nDatFile=" + dir.file("sites.dat") + "\n");
    auto form = makeForm();
    form->show();
    QApplication::processEvents();
    auto* table = test::child<QTableView>(*form, "siteTable");
    auto tipAt = [&](int row, int column) {
        QToolTip::hideText();  // the tip fades out on a timer of its own
        // A tip still fading from the previous call would otherwise be taken for the tip of this
        // cell.
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
        const QRect cell = table->visualRect(table->model()->index(row, column));
        QHelpEvent help(QEvent::ToolTip, cell.center(), table->viewport()->mapToGlobal(cell.center()));
        // Item views handle tooltip events on their viewport, so the event goes there with the
        // position in the viewport's own coordinates.
        QApplication::sendEvent(table->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipAt(0, 1).toStdString(), location);
    EXPECT_EQ(tipAt(1, 1), QString()) << "a cell that shows its whole text has no tooltip";
    EXPECT_EQ(tipAt(0, 0), QString());

}

TEST_F(MainWindowTest, ASiteDelayOfZeroInTheSettingsStillStartsTheMonitor) {
    const std::string dat = std::filesystem::canonical(QUORLAN_FIXTURES "/ui/branches.dat").string();
    // SitesAtOnce is left out, so the default of 64 applies and all five sites are visited
    // together.
    writeSettings("[DatFile]\nDatFile=" + dat + "\n[Ping]\nPing1=1\nPing2=1\nPing3=100\nPing4=0\n");
    echo.script("127.0.0.2", test::ScriptedEchoService::answers());
    auto form = makeForm();
    EXPECT_EQ(form->timers().siteTimer->interval(), 0u);

    // Long enough for the 100 ms packet delay and a reply, but short of the 1 s timeout, so silent
    // sites have no record yet and the log holds two lines.
    loop.advance(500);  // visits come long before the clock's first tick
    const QAbstractItemModel* m = test::child<QTableView>(*form, "siteTable")->model();
    EXPECT_EQ(m->index(0, 2).data().toString(), "Up");
    // The record has a time although the clock timer has not fired, so the text must already be
    // set at start-up.
    EXPECT_EQ(m->index(0, 3).data().toString(), "Sun Dec 20, 2026 14:03:07");
    // The list's name is no name the resolver knows: DOWN at its first visit.
    EXPECT_EQ(test::child<LogMemo>(*form, "logMemo")->text(),
              "Up\t127.0.0.2\tSun Dec 20, 2026 14:03:07\tbranch office\r\n"
              "DOWN\tnot-an-address\tSun Dec 20, 2026 14:03:07\tIgnored\r\n");
}

TEST_F(MainWindowTest, TheStatusCellSaysWhyAndADoubleClickOpensTheSiteOnTheHistoryPage) {
    const std::string dat = std::filesystem::canonical(QUORLAN_FIXTURES "/ui/branches.dat").string();
    writeSettings("[DatFile]\nDatFile=" + dat + "\n[Ping]\nPing1=1\nPing2=1\nPing3=100\nPing4=1\nSitesAtOnce=1\n");
    echo.script("127.0.0.1", test::ScriptedEchoService::answers());
    auto form = makeForm();
    form->show();
    QApplication::processEvents();
    auto* table = test::child<QTableView>(*form, "siteTable");
    const QAbstractItemModel* m = table->model();
    // An invalid value, not an empty string, is what the model gives for a cell with nothing to
    // explain.
    EXPECT_FALSE(m->index(0, 2).data(Qt::ToolTipRole).isValid()) << "nothing failed yet";

    // 127.0.0.2 never answers: DOWN after the site delay, the packet delay and two timeouts.
    loop.advance(1000 + 100 + 2 * 1000);
    ASSERT_EQ(m->index(0, 2).data().toString(), "DOWN");
    // Hovering the Status cell shows the evidence; the address beside it has no tooltip.
    auto tipAt = [&](int column) {
        QToolTip::hideText();  // the tip fades out on a timer of its own
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
        const QRect cell = table->visualRect(m->index(0, column));
        QHelpEvent help(QEvent::ToolTip, cell.center(), table->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(table->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // The 1 s is the timeout set by Ping1=1 in the settings above.
    EXPECT_EQ(tipAt(2), "timed out after 1 s");
    EXPECT_EQ(tipAt(0), QString());

    // A double click is a press, a release and the double-click press.
    const QPointF at = table->visualRect(m->index(0, 1)).center();
    for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick}) {
        // The buttons field holds what is still pressed after the event, so a release of the left
        // button carries none.
        QMouseEvent event(type, at, table->viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table->viewport(), &event);
    }
    EXPECT_EQ(test::child<QTabWidget>(*form, "pages")->currentWidget(), test::child<QWidget>(*form, "historyPage"));
    // A site is identified by address and location together, so the same address under two names
    // makes two sites.
    EXPECT_EQ(test::child<HistoryPage>(*form, "historyView")->selectedSite(), (SiteKey{"127.0.0.2", "branch office"}));
    const QAbstractItemModel* history = test::child<QTableView>(*form, "historyTable")->model();
    // Gives the selected row's cell in the Loss column. With nothing selected, value(0) is an
    // invalid index whose data stays empty, so the wait below fails without a crash.
    const QModelIndex selected = test::child<QTableView>(*form, "historyTable")->selectionModel()->selectedRows(HistoryTableModel::Loss).value(0);
    // The span's figures come from the history file, answered on the loop once read.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // The file is read in real time but its answer is delivered on the simulated loop, so each
        // round of the wait has to move that loop as well.
        loop.advance(100);
        return !selected.data().toString().isEmpty();
    }));
    EXPECT_EQ(selected.data().toString(), "100.0") << "Loss % of the site that never answered";
    // The history table has one row for each site of the grid, including those without any record
    // yet.
    EXPECT_EQ(history->rowCount(), m->rowCount());
}

}  // namespace
}  // namespace quorlan
