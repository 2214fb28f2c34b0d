#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>

#include <filesystem>

#include "settings/AlertSettings.h"
#include "monitor/MonitorCycle.h"
#include "ui/AlertsGroup.h"
#include "ui/HistoryPage.h"
#include "ui/MainWindow.h"
#include "ui/SetupPage.h"
#include "tests/support/FakeNameResolver.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/FixedWallClock.h"
#include "tests/support/QtChild.h"
#include "tests/support/QtFileDialogAnswer.h"
#include "tests/support/QtJobs.h"
#include "tests/support/QtPrivateBus.h"
#include "tests/support/QtTurns.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/ScriptedPathTracer.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using test::turnFor;
using test::turnUntil;

class MainWindowAlertsTest : public ::testing::Test {
protected:
    // Builds the window but does not show it, so a test can prepare files, bus and scripted
    // answers first and decide when to show it. The tracer stays the caller's and has to outlive
    // the window, so a test declares it before its form.
    std::unique_ptr<MainWindow> makeForm(QString notificationBus = {}, PathTracer* tracer = nullptr) {
        MainWindow::Services services{loop, echo, net, dir.folder(), QString(), &clock, dir.file("history.sqlite"), {}, &names};
        services.notificationBus = std::move(notificationBus);
        services.tracer = tracer;
        return std::make_unique<MainWindow>(services);
    }

    test::TempDir dir;
    test::SimEventLoop loop;
    test::ScriptedEchoService echo{loop};
    test::FakeNameResolver names{loop};  // no DNS query leaves the test
    test::FakeNetworkServices net;
    // Stands still while the loop advances, so a DOWN that comes seconds later in simulated time
    // is still stamped 14:03:07.
    test::FixedWallClock clock{test::localTime(2026, 12, 20, 14, 3, 7)};
};

TEST_F(MainWindowAlertsTest, TheAlertsGroupShowsTheSettingsFileAndWritesEachChangeAtOnce) {
    dir.write("trov.ini", "[Ping]\nPing1=2\n[Alerts]\nNotifications=0\nKeepInTray=1\nCommand=/usr/bin/notify-me\n"
                          "DegradedCommand=0\n");
    auto form = makeForm();
    AlertsGroup& group = *test::child<AlertsGroup>(*form, "alertsGroup");
    EXPECT_EQ(group.title(), "Alerts");
    const struct {
        const char* name;
        const char* text;
        bool checked;
    } boxes[] = {
        {"notificationsCheck", "Desktop notifications", false},
        {"degradedNotificationsCheck", "Notify of degraded links", true},
        {"soundCheck", "Sound", true},
        {"trayCheck", "Tray icon", true},
        {"keepInTrayCheck", "Keep running in the tray", true},
    };
    for (const auto& b : boxes) {
        const QCheckBox* box = test::child<QCheckBox>(group, b.name);
        EXPECT_EQ(box->text(), b.text) << b.name;
        EXPECT_EQ(box->isChecked(), b.checked) << b.name;
    }
    EXPECT_EQ(test::child<QLabel>(group, "commandCaption")->text(), "Command on change");
    EXPECT_EQ(test::child<QLineEdit>(group, "commandEdit")->text(), "/usr/bin/notify-me");
    EXPECT_EQ(test::child<QPushButton>(group, "commandBrowse")->text(), "Browse...");

    // A click is written at once, with no arrow click and no page change.
    test::child<QTabWidget>(*form, "pages")->setCurrentIndex(1);
    test::child<QCheckBox>(group, "soundCheck")->click();
    ASSERT_TRUE(test::finishJobs(form->jobs()));
    // DegradedCommand= has no box: it stays as the file has it.
    EXPECT_EQ(dir.read("trov.ini"),
              "[Ping]\nPing1=2\n[Alerts]\nNotifications=0\nKeepInTray=1\nCommand=/usr/bin/notify-me\n"
              "DegradedCommand=0\nSound=0\nTray=1\nDegradedNotifications=1\n");
    test::child<QCheckBox>(group, "degradedNotificationsCheck")->click();
    ASSERT_TRUE(test::finishJobs(form->jobs()));
    EXPECT_NE(dir.read("trov.ini").find("\nDegradedNotifications=0\n"), std::string::npos) << dir.read("trov.ini");
    EXPECT_FALSE(parseAlertSettings(dir.read("trov.ini")).degradedCommand);

    // Browse... puts the chosen file into the edit and the file.
    const std::string script = dir.file("on change.sh");
    dir.write("on change.sh", "#!/bin/sh\n");
    const auto title = test::chooseInNextFileDialog(script);
    test::child<QPushButton>(group, "commandBrowse")->click();
    ASSERT_TRUE(test::finishJobs(form->jobs()));
    EXPECT_EQ(*title, "Command on change");
    EXPECT_EQ(test::child<QLineEdit>(group, "commandEdit")->text().toStdString(), script);
    EXPECT_EQ(parseAlertSettings(dir.read("trov.ini")).command, script);
    EXPECT_EQ(form->state().settings.pingTimeout, 2) << "the timing rows are not applied by it";
}

