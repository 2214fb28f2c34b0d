/*
 * Tests silencing and acknowledging sites in the main window, from a right click to the mark on
 * the row. The fixture builds the window on simulated services and temporary files, stops its
 * monitor and sets the statuses by hand. A test then opens the context menu on a header or a row,
 * triggers an action and reads or fills in the dialog. A confirmed hold is stored first and shows
 * on the rows later, so the tests wait for it while turning the simulated loop and Qt's together.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

#include <functional>
#include <regex>

#include "monitor/MonitorCycle.h"
#include "ui/HoldDialog.h"
#include "ui/TrayIcon.h"
#include "tests/support/QtTurns.h"
#include "tests/ui/ModalWatcher.h"
#include "ui/MainWindow.h"
#include "tests/support/FakeNameResolver.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/FixedWallClock.h"
#include "tests/support/QtChild.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

// Six sites, two groups of the rules file, two sites in none; one DOWN, one degraded.
class SiteHoldsMenuTest : public ::testing::Test {
protected:
    // The files are written first because the window loads them from this folder; the statuses
    // come last because they need the loaded rows.
    void SetUp() override {
        dir.write("sites.dat",
                  "10.0.0.1\tCore A\n10.0.0.2\tCore B\n127.0.0.2\tSouth one\n127.0.0.3\tSouth two\n"
                  "127.0.0.4\tSouth three\n9.1.1.1\tLone depot\n");
        dir.write("trov.ini", "[DatFile]\nDatFile=" + dir.file("sites.dat") +
                                  "\n[Ping]\nPing1=1\nPing2=1\nPing3=100\nPing4=1\nSitesAtOnce=1\n");
        dir.write("quorlan-rules.yaml",
                  "groups:\n"
                  "  - name: South region\n    match: [{location: \"^South\"}]\n"
                  "  - name: Backbone\n    match: [10.0.0.0/24]\n");
        form = std::make_unique<MainWindow>(
            MainWindow::Services{loop, echo, net, dir.folder(), QString(), &clock, dir.file("history.sqlite"), {}, &names});
        form->show();
        // The statuses are the test's: the monitor visits no site while the loop turns.
        form->cycle().stop();
        // Row 0 holds the titles. Rows are told apart by location, because the list is sorted at
        // the load and does not keep the order of the file.
        for (int row = 1; row < form->grid().rowCount(); ++row) {
            const std::string& location = form->grid().cell(SiteGrid::Location, row);
            form->grid().setStatus(row, location == "South two" ? SiteStatus::Down : SiteStatus::Up);
            // Degraded is a flag beside the status: Lone depot is Up and degraded at once, so the
            // tests start from 5 Up, 1 DOWN, 1 degraded.
            if (location == "Lone depot") form->grid().setDegraded(row, true);
        }
        QApplication::processEvents();
    }

    QTreeView* tree() { return test::child<QTreeView>(*form, "siteGroupTree"); }
    QTableView* table() { return test::child<QTableView>(*form, "siteTable"); }
    // Compares only the start, because a header's text goes on after the name with its counts, as
    // in "South region: 1 DOWN of 3".
    QModelIndex header(const QString& group) {
        for (int g = 0; g < tree()->model()->rowCount(); ++g)
            if (tree()->model()->index(g, 0).data().toString().startsWith(group)) return tree()->model()->index(g, 0);
        // Marks the test as failed without leaving it; the caller goes on with an invalid index.
        ADD_FAILURE() << "no group " << group.toStdString();
        return {};
    }
    // Searches the Location column but returns the cell in column 0, the one that carries a hold's
    // mark and tooltip.
    QModelIndex siteRow(const QModelIndex& group, const QString& location) {
        for (int r = 0; r < tree()->model()->rowCount(group); ++r)
            if (tree()->model()->index(r, 1, group).data().toString() == location) return tree()->model()->index(r, 0, group);
        ADD_FAILURE() << "no row " << location.toStdString();
        return {};
    }
    // A right click on `at` in `view`, as the user makes it; the menu is then open.
    QMenu* rightClick(QAbstractItemView* view, const QModelIndex& at) {
        // Emitting the signal skips the mouse press, so a change of selection can only come from
        // the window's own handler. The handler gets just a position, so the row must be laid out
        // in the view.
        emit view->customContextMenuRequested(view->visualRect(at).center());
        QMenu* menu = test::child<QMenu>(*form, "siteContextMenu");
        // The menu has to be up when the signal returns, so it must open without blocking; a menu
        // run in a loop of its own would hold the test here.
        EXPECT_TRUE(menu->isVisible());
        return menu;
    }
    QAction* action(const char* name) { return test::child<QAction>(*form, name); }
    QString countsText() { return test::child<QLabel>(*form, "siteCounts")->text(); }
    // Writes to the grid directly, as SetUp does; a location that is not in the list changes
    // nothing.
    void setStatus(const char* location, SiteStatus status) {
        for (int row = 1; row < form->grid().rowCount(); ++row)
            if (form->grid().cell(SiteGrid::Location, row) == location) form->grid().setStatus(row, status);
    }
    // Turns both loops: the history's answers come through the monitor's loop.
    bool turnUntil(const std::function<bool()>& done) {
        return test::turnUntil([&] {
            // Simulated time moves on only here in these tests, so it stands still except while a
            // test waits.
            loop.advance(50);
            return done();
        });
    }
    // What the dialog opened by `name` covers, read from it; the dialog is then closed.
    std::string scopeOfDialog(const char* action, const char* dialog) {
        // Triggering an action from code does not close the menu that rightClick left open, so it
        // is hidden by hand.
        test::child<QMenu>(*form, "siteContextMenu")->hide();
        // The parameter hides the method of the same name, hence this->.
        this->action(action)->trigger();
        HoldDialog* opened = test::child<HoldDialog>(*form, dialog);
        EXPECT_TRUE(opened->isVisible());
        EXPECT_TRUE(opened->isModal()) << "modal to the window, yet without a loop of its own";
        const std::string scope = test::child<QLabel>(*opened, "scopeLabel")->text().toStdString();
        // Rejecting makes no hold, so a test can read several scopes one after another without one
        // affecting the next.
        opened->reject();
        QApplication::processEvents();
        // A plain processEvents() can leave deferred deletions waiting, so they are sent
        // explicitly. Otherwise the next lookup by object name could find a closed dialog.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return scope;
    }

    // The order matters: echo and names are built on loop, and form comes last so that it is
    // destroyed first, while the services and the folder it was given still exist.
    test::TempDir dir;
    test::SimEventLoop loop;
    test::ScriptedEchoService echo{loop};
    test::FakeNameResolver names{loop};  // no DNS query leaves the test
    test::FakeNetworkServices net;
    test::FixedWallClock clock{test::localTime(2026, 12, 20, 14, 3, 7)};
    std::unique_ptr<MainWindow> form;
};

TEST_F(SiteHoldsMenuTest, AGroupsHeaderSilencesTheGroupAndAcknowledgesItsTroubledSites) {
    ASSERT_TRUE(tree()->isVisible());
    rightClick(tree(), header("South region"));
    EXPECT_EQ(action("silenceAction")->text(), "&Silence...");
    EXPECT_EQ(action("acknowledgeAction")->text(), "&Acknowledge...");
    EXPECT_TRUE(action("silenceAction")->isEnabled());
    EXPECT_TRUE(action("acknowledgeAction")->isEnabled()) << "South two is DOWN";
    // A whole group is held by its name, not by a list of its addresses.
    EXPECT_EQ(scopeOfDialog("silenceAction", "silenceDialog"), "group South region");
    // The menu is hidden by now, yet the action still works on the header last clicked. Of the
    // three sites only South two is in trouble, so its address alone is the scope.
    EXPECT_EQ(scopeOfDialog("acknowledgeAction", "acknowledgeDialog"), "127.0.0.3") << "only the DOWN site";

    rightClick(tree(), header("Backbone"));
    EXPECT_TRUE(action("silenceAction")->isEnabled());
    EXPECT_FALSE(action("acknowledgeAction")->isEnabled()) << "every site of it is Up";
    EXPECT_EQ(scopeOfDialog("silenceAction", "silenceDialog"), "group Backbone");

    // The sites of no group are silenced by address, header or not.
    rightClick(tree(), header("No group"));
    // The one site in no group is named by its bare address, without the count that several sites
    // get.
    EXPECT_EQ(scopeOfDialog("silenceAction", "silenceDialog"), "9.1.1.1");
}

TEST_F(SiteHoldsMenuTest, SelectedRowsAreSilencedTogetherAndARightClickElsewhereChoosesThatRow) {
    // Grouped: a site of each group and the header of a third, together.
    QItemSelectionModel* chosen = tree()->selectionModel();
    // ClearAndSelect starts from nothing, and the two Select calls below add to it.
    chosen->select(siteRow(header("Backbone"), "Core B"), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    chosen->select(siteRow(header("South region"), "South one"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    chosen->select(header("No group"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    rightClick(tree(), siteRow(header("Backbone"), "Core B"));
    // The click falls on a selected row, so the whole selection counts, with the header standing
    // for its one site. The addresses follow the list's order by location (Core B, Lone depot,
    // South one), not the order of choosing.
    EXPECT_EQ(scopeOfDialog("silenceAction", "silenceDialog"), "3 sites: 10.0.0.2, 9.1.1.1, 127.0.0.2");
    EXPECT_EQ(scopeOfDialog("acknowledgeAction", "acknowledgeDialog"), "9.1.1.1") << "the degraded one";

    // The flat grid: two rows selected, then a click on a row outside them.
    test::child<QCheckBox>(*form, "groupedView")->setChecked(false);
    ASSERT_TRUE(table()->isVisible());
    // Rows 0 and 1 are Core A and Core B, the first two by location. Both are Up, so there is
    // nothing to acknowledge.
    table()->selectionModel()->select(QItemSelection(table()->model()->index(0, 0), table()->model()->index(1, 3)),
                                      QItemSelectionModel::ClearAndSelect);
    rightClick(table(), table()->model()->index(1, 2));
    EXPECT_EQ(scopeOfDialog("silenceAction", "silenceDialog"), "2 sites: 10.0.0.1, 10.0.0.2");
    EXPECT_FALSE(action("acknowledgeAction")->isEnabled());
    // Looked up by location, so the test does not depend on where the sort puts the row.
    int southTwo = -1;
    for (int r = 0; r < table()->model()->rowCount(); ++r)
        if (table()->model()->index(r, 1).data().toString() == "South two") southTwo = r;
    // Must stop the test: with -1 the index below would be invalid and the click would land on no
    // row.
    ASSERT_GE(southTwo, 0);
    // Outside the selection, so the two rows chosen before no longer count and the scope is this
    // row alone.
    rightClick(table(), table()->model()->index(southTwo, 0));
    EXPECT_TRUE(action("acknowledgeAction")->isEnabled());
    EXPECT_EQ(scopeOfDialog("silenceAction", "silenceDialog"), "127.0.0.3");
}

// What the menu makes is kept in the history file and shows on its rows: the mark, the hold
// in the tooltip and the count; Data > Silences... lists it and ends it early.
TEST_F(SiteHoldsMenuTest, ASilenceOfAGroupMarksItsRowsAndDataSilencesEndsItEarly) {
    rightClick(tree(), header("South region"));
    test::child<QMenu>(*form, "siteContextMenu")->hide();
    action("silenceAction")->trigger();
    HoldDialog* dialog = test::child<HoldDialog>(*form, "silenceDialog");
    test::child<QLineEdit>(*dialog, "reasonEdit")->setText("router firmware");
    test::child<QLineEdit>(*dialog, "authorEdit")->setText("ana");
    test::child<QDialogButtonBox>(*dialog, "holdButtons")->button(QDialogButtonBox::Ok)->click();

    // The numbers overlap: South two counts as DOWN and as silenced, and Lone depot as Up and as
    // degraded, so they add up to 10 for six sites.
    const QString counts = QStringLiteral("5 Up, 1 DOWN, 1 degraded, 3 silenced");
    ASSERT_TRUE(turnUntil([&] { return countsText() == counts; })) << countsText().toStdString();
    const QModelIndex southTwo = siteRow(header("South region"), "South two");
    EXPECT_EQ(southTwo.data(Qt::DecorationRole).typeId(), QMetaType::QIcon);
    // The end time is matched by its form only, so the test does not depend on the length the
    // dialog proposes.
    EXPECT_TRUE(std::regex_match(southTwo.data(Qt::ToolTipRole).toString().toStdString(),
                                 std::regex("silenced until \\d\\d:\\d\\d( tomorrow)? by ana: router firmware")))
        << southTwo.data(Qt::ToolTipRole).toString().toStdString();
    // Core A is in another group, so the silence must not reach it.
    EXPECT_FALSE(siteRow(header("Backbone"), "Core A").data(Qt::DecorationRole).isValid());

    action("silencesAction")->trigger();
    auto* list = test::child<QTableWidget>(*form, "holdsTable");
    // One row, not three: the silence is kept as a single hold on the group, though it marks three
    // sites.
    ASSERT_TRUE(turnUntil([&] { return list->rowCount() == 1; }));
    QStringList cells;
    for (int c : {0, 1, 4, 5}) cells << list->item(0, c)->text();
    EXPECT_EQ(cells, (QStringList{"Silence", "group South region", "ana", "router firmware"}));
    auto* end = test::child<QPushButton>(*form, "endHoldButton");
    EXPECT_FALSE(end->isEnabled()) << "nothing chosen yet";
    list->selectRow(0);
    ASSERT_TRUE(end->isEnabled());
    end->click();
    // Waits for both the label and the list, as they need not change in the same turn. With
    // nothing held the label drops its last part instead of saying 0.
    ASSERT_TRUE(turnUntil([&] { return countsText() == "5 Up, 1 DOWN, 1 degraded" && list->rowCount() == 0; }))
        << countsText().toStdString();
    EXPECT_FALSE(siteRow(header("South region"), "South two").data(Qt::DecorationRole).isValid());
}

// The tray's Silence all covers every row; an acknowledgement shows as one; one the file
// refuses is said in a message, and nothing is held.
TEST_F(SiteHoldsMenuTest, SilenceAllAcknowledgeAndAWriteThatFailsIsSaid) {
    // South two comes back while the dialog is open: there is nothing to acknowledge any more.
    rightClick(tree(), siteRow(header("South region"), "South two"));
    test::child<QMenu>(*form, "siteContextMenu")->hide();
    action("acknowledgeAction")->trigger();
    HoldDialog* dialog = test::child<HoldDialog>(*form, "acknowledgeDialog");
    test::child<QLineEdit>(*dialog, "reasonEdit")->setText("the line is cut");
    // The dialog opened while the site was DOWN, so the refusal shows that the status is checked
    // again on OK.
    setStatus("South two", SiteStatus::Up);
    std::vector<std::string> said;
    // Set up before OK is clicked, so a message that comes up during the click is caught too. The
    // cast passes over modal windows that are no message box, such as the hold dialog.
    test::ModalWatcher watcher([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) said.push_back(box->text().toStdString());
    });
    test::child<QDialogButtonBox>(*dialog, "holdButtons")->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(turnUntil([&] { return !said.empty(); }));
    EXPECT_EQ(said[0], "127.0.0.3 is neither DOWN nor degraded: there is nothing to acknowledge.");
    EXPECT_FALSE(siteRow(header("South region"), "South two").data(Qt::DecorationRole).isValid());
    // Back to DOWN, so that the second try has something to acknowledge.
    setStatus("South two", SiteStatus::Down);

    rightClick(tree(), siteRow(header("South region"), "South two"));
    test::child<QMenu>(*form, "siteContextMenu")->hide();
    action("acknowledgeAction")->trigger();
    dialog = test::child<HoldDialog>(*form, "acknowledgeDialog");
    test::child<QLineEdit>(*dialog, "reasonEdit")->setText("the line is cut");
    test::child<QLineEdit>(*dialog, "authorEdit")->setText("bo");
    test::child<QDialogButtonBox>(*dialog, "holdButtons")->button(QDialogButtonBox::Ok)->click();
    // The row is looked up again at each turn, since a plain model index must not be kept while
    // the model may change.
    ASSERT_TRUE(turnUntil([&] {
        return siteRow(header("South region"), "South two").data(Qt::ToolTipRole).toString() ==
               "acknowledged by bo: the line is cut";
    })) << siteRow(header("South region"), "South two").data(Qt::ToolTipRole).toString().toStdString();
    // An acknowledgement is counted under "silenced" too; the label may follow later than the
    // tooltip, so it gets its own wait.
    ASSERT_TRUE(turnUntil([&] { return countsText().endsWith(", 1 silenced"); })) << countsText().toStdString();

    // Emitted as the tray would do it. No dialog is filled in here, so the reason checked below is
    // the window's own.
    emit form->trayIcon().silenceAllRequested();
    // Six is each site once: South two is now both acknowledged and silenced, but does not count
    // twice.
    ASSERT_TRUE(turnUntil([&] { return countsText().endsWith(", 6 silenced"); })) << countsText().toStdString();
    EXPECT_TRUE(siteRow(header("Backbone"), "Core A").data(Qt::ToolTipRole).toString().contains("silenced from the tray"));
}

}  // namespace
}  // namespace quorlan
