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

#include "ui/HoldDialog.h"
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
        for (int row = 1; row < form->grid().rowCount(); ++row) {
            const std::string& location = form->grid().cell(SiteGrid::Location, row);
            form->grid().setStatus(row, location == "South two" ? SiteStatus::Down : SiteStatus::Up);
            if (location == "Lone depot") form->grid().setDegraded(row, true);
        }
        QApplication::processEvents();
    }

    QTreeView* tree() { return test::child<QTreeView>(*form, "siteGroupTree"); }
    QTableView* table() { return test::child<QTableView>(*form, "siteTable"); }
    QModelIndex header(const QString& group) {
        for (int g = 0; g < tree()->model()->rowCount(); ++g)
            if (tree()->model()->index(g, 0).data().toString().startsWith(group)) return tree()->model()->index(g, 0);
        ADD_FAILURE() << "no group " << group.toStdString();
        return {};
    }
    QModelIndex siteRow(const QModelIndex& group, const QString& location) {
        for (int r = 0; r < tree()->model()->rowCount(group); ++r)
            if (tree()->model()->index(r, 1, group).data().toString() == location) return tree()->model()->index(r, 0, group);
        ADD_FAILURE() << "no row " << location.toStdString();
        return {};
    }
    // A right click on `at` in `view`, as the user makes it; the menu is then open.
    QMenu* rightClick(QAbstractItemView* view, const QModelIndex& at) {
        emit view->customContextMenuRequested(view->visualRect(at).center());
        QMenu* menu = test::child<QMenu>(*form, "siteContextMenu");
        EXPECT_TRUE(menu->isVisible());
        return menu;
    }
    QAction* action(const char* name) { return test::child<QAction>(*form, name); }
    // What the dialog opened by `name` covers, read from it; the dialog is then closed.
    std::string scopeOfDialog(const char* action, const char* dialog) {
        test::child<QMenu>(*form, "siteContextMenu")->hide();
        this->action(action)->trigger();
        HoldDialog* opened = test::child<HoldDialog>(*form, dialog);
        EXPECT_TRUE(opened->isVisible());
        EXPECT_TRUE(opened->isModal()) << "modal to the window, yet without a loop of its own";
        const std::string scope = test::child<QLabel>(*opened, "scopeLabel")->text().toStdString();
        opened->reject();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return scope;
    }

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
    EXPECT_EQ(scopeOfDialog("silenceAction", "silenceDialog"), "group South region");
    EXPECT_EQ(scopeOfDialog("acknowledgeAction", "acknowledgeDialog"), "127.0.0.3") << "only the DOWN site";

    rightClick(tree(), header("Backbone"));
    EXPECT_TRUE(action("silenceAction")->isEnabled());
    EXPECT_FALSE(action("acknowledgeAction")->isEnabled()) << "every site of it is Up";
    EXPECT_EQ(scopeOfDialog("silenceAction", "silenceDialog"), "group Backbone");

    // The sites of no group are silenced by address, header or not.
    rightClick(tree(), header("No group"));
    EXPECT_EQ(scopeOfDialog("silenceAction", "silenceDialog"), "9.1.1.1");
}

TEST_F(SiteHoldsMenuTest, SelectedRowsAreSilencedTogetherAndARightClickElsewhereChoosesThatRow) {
    // Grouped: a site of each group and the header of a third, together.
    QItemSelectionModel* chosen = tree()->selectionModel();
    chosen->select(siteRow(header("Backbone"), "Core B"), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    chosen->select(siteRow(header("South region"), "South one"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    chosen->select(header("No group"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    rightClick(tree(), siteRow(header("Backbone"), "Core B"));
    EXPECT_EQ(scopeOfDialog("silenceAction", "silenceDialog"), "3 sites: 10.0.0.2, 9.1.1.1, 127.0.0.2");
    EXPECT_EQ(scopeOfDialog("acknowledgeAction", "acknowledgeDialog"), "9.1.1.1") << "the degraded one";

    // The flat grid: two rows selected, then a click on a row outside them.
    test::child<QCheckBox>(*form, "groupedView")->setChecked(false);
    ASSERT_TRUE(table()->isVisible());
    table()->selectionModel()->select(QItemSelection(table()->model()->index(0, 0), table()->model()->index(1, 3)),
                                      QItemSelectionModel::ClearAndSelect);
    rightClick(table(), table()->model()->index(1, 2));
    EXPECT_EQ(scopeOfDialog("silenceAction", "silenceDialog"), "2 sites: 10.0.0.1, 10.0.0.2");
    EXPECT_FALSE(action("acknowledgeAction")->isEnabled());
    int southTwo = -1;
    for (int r = 0; r < table()->model()->rowCount(); ++r)
        if (table()->model()->index(r, 1).data().toString() == "South two") southTwo = r;
    ASSERT_GE(southTwo, 0);
    rightClick(table(), table()->model()->index(southTwo, 0));
    EXPECT_TRUE(action("acknowledgeAction")->isEnabled());
    EXPECT_EQ(scopeOfDialog("silenceAction", "silenceDialog"), "127.0.0.3");
}

}  // namespace
}  // namespace quorlan