TEST_F(MainWindowAlertsTest, ADownNotifiesOnTheSessionBusAndItsClickOpensTheSiteOnTheHistoryPage) {
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.running());
    test::RecordingNotificationServer server(bus.connect());
    ASSERT_TRUE(server.registered);
    const std::string dat = std::filesystem::canonical(QUORLAN_FIXTURES "/ui/branches.dat").string();
    dir.write("trov.ini", "[DatFile]\nDatFile=" + dat + "\n[Ping]\nPing1=1\nPing2=1\nPing3=100\nPing4=1\n" +
                              "[Alerts]\nSound=0\n");
    echo.script("127.0.0.1", test::ScriptedEchoService::answers());
    // The list's host name answers too: 127.0.0.2 is the one site that goes DOWN.
    names.answer("not-an-address", Resolution{Resolution::Status::Found, {IpAddress::v4(0x0100007f)}, {}, ""});
    auto form = makeForm(bus.address());
    form->show();
    ASSERT_TRUE(turnUntil([&] { return server.capabilityQuestions > 0; }));
    turnFor(100);  // the answer reaches the window

    // 127.0.0.2 never answers: DOWN after the site delay, the packet delay and two
    // timeouts. Head office's first Up is no news.
    loop.advance(1000 + 100 + 2 * 1000);
    ASSERT_TRUE(turnUntil([&] { return !server.received.empty(); }));
    turnFor(200);
    // The trace fails at once (the scripted echo service traces nothing): it came before its
    // change was told, and is added to the change's notification all the same.
    ASSERT_EQ(server.received.size(), 2u);
    EXPECT_EQ(server.received[0].summary, "branch office is DOWN");
    EXPECT_EQ(server.received[0].body, "127.0.0.2\nSun Dec 20, 2026 14:03:07\ntimed out after 1 s");
    EXPECT_EQ(server.received[1].replacesId, 100u);
    EXPECT_EQ(server.received[1].body,
              "127.0.0.2\nSun Dec 20, 2026 14:03:07\ntimed out after 1 s\nPath: Quorlan cannot trace 127.0.0.2 on this "
              "system.");

    server.invoke(100, "default");
    ASSERT_TRUE(turnUntil([&] {
        return test::child<QTabWidget>(*form, "pages")->currentWidget() == test::child<QWidget>(*form, "historyPage");
    }));
    EXPECT_EQ(test::child<HistoryPage>(*form, "historyView")->selectedSite(), (SiteKey{"127.0.0.2", "branch office"}));

    // Switched off, at once: the next change notifies no one.
    test::child<QCheckBox>(*form, "notificationsCheck")->click();
    StateChange c;
    c.site = {"127.0.0.2", "branch office"};
    c.oldStatus = SiteStatus::Down;
    c.newStatus = SiteStatus::Up;
    form->cycle().events().publish(c);
    loop.runReady();
    turnFor(300);
    EXPECT_EQ(server.received.size(), 2u);
}

