#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <QHeaderView>
#include <QCheckBox>

#include <set>

#include "app/MonitorSession.h"
#include "ui/MainWindow.h"
#include "state/SiteStatus.h"
#include "ui/SiteGridModel.h"
#include "ui/SiteGroupModel.h"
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

// Six sites, two groups from the rules file beside trov.ini, one site in none.
class SiteViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("sites.dat",
                  "10.0.0.1\tCore A\n10.0.0.2\tCore B\n127.0.0.2\tSouth one\n127.0.0.3\tSouth two\n"
                  "127.0.0.4\tSouth three\n9.1.1.1\tLone depot\n");
        dir.write("trov.ini", "[DatFile]\nDatFile=" + dir.file("sites.dat") +
                                  "\n[Ping]\nPing1=1\nPing2=1\nPing3=100\nPing4=1\nSitesAtOnce=1\n");
        dir.write("quorlan-rules.yaml",
                  "groups:\n"
                  "  - name: South region\n    match: [{location: \"^South\"}]\n    tags: [branch]\n"
                  "  - name: Backbone\n    match: [10.0.0.0/24]\n    tags: [fibre]\n");
        form = std::make_unique<MainWindow>(
            MainWindow::Services{loop, echo, net, dir.folder(), kHelp, &clock, dir.file("history.sqlite"), {}, &names});
        form->show();
        QApplication::processEvents();
    }

    QTableView* table() { return test::child<QTableView>(*form, "siteTable"); }
    QLineEdit* filter() { return test::child<QLineEdit>(*form, "siteFilter"); }
    SiteGridModel* gridModel() {
        return qobject_cast<SiteGridModel*>(qobject_cast<QSortFilterProxyModel*>(table()->model())->sourceModel());
    }
    // The view's rows by location, in the list's order (sorted by location at the load).
    std::string shown() {
        QStringList out;
        for (int r = 0; r < table()->model()->rowCount(); ++r) out << table()->model()->index(r, 1).data().toString();
        return out.join(", ").toStdString();
    }
    QTreeView* tree() { return test::child<QTreeView>(*form, "siteGroupTree"); }
    // The grouped view: each header row, then its sites' locations in brackets when open.
    std::string grouped() {
        QStringList out;
        QAbstractItemModel* m = tree()->model();
        for (int g = 0; g < m->rowCount(); ++g) {
            const QModelIndex group = m->index(g, 0);
            QStringList rows;
            for (int r = 0; r < m->rowCount(group); ++r) rows << m->index(r, 1, group).data().toString();
            out << group.data().toString() + (tree()->isExpanded(group) ? " [" + rows.join(", ") + "]" : " (folded)");
        }
        return out.join("; ").toStdString();
    }
    void clickTreeTitle(int column) {
        QHeaderView* header = tree()->header();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    // The views follow the records at the model's frame, which a loaded machine may give late.
    template <class Shows>
    static bool atAFrame(Shows shows) { return QTest::qWaitFor(shows, 5000); }
    void setStatus(const std::string& location, const std::string& status) {
        for (int row = 1; row < form->grid().rowCount(); ++row)
            if (form->grid().cell(SiteGrid::Location, row) == location) form->grid().setStatus(row, statusFromText(status));
    }
    void setDegraded(const std::string& location) {
        for (int row = 1; row < form->grid().rowCount(); ++row)
            if (form->grid().cell(SiteGrid::Location, row) == location) form->grid().setDegraded(row, true);
    }

    test::TempDir dir;
    test::SimEventLoop loop;
    test::ScriptedEchoService echo{loop};
    test::FakeNameResolver names{loop};  // no DNS query leaves the test
    test::FakeNetworkServices net;
    test::FixedWallClock clock{test::localTime(2026, 12, 20, 14, 3, 7)};
    std::unique_ptr<MainWindow> form;
};

