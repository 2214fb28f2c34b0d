/*
 * Loads a six-site list into a real main window and checks which table rows remain as text is
 * typed into the site filter. The fixture writes the site list, settings and rules to a temporary
 * folder before it builds the window, which reads them from there. Tests change statuses in the
 * grid and read the outcome through the table's proxy model, so they see the rows a user would
 * see.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <set>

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

// Six sites, two groups from the rules file beside trov.ini, one site in none.
class SiteFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Addresses and locations are chosen so that a filter text can match through one field at
        // a time; "Lone depot" fits neither rule below.
        dir.write("sites.dat",
                  "10.0.0.1\tCore A\n10.0.0.2\tCore B\n127.0.0.2\tSouth one\n127.0.0.3\tSouth two\n"
                  "127.0.0.4\tSouth three\n9.1.1.1\tLone depot\n");
        // The DatFile entry names the list just written, which is how the window comes to load it
        // without a command.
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
    // The table shows a proxy that filters and sorts; the grid's own model lies beneath it as the
    // source.
    SiteGridModel* gridModel() {
        return qobject_cast<SiteGridModel*>(qobject_cast<QSortFilterProxyModel*>(table()->model())->sourceModel());
    }
    // The view's rows by location, in the list's order (sorted by location at the load).
    std::string shown() {
        // Column 1 holds the location. Rows are read from the proxy, so hidden ones are left out.
        QStringList out;
        for (int r = 0; r < table()->model()->rowCount(); ++r) out << table()->model()->index(r, 1).data().toString();
        return out.join(", ").toStdString();
    }
    // Writes straight to the grid, with no echo needed. Site rows start at 1, and a location that
    // matches no row changes nothing.
    void setStatus(const std::string& location, const std::string& status) {
        for (int row = 1; row < form->grid().rowCount(); ++row)
            if (form->grid().cell(SiteGrid::Location, row) == location) form->grid().setCell(SiteGrid::Status, row, status);
    }

    test::TempDir dir;
    test::SimEventLoop loop;
    test::ScriptedEchoService echo{loop};
    test::FakeNameResolver names{loop};  // no DNS query leaves the test
    test::FakeNetworkServices net;
    test::FixedWallClock clock{test::localTime(2026, 12, 20, 14, 3, 7)};
    // Declared last, so the window is destroyed before the loop, services and clock it was given.
    std::unique_ptr<MainWindow> form;
};

TEST_F(SiteFilterTest, KeepsTheRowsWhoseAddressLocationGroupTagOrStatusHoldsTheText) {
    // "South three" comes before "South two" because the order is alphabetical.
    ASSERT_EQ(shown(), "Core A, Core B, Lone depot, South one, South three, South two");
    setStatus("Core A", "Up");
    setStatus("South two", "DOWN");
    setStatus("Lone depot", "Up");
    gridModel()->setDegradedReason([](const std::string& address, const std::string&) {
        return address == "9.1.1.1" ? std::string("loss 20 %") : std::string();
    });
    // Taken before any filter is set, to compare with the label after each one.
    const QString counts = test::child<QLabel>(*form, "siteCounts")->text();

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
        // Read before any events are processed: the filter must take effect within setText itself.
        EXPECT_EQ(shown(), c.rows);
        // Gives a queued update of the counts label the chance to run, so a wrong change would
        // show.
        QApplication::processEvents();
        EXPECT_EQ(test::child<QLabel>(*form, "siteCounts")->text(), counts) << "the counts are the whole list's";
    }

    // A row that stops matching leaves as its status changes.
    filter()->setText("down");
    setStatus("South two", "Up");
    // Status changes reach the view with the model's frames, not at once, so several frame lengths
    // are allowed to pass.
    QTest::qWait(4 * SiteGridModel::FrameMs);
    EXPECT_EQ(shown(), "");
}

TEST_F(SiteFilterTest, CtrlFFindsTheFilterFromAnyPageAndEscClearsIt) {
    auto* pages = test::child<QTabWidget>(*form, "pages");
    // Starts on a page other than the monitor page, so the shortcut has to switch pages as well as
    // set the focus.
    pages->setCurrentIndex(2);
    QApplication::setActiveWindow(form.get());
    // Sent to the window, not to the filter, since the shortcut must work wherever the focus is.
    QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(pages->currentWidget()->objectName(), "monitorPage");
    ASSERT_TRUE(filter()->hasFocus());
    QTest::keyClicks(filter(), "Core");
    EXPECT_EQ(shown(), "Core A, Core B");
    QTest::keyClick(filter(), Qt::Key_Escape);
    EXPECT_TRUE(filter()->text().isEmpty());
    // Clearing the text must also bring all six rows back, in their earlier order.
    EXPECT_EQ(shown(), "Core A, Core B, Lone depot, South one, South three, South two");
}

}  // namespace
}  // namespace quorlan