// A slow link is told as degraded and again when it recovers; with the box unchecked a
// degraded link is told no more, while DOWN and Up still would be.
TEST_F(MainWindowAlertsTest, ADegradedLinkAndItsRecoveryNotifyOnTheSessionBusUnlessSwitchedOff) {
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.running());
    test::RecordingNotificationServer server(bus.connect());
    ASSERT_TRUE(server.registered);
    const std::string dat = std::filesystem::canonical(QUORLAN_FIXTURES "/ui/branches.dat").string();
    dir.write("trov.ini", "[DatFile]\nDatFile=" + dat + "\n[Ping]\nPing1=1\nPing2=1\nPing3=100\nPing4=1\nRttWarn=50\n" +
                              "[Alerts]\nSound=0\n");
    for (const char* fast : {"127.0.0.2", "10.0.0.9", "10.0.0.10"}) echo.script(fast, test::ScriptedEchoService::answers());
    echo.script("127.0.0.1", test::ScriptedEchoService::answers(80));
    names.answer("not-an-address", Resolution{Resolution::Status::Found, {IpAddress::v4(0x0200007f)}, {}, ""});
    auto form = makeForm(bus.address());
    form->show();
    ASSERT_TRUE(turnUntil([&] { return server.capabilityQuestions > 0; }));
    turnFor(100);
    const auto summaries = [&] {
        std::vector<std::string> all;
        for (const auto& n : server.received) all.push_back(n.summary.toStdString());
        return all;
    };
    // Up to five minutes of simulated visits, until `count` notifications are in.
    const auto visitUntil = [&](std::size_t count) {
        for (int s = 0; s < 300 && server.received.size() < count; ++s) {
            loop.advance(1000);
            turnFor(5);
        }
        turnFor(200);
    };

    visitUntil(1);
    ASSERT_EQ(summaries(), (std::vector<std::string>{"Head office is degraded"}));
    EXPECT_EQ(server.received[0].body,
              "127.0.0.1\nSun Dec 20, 2026 14:03:07\nround trip 80 ms on average (warning above 50 ms)");
    EXPECT_NE(server.received[0].hints.value("urgency").toInt(), 2) << "not critical";

    echo.script("127.0.0.1", test::ScriptedEchoService::answers(1));
    visitUntil(2);
    EXPECT_EQ(summaries(), (std::vector<std::string>{"Head office is degraded", "Head office recovered"}));

    test::child<QCheckBox>(*form, "degradedNotificationsCheck")->click();
    echo.script("127.0.0.1", test::ScriptedEchoService::answers(200));
    visitUntil(3);
    EXPECT_EQ(server.received.size(), 2u) << summaries().back();
    EXPECT_FALSE(form->cycle().degradedReason({"127.0.0.1", "Head office"}).empty()) << "degraded, told no one";
}

// The window's own wiring: the DOWN's notification, then its update with the trace's
// verdict, and the trace with its outage on the History page.
TEST_F(MainWindowAlertsTest, ADownsTraceUpdatesItsNotificationAndReachesTheHistoryPage) {
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.running());
    test::RecordingNotificationServer server(bus.connect());
    ASSERT_TRUE(server.registered);
    test::ScriptedPathTracer tracer(
        loop,
        [](const IpAddress& a) {
            return test::ScriptedPathTracer::pathTo(a, 2, TraceEnd::Silent, "no answer beyond hop 2 (10.0.2.1)");
        },
        500);
    const std::string dat = std::filesystem::canonical(QUORLAN_FIXTURES "/ui/branches.dat").string();
    dir.write("trov.ini", "[DatFile]\nDatFile=" + dat + "\n[Ping]\nPing1=1\nPing2=1\nPing3=100\nPing4=1\n" +
                              "[Alerts]\nSound=0\n");
    // 127.0.0.2 alone goes DOWN: the depots answer too, whenever their echoes leave.
    for (const char* answering : {"127.0.0.1", "10.0.0.9", "10.0.0.10"})
        echo.script(answering, test::ScriptedEchoService::answers());
    names.answer("not-an-address", Resolution{Resolution::Status::Found, {IpAddress::v4(0x0100007f)}, {}, ""});
    auto form = makeForm(bus.address(), &tracer);
    form->show();
    ASSERT_TRUE(turnUntil([&] { return server.capabilityQuestions > 0; }));
    turnFor(100);

    loop.advance(1000 + 100 + 2 * 1000);
    ASSERT_TRUE(turnUntil([&] { return server.received.size() == 1; }));
    EXPECT_EQ(server.received[0].body, "127.0.0.2\nSun Dec 20, 2026 14:03:07\ntimed out after 1 s");
    ASSERT_EQ(tracer.started().size(), 1u) << "traced at its DOWN";
    EXPECT_EQ(toString(tracer.started()[0]), "127.0.0.2");

    loop.advance(500);
    ASSERT_TRUE(turnUntil([&] { return server.received.size() == 2; }));
    EXPECT_EQ(server.received[1].replacesId, 100u);
    EXPECT_EQ(server.received[1].body,
              "127.0.0.2\nSun Dec 20, 2026 14:03:07\ntimed out after 1 s\nPath: no answer beyond hop 2 (10.0.2.1)");

    // The trace is in the history with its outage: the page's DOWN period tells it.
    auto& page = *test::child<HistoryPage>(*form, "historyView");
    test::child<QTabWidget>(*form, "pages")->setCurrentWidget(test::child<QWidget>(*form, "historyPage"));
    page.showSite({"127.0.0.2", "branch office"});
    ASSERT_TRUE(turnUntil([&] {
        loop.advance(100);  // the store answers through the loop's mailbox
        page.refresh();
        return !page.downPeriodTexts().isEmpty();
    }));
    EXPECT_TRUE(page.downPeriodTexts()[0].startsWith("Path at DOWN: no answer beyond hop 2 (10.0.2.1)"))
        << page.downPeriodTexts()[0].toStdString();
}