TEST_F(SiteViewsTest, KeepsTheRowsWhoseAddressLocationGroupTagOrStatusHoldsTheText) {
    ASSERT_EQ(shown(), "Core A, Core B, Lone depot, South one, South three, South two");
    setStatus("Core A", "Up");
    setStatus("South two", "DOWN");
    setStatus("Lone depot", "Up");
    setDegraded("Lone depot");
    // The counts follow the records at the model's frame: a loaded machine may take a while.
    const QString counts = QStringLiteral("2 Up, 1 DOWN, 1 degraded");
    ASSERT_TRUE(QTest::qWaitFor([&] { return test::child<QLabel>(*form, "siteCounts")->text() == counts; }, 5000))
        << test::child<QLabel>(*form, "siteCounts")->text().toStdString();

    const struct {
        const char* text;
        const char* rows;
    } cases[] = {
        {"127.0.0", "South one, South three, South two"},  // address
        {"DEPOT", "Lone depot"},  // location, any case
        {"backbone", "Core A, Core B"},  // group
        {"fibre", "Core A, Core B"},  // tag
        {"south region", "South one, South three, South two"},
        {"down", "South two"},  // status
        {"degraded", "Lone depot"},  // an Up row that is degraded
        {"  up ", "Core A, Lone depot"},  // blanks around do not count
        {"no such site", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        filter()->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(shown(), c.rows);
        QApplication::processEvents();
        EXPECT_EQ(test::child<QLabel>(*form, "siteCounts")->text(), counts) << "the counts are the whole list's";
    }

    // A row that stops matching leaves as its status changes.
    filter()->setText("down");
    setStatus("South two", "Up");
    EXPECT_TRUE(atAFrame([&] { return shown().empty(); })) << shown();
}

TEST_F(SiteViewsTest, CtrlFFindsTheFilterFromAnyPageAndEscClearsIt) {
    auto* pages = test::child<QTabWidget>(*form, "pages");
    pages->setCurrentIndex(2);
    QApplication::setActiveWindow(form.get());
    QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(pages->currentWidget()->objectName(), "monitorPage");
    ASSERT_TRUE(filter()->hasFocus());
    QTest::keyClicks(filter(), "Core");
    EXPECT_EQ(shown(), "Core A, Core B");
    QTest::keyClick(filter(), Qt::Key_Escape);
    EXPECT_TRUE(filter()->text().isEmpty());
    EXPECT_EQ(shown(), "Core A, Core B, Lone depot, South one, South three, South two");
}

TEST_F(SiteViewsTest, GroupedAHeaderRowPerGroupCountsItsSitesAndFoldsDownGroupsComeFirstByStatus) {
    ASSERT_TRUE(tree()->isVisible()) << "grouped when the rules have groups";
    EXPECT_FALSE(table()->isVisible());
    setStatus("South two", "DOWN");
    setStatus("South one", "Up");
    setStatus("Lone depot", "Up");
    setDegraded("Lone depot");
    const std::string first = "South region: 1 DOWN of 3 [South one, South three, South two]; Backbone: 0 DOWN of 2 [Core A, Core B]; "
                              "No group: 0 DOWN of 1, 1 degraded [Lone depot]";
    EXPECT_TRUE(atAFrame([&] { return grouped() == first; })) << grouped();
    // A site row has the grid's own cells, tooltips and colours.
    const QModelIndex southTwo = tree()->model()->index(2, SiteGrid::Status, tree()->model()->index(0, 0));
    EXPECT_EQ(southTwo.data().toString(), "DOWN");
    EXPECT_EQ(southTwo.data(Qt::BackgroundRole), gridModel()->index(5, SiteGrid::Status).data(Qt::BackgroundRole));
    EXPECT_TRUE(tree()->isFirstColumnSpanned(0, {}));

    // Folded stays folded; by Status the groups with DOWN sites lead, most first.
    tree()->collapse(tree()->model()->index(0, 0));
    setStatus("Core A", "DOWN");
    setStatus("Core B", "DOWN");
    ASSERT_TRUE(atAFrame([&] { return grouped().find("Backbone: 2 DOWN") != std::string::npos; })) << grouped();
    clickTreeTitle(SiteGrid::Status);
    EXPECT_EQ(grouped(), "Backbone: 2 DOWN of 2 [Core A, Core B]; South region: 1 DOWN of 3 (folded); "
                         "No group: 0 DOWN of 1, 1 degraded [Lone depot]");
    EXPECT_EQ(table()->horizontalHeader()->sortIndicatorSection(), SiteGrid::Status) << "one sort for both views";
    tree()->expand(tree()->model()->index(1, 0));
    EXPECT_EQ(grouped(), "Backbone: 2 DOWN of 2 [Core A, Core B]; South region: 1 DOWN of 3 [South two, South one, South three]; "
                         "No group: 0 DOWN of 1, 1 degraded [Lone depot]");
    // A site that comes back moves its group down when the order depends on it.
    setStatus("Core A", "Up");
    setStatus("Core B", "Up");
    EXPECT_TRUE(atAFrame([&] { return grouped().substr(0, 20) == "South region: 1 DOWN"; })) << grouped();

    // The filter leaves the groups with rows; the counts stay the whole group's.
    filter()->setText("south t");
    EXPECT_EQ(grouped(), "South region: 1 DOWN of 3 [South two, South three]");
}

// Unticked, the page shows the seed's grid: every cell as the grid holds it, the titles as
// the header, the same rows in the list's order as without rules.
TEST_F(SiteViewsTest, TheFlatViewIsTheGridCellForCell) {
    setStatus("South two", "DOWN");
    ASSERT_TRUE(atAFrame([&] { return grouped().find("1 DOWN of 3") != std::string::npos; })) << grouped();
    test::child<QCheckBox>(*form, "groupedView")->setChecked(false);
    EXPECT_TRUE(table()->isVisible());
    EXPECT_FALSE(tree()->isVisible());
    QAbstractItemModel* m = table()->model();
    ASSERT_EQ(m->rowCount(), form->grid().rowCount() - 1);
    for (int c = 0; c < SiteGrid::ColumnCount; ++c) {
        EXPECT_EQ(m->headerData(c, Qt::Horizontal).toString().toStdString(), form->grid().cell(c, 0));
        for (int r = 0; r < m->rowCount(); ++r)
            EXPECT_EQ(m->index(r, c).data().toString().toStdString(), form->grid().cell(c, r + 1)) << r << "," << c;
    }
    // Without groups there is nothing to group: the toggle rests and the grid shows.
    dir.write("quorlan-rules.yaml", "defaults: {down_after: 2}\n");
    test::child<QCheckBox>(*form, "groupedView")->setChecked(true);
    form->session().reloadRules();
    EXPECT_FALSE(test::child<QCheckBox>(*form, "groupedView")->isEnabled());
    EXPECT_TRUE(table()->isVisible());
}

}  // namespace
}  // namespace quorlan
