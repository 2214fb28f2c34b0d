#include <gtest/gtest.h>

#include <functional>

#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include "app/MonitorSession.h"
#include "ui/qt/QtEventLoop.h"
#include "tests/support/FakeNameResolver.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/TempDir.h"
#include "tests/ui/ModalWatcher.h"
#include "ui/MainWindow.h"
#include "ui/StatusBar.h"

namespace quorlan {
namespace {

// Turns the loop until `done` holds or `ms` pass; QtTest's QTRY macros would not fail a
// gtest test, only leave it early.
bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) QTest::qWait(20);
    return done();
}

// The window follows trov.ini and the rules file as it follows the list: an edit takes
// effect a second after it and the sites keep their states (Since stays); a broken
// rules file keeps the rules in force and is said once.
struct WindowFollowsRules : ::testing::Test {
    test::TempDir dir;
    QtEventLoop loop;
    test::ScriptedEchoService echo{loop};
    test::FakeNameResolver names{loop};
    test::FakeNetworkServices net;
    std::unique_ptr<MainWindow> form;

    WindowFollowsRules() {
        echo.script("10.0.0.1", test::ScriptedEchoService::answers());
        echo.script("10.0.0.2", test::ScriptedEchoService::answers());
        dir.write("sites.dat", "10.0.0.1\tLeeds\n10.0.0.2\tYork\n");
        dir.write("trov.ini", "[Ping]\nPing3=0\nPing4=1\n[DatFile]\nDatFile=" + dir.file("sites.dat") + "\n");
        dir.write("quorlan-rules.yaml", "groups:\n  - name: North\n    match: 10.0.0.0/24\n");
    }
    void start() {
        form = std::make_unique<MainWindow>(
            MainWindow::Services{loop, echo, net, dir.folder(), QString(), nullptr, dir.file("history.sqlite"), {}, &names});
    }
    // The warning the list's panel carries, "" when none, and whether the panel marks it.
    std::string listPanelWarning() {
        auto* bar = form->findChild<StatusBar*>("statusPanels");
        const std::string warning = bar->panelWarning(2);
        const bool marked = bar->panel(2)->text().startsWith(QStringLiteral("\u26A0"));
        const bool inToolTip = bar->panel(2)->toolTip().contains(QString::fromStdString(warning));
        return marked == !warning.empty() && inToolTip ? warning : "(not shown): " + warning;
    }
    std::string groupOf(const char* address, const char* location) {
        const SiteContext* c = form->session().rules().contextOf(address, location);
        return c ? c->group : "(none)";
    }
};

TEST_F(WindowFollowsRules, EditsTakeEffectAndTheSitesKeepTheirStates) {
    start();
    EXPECT_EQ(listPanelWarning(), "");
    EXPECT_EQ(groupOf("10.0.0.2", "York"), "North");
    ASSERT_TRUE(waitFor([&] { return form->grid().cell(SiteGrid::Status, 2) == "Up"; }, 10000));
    const std::string since = form->grid().cell(SiteGrid::Since, 2);
    int told = 0;
    const std::size_t id = form->session().rules().subscribe([&] { ++told; });

    dir.write("quorlan-rules.yaml", "groups:\n  - name: York only\n    match: {location: York}\n    down_after: 3\n");
    ASSERT_TRUE(waitFor([&] { return groupOf("10.0.0.2", "York") == "York only"; }, 3000));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(groupOf("10.0.0.1", "Leeds"), "");
    EXPECT_EQ(form->session().rules().settingsOf("10.0.0.2", "York").downAfter, 3);

    dir.write("trov.ini", "[Ping]\nPing3=0\nPing4=1\nUpAfter=5\n[DatFile]\nDatFile=" + dir.file("sites.dat") + "\n");
    ASSERT_TRUE(waitFor([&] { return form->state().settings.upAfter == 5; }, 3000));
    EXPECT_EQ(form->session().rules().settingsOf("10.0.0.1", "Leeds").upAfter, 5);

    int messages = 0;
    std::string said;
    {
        test::ModalWatcher watcher([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) said = box->text().toStdString();
            ++messages;
        });
        dir.write("quorlan-rules.yaml", "groups:\n  - name: Broken\n    match: '*'\n    rtt_wran: 3\n");
        EXPECT_TRUE(waitFor([&] { return messages == 1; }, 3000));
        dir.write("sites.dat", "10.0.0.1\tLeeds\n10.0.0.2\tYork\n; a comment\n");
        QTest::qWait(2000);  // the list's change is read with the broken file again
    }
    EXPECT_EQ(messages, 1) << "said once";
    EXPECT_NE(said.find("The rules stay as they were: "), std::string::npos) << said;
    EXPECT_NE(said.find(":4:5: unknown key 'rtt_wran' in a group (did you mean 'rtt_warn'?)"), std::string::npos) << said;
    EXPECT_EQ(groupOf("10.0.0.2", "York"), "York only");
    EXPECT_EQ(listPanelWarning(), said) << "the status bar says it too";
    dir.write("quorlan-rules.yaml", "groups:\n  - name: Mended\n    match: '*'\n");
    ASSERT_TRUE(waitFor([&] { return groupOf("10.0.0.2", "York") == "Mended"; }, 3000));
    EXPECT_EQ(listPanelWarning(), "") << "a good read clears it";
    // Every site kept its state through it all.
    EXPECT_EQ(form->grid().cell(SiteGrid::Status, 2), "Up");
    EXPECT_EQ(form->grid().cell(SiteGrid::Since, 2), since);
    form->session().rules().unsubscribe(id);
}