// Every visible widget below `root` (the group's parts, the rows' parts), in `into`'s coordinates.
std::vector<std::pair<QString, QRect>> partsOf(const QWidget& root, const QWidget& into) {
    // Call it once the root is shown: before that, isVisible() is false for its parts and the
    // result is empty. Widgets without a name are passed over because the callers find each part
    // again by its name.
    std::vector<std::pair<QString, QRect>> parts;
    for (const QWidget* w : root.findChildren<QWidget*>())
        if (w->isVisible() && !w->objectName().isEmpty())
            parts.emplace_back(w->objectName(), QRect(w->mapTo(&into, QPoint(0, 0)), w->size()));
    return parts;
}

TEST_F(MainWindowAlertsTest, TheAlertsGroupSitsRightOfTheRowsWhichKeepTheirPlacesAndNothingIsCut) {
    auto form = makeForm();
    form->show();
    // Page 1 is Setup. On a page that is not current nothing is visible, and there would be no
    // parts to measure.
    test::child<QTabWidget>(*form, "pages")->setCurrentIndex(1);
    QApplication::processEvents();
    // The sizes below are meant for 96 dpi, so another screen setting fails here and not in dozens
    // of rectangles.
    ASSERT_EQ(QApplication::primaryScreen()->logicalDotsPerInch(), 96);

    const QWidget& content = *test::child<QWidget>(*form, "setupContent");
    const SetupPage& rows = *test::child<SetupPage>(*form, "setupForm");
    const AlertsGroup& group = *test::child<AlertsGroup>(*form, "alertsGroup");
    const QRect groupRect(group.mapTo(&content, QPoint(0, 0)), group.size());

    // The rows where a Setup page of their own puts them, at the window's font.
    SetupPage alone;
    alone.setFont(rows.font());
    alone.show();
    QApplication::processEvents();
    const auto rowParts = partsOf(rows, content);
    // 10 rows of 4 parts, 2 for the address family and 1 group make 43. The exact count also keeps
    // the loop below from passing because it found nothing to compare.
    ASSERT_EQ(rowParts.size(), 43u)
        << "ten rows of caption, edit, up-down and range, the address family's caption and choice, and the group";
    for (const auto& [name, rect] : rowParts) {
        const QWidget* same = alone.findChild<QWidget*>(name);
        ASSERT_NE(same, nullptr) << name.toStdString();
        // One side is measured in the content's coordinates and the other in the lone page's, so
        // they agree only while the rows start at the content's top left corner.
        EXPECT_EQ(rect, QRect(same->mapTo(&alone, QPoint(0, 0)), same->size())) << name.toStdString();
        EXPECT_FALSE(rect.intersects(groupRect)) << name.toStdString();
        // right() is the last column inside the rectangle: a part at x 10 with width 20 has
        // right() 29, and the group may start at 30.
        EXPECT_LT(rect.right(), groupRect.left()) << name.toStdString();
    }
    // Each of the group's parts lies whole inside it, at least as large as its text needs.
    for (const auto& [name, rect] : partsOf(group, group)) {
        EXPECT_TRUE(group.rect().contains(rect)) << name.toStdString();
        const QWidget* part = group.findChild<QWidget*>(name);
        // A part narrower than its minimum size hint would have its text cut, even if it lies
        // inside the group.
        EXPECT_GE(rect.width(), part->minimumSizeHint().width()) << name.toStdString();
        EXPECT_GE(rect.height(), part->minimumSizeHint().height()) << name.toStdString();
    }
    // A window too small for both scrolls to the group instead of putting it over the rows.
    form->resize(400, 200);
    QApplication::processEvents();
    const auto* scroll = test::child<QScrollArea>(*form, "setupScroll");
    EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    // Measured within the scrolled content, where scrolling moves nothing: the group keeps the
    // place it had in the large window.
    EXPECT_EQ(group.mapTo(&content, QPoint(0, 0)), groupRect.topLeft());
    EXPECT_GE(group.width(), group.minimumSizeHint().width());
}

}  // namespace
}  // namespace quorlan
