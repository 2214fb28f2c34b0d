#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <set>

#include "ui/HistoryPage.h"
#include "ui/LogMemo.h"
#include "ui/MainWindow.h"
#include "ui/SiteGridModel.h"
#include "tests/support/FakeNameResolver.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/FixedWallClock.h"
#include "tests/support/QtChild.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

const QString kHelp = QStringLiteral(QUORLAN_FIXTURES "/../../docs/help/index.html");
// The longest a test waits for the next frame to show a change: a frame is 16 ms, but a
// loaded machine may run the timer late. The check after the wait says what was shown.
constexpr int FrameWaitMs = 5000;

// Four sites whose list order (by location) differs from their order by address.
class GridAtAGlance : public ::testing::Test {
protected:
    void SetUp() override {
        // The file's order is neither by location nor by address; the window puts the list in
        // order of location itself.
        dir.write("sites.dat", "10.0.0.10\tAlpha\n127.0.0.2\tCharlie\n9.1.1.1\tDelta\n10.0.0.9\tBravo\n");
        // One site at a time makes the order of the log lines the order of the visits.
        dir.write("trov.ini", "[DatFile]\nDatFile=" + dir.file("sites.dat") +
                                  "\n[Ping]\nPing1=1\nPing2=1\nPing3=100\nPing4=1\nSitesAtOnce=1\n");
        form = std::make_unique<MainWindow>(
            MainWindow::Services{loop, echo, net, dir.folder(), kHelp, &clock, dir.file("history.sqlite"), {}, &names});
        form->show();
        QApplication::processEvents();
    }

    QTableView* table() { return test::child<QTableView>(*form, "siteTable"); }
    // Steps through the proxy to the model below it, whose rows keep the list's order however the
    // view is sorted.
    SiteGridModel* gridModel() {
        return qobject_cast<SiteGridModel*>(qobject_cast<QSortFilterProxyModel*>(table()->model())->sourceModel());
    }
    // Aims at the middle of the title, away from the edges where a press would start resizing the
    // column. The position is relative to the header's viewport, so it allows for scrolling.
    void clickTitle(int column) {
        QHeaderView* header = table()->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    // The view's rows, by location.
    QStringList shown() {
        QStringList out;
        for (int r = 0; r < table()->model()->rowCount(); ++r) out << table()->model()->index(r, 1).data().toString();
        return out;
    }
    // The row is the view's, after sorting. The events go straight to the viewport one after
    // another, and the release carries no held button, as a real one would.
    void doubleClickRow(int row) {
        const QPointF at = table()->visualRect(table()->model()->index(row, 0)).center();
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick}) {
            QMouseEvent event(type, at, table()->viewport()->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(table()->viewport(), &event);
        }
    }
    QString counts() { return test::child<QLabel>(*form, "siteCounts")->text(); }

    test::TempDir dir;
    test::SimEventLoop loop;
    test::ScriptedEchoService echo{loop};
    test::FakeNameResolver names{loop};  // no DNS query leaves the test
    test::FakeNetworkServices net;
    test::FixedWallClock clock{test::localTime(2026, 12, 20, 14, 3, 7)};
    // Declared last, so the window is destroyed before the loop, services and clock it was given.
    std::unique_ptr<MainWindow> form;
};