// Wrong values of trov.ini, [Alerts]' and [Rules] File= among them, are each said once in
// a message at start-up; the missing rules file stays on the status bar until it is there.
// A read again tells only what is newly wrong.
TEST_F(WindowFollowsRules, StartUpSaysEachWrongSettingOnce) {
    const std::string ini = dir.file("trov.ini");
    const auto text = [&](const std::string& moreAlerts) {
        return "[Ping]\nPing3=0\nPing4=1\nSitesAtOnce=0\n[DatFile]\nDatFile=" + dir.file("sites.dat") +
               "\n[Alerts]\nSound=yes\nAckEnds=-5\n" + moreAlerts + "[Rules]\nFile=wan.yaml\n";
    };
    dir.write("trov.ini", text(""));
    std::vector<std::string> said;
    test::ModalWatcher watcher([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) said.push_back(box->text().toStdString());
    });
    start();
    QTest::qWait(2500);  // the first reads, and the follower's second look at the files
    const std::string rules = ini + ": [Rules] File=wan.yaml cannot be read (" + dir.file("wan.yaml") +
                              ": No such file or directory); no rules are used instead.";
    EXPECT_EQ(said, (std::vector<std::string>{
                        ini + ": [Ping] SitesAtOnce=0 is outside 1 to 1024; 64, the default, is used instead.",
                        ini + ": [Alerts] Sound=yes is not a number (0 for off, 1 for on); 1, the default, is used instead.",
                        ini + ": [Alerts] AckEnds=-5 is not a whole number of seconds above 0; 600, the default, is used instead.",
                        rules}));
    EXPECT_EQ(form->state().settings.sitesAtOnce, 64);
    EXPECT_EQ(groupOf("10.0.0.1", "Leeds"), "(none)");
    EXPECT_EQ(listPanelWarning(), rules);

    said.clear();
    dir.write("wan.yaml", "groups:\n  - name: WAN\n    match: 10.0.0.0/24\n");
    ASSERT_TRUE(waitFor([&] { return groupOf("10.0.0.1", "Leeds") == "WAN"; }, 3000));
    EXPECT_EQ(listPanelWarning(), "");
    dir.write("trov.ini", text("Tray=no\n"));
    ASSERT_TRUE(waitFor([&] { return !said.empty(); }, 3000));
    QTest::qWait(300);
    EXPECT_EQ(said, std::vector<std::string>{ini + ": [Alerts] Tray=no is not a number (0 for off, 1 for on); 1, the "
                                                   "default, is used instead."})
        << "the values told before are not told again";
}

}  // namespace
}  // namespace quorlan