TEST_F(GridAtAGlance, EachColumnTitleSortsBothWaysAndAThirdClickGivesTheListsOrderBack) {
    const QStringList list{"Alpha", "Bravo", "Charlie", "Delta"};
    ASSERT_EQ(shown(), list);
    // Rows 1 to 4 of the grid are Alpha to Delta; Delta is degraded.
    const char* status[] = {"DOWN", "Up", "DOWN", "Up"};
    const char* since[] = {"Sun Dec 20, 2026 14:05:00", "Sat Dec 19, 2026 23:00:00", "Thu Jan 01, 2026 09:00:00",
                           "Sun Dec 20, 2026 14:04:59"};
    for (int i = 0; i < 4; ++i) {
        form->grid().setStatus(i + 1, statusFromText(status[i]));
        form->grid().setCell(SiteGrid::Since, i + 1, since[i]);
    }
    form->grid().setDegraded(4, true);  // Delta, 9.1.1.1
    QApplication::processEvents();

    const struct {
        int column;
        QStringList ascending, descending;
    } cases[] = {
        {SiteGrid::Address, {"Delta", "Bravo", "Alpha", "Charlie"}, {"Charlie", "Alpha", "Bravo", "Delta"}},
        {SiteGrid::Location, {"Alpha", "Bravo", "Charlie", "Delta"}, {"Delta", "Charlie", "Bravo", "Alpha"}},
        // DOWN, degraded, Up; equals in the list's order, reversed when descending.
        {SiteGrid::Status, {"Alpha", "Charlie", "Delta", "Bravo"}, {"Bravo", "Delta", "Charlie", "Alpha"}},
        {SiteGrid::Since, {"Charlie", "Bravo", "Delta", "Alpha"}, {"Alpha", "Delta", "Bravo", "Charlie"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        clickTitle(c.column);
        EXPECT_EQ(shown(), c.ascending);
        clickTitle(c.column);
        EXPECT_EQ(shown(), c.descending);
        clickTitle(c.column);
        EXPECT_EQ(shown(), list);
    }
    EXPECT_EQ(table()->model()->headerData(0, Qt::Horizontal).toString(), "IP Address") << "the titles stay the header";

    // Sorted by Status, a site that becomes degraded moves at the next frame.
    clickTitle(SiteGrid::Status);
    form->grid().setDegraded(2, true);  // Bravo, 10.0.0.9
    const QStringList moved{"Alpha", "Charlie", "Bravo", "Delta"};
    (void)QTest::qWaitFor([&] { return shown() == moved; }, FrameWaitMs);
    EXPECT_EQ(shown(), moved);
}

TEST_F(GridAtAGlance, ASortedViewLeavesTheVisitingOrderAndADoubleClickOpensTheSiteItShows) {
    echo.script("10.0.0.9", test::ScriptedEchoService::answers());
    echo.script("9.1.1.1", test::ScriptedEchoService::answers());
    EXPECT_EQ(counts(), "0 Up, 0 DOWN, 0 degraded");
    clickTitle(SiteGrid::Address);
    clickTitle(SiteGrid::Address);
    ASSERT_EQ(shown(), (QStringList{"Charlie", "Alpha", "Bravo", "Delta"}));

    loop.advance(4 * (1000 + 100 + 2 * 1000));  // a whole pass, every site silent or not
    QApplication::processEvents();
    QStringList visited;
    for (const QString& line : QString::fromStdString(test::child<LogMemo>(*form, "logMemo")->text()).split("\r\n", Qt::SkipEmptyParts))
        visited << line.section('\t', 3);
    EXPECT_EQ(visited, (QStringList{"Alpha", "Bravo", "Charlie", "Delta"})) << "the list's order";
    EXPECT_EQ(shown(), (QStringList{"Charlie", "Alpha", "Bravo", "Delta"}));
    (void)QTest::qWaitFor([&] { return counts() == "2 Up, 2 DOWN, 0 degraded"; }, FrameWaitMs);
    EXPECT_EQ(counts(), "2 Up, 2 DOWN, 0 degraded");

    doubleClickRow(2);
    EXPECT_EQ(test::child<QTabWidget>(*form, "pages")->currentWidget(), test::child<QWidget>(*form, "historyPage"));
    EXPECT_EQ(test::child<HistoryPage>(*form, "historyView")->selectedSite(), (SiteKey{"10.0.0.9", "Bravo"}));
}

// The window asks the cycle's rule which rows are degraded and repaints a row when that
// changes, though its Status text stays "Up".
TEST_F(GridAtAGlance, ALossyLinkTurnsItsRowDegradedWhileItsStatusStaysUp) {
    echo.script("127.0.0.2", test::ScriptedEchoService::answersEveryOther());
    // Every visit of Charlie needs its retry: half of its echoes lost, over LossWarn's 10 %,
    // which judges from the tenth echo on. A pass visits three silent sites beside it.
    loop.advance(8 * (3 * (1000 + 100 + 2 * 1000) + (1000 + 100 + 1000 + 1)));
    (void)QTest::qWaitFor([&] { return counts() == "1 Up, 3 DOWN, 1 degraded"; }, FrameWaitMs);
    EXPECT_EQ(counts(), "1 Up, 3 DOWN, 1 degraded");
    // The list is sorted by location: Alpha, Bravo, Charlie, Delta.
    const QModelIndex status = gridModel()->index(2, SiteGrid::Status);
    ASSERT_EQ(gridModel()->index(2, SiteGrid::Location).data().toString(), "Charlie");
    EXPECT_EQ(status.data().toString(), "Up");
    EXPECT_TRUE(status.data(Qt::ToolTipRole).toString().contains("lost")) << status.data(Qt::ToolTipRole).toString().toStdString();
}

}  // namespace
}  // namespace quorlan
