/*
 * Checks that a main window saves its size, place, page, column widths and view choices when it is
 * destroyed, and that the next window started on the same folders takes them up again. The fixture
 * points XDG_CONFIG_HOME at a temporary folder, so the remembered state passes from one window to
 * the next through Quorlan/Quorlan.ini there. The order of calls matters: the environment and the
 * input files are set before start(), and a window is reset before its successor starts, because
 * closing is what writes the file. Further tests cover a damaged file, a folder that cannot be
 * made and the height of a first start.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>

#include <filesystem>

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

const QString kHelp = QStringLiteral(QUORLAN_FIXTURES "/../../docs/help/index.html");

// Windows started one after another in one folder, with an XDG config folder of the
// test's own.
class WindowMemoryTest : public ::testing::Test {
protected:
    // The old value is read in the initialiser, before the body overwrites the variable; the
    // destructor puts it back for later tests in the same process.
    WindowMemoryTest() : oldConfig_(qgetenv("XDG_CONFIG_HOME")) {
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.folder()));
        dir.write("sites.dat", "10.0.0.1\tAlpha\n10.0.0.2\tBravo\n");
        dir.write("trov.ini", "[DatFile]\nDatFile=" + dir.file("sites.dat") + "\n");
    }
    ~WindowMemoryTest() override { qputenv("XDG_CONFIG_HOME", oldConfig_); }

    std::unique_ptr<MainWindow> start() {
        auto form = std::make_unique<MainWindow>(
            MainWindow::Services{loop, echo, net, dir.folder(), kHelp, &clock, dir.file("history.sqlite"), {}, &names});
        // Showing the window and turning the events once lets the layout settle, so the tests can
        // read sizes straight after start().
        form->show();
        QApplication::processEvents();
        return form;
    }

    test::TempDir config, dir;
    // Stands ahead of echo and names, which take it in their initialisers; members are built in
    // the order of declaration.
    test::SimEventLoop loop;
    test::ScriptedEchoService echo{loop};
    test::FakeNameResolver names{loop};  // no DNS query leaves the test
    test::FakeNetworkServices net;
    test::FixedWallClock clock{test::localTime(2026, 12, 20, 14, 3, 7)};

private:
    QByteArray oldConfig_;
};

TEST_F(WindowMemoryTest, TheNextStartHasTheSizePlacePageHistoryLayoutAndColumnsOfTheLastOne) {
    auto first = start();
    EXPECT_EQ(first->width(), 628) << "the first start is as ever";
    EXPECT_EQ(test::child<QTabWidget>(*first, "pages")->currentWidget()->objectName(), "monitorPage");

    first->resize(900, 420);
    first->move(40, 50);
    QApplication::processEvents();
    auto* header = test::child<QTableView>(*first, "siteTable")->horizontalHeader();
    // A width the proportional layout would not give: a share of 0.3 comes to 50 only in a box
    // about 168 pixels wide. Finding 50 again therefore points to the file.
    header->resizeSection(1, 50);
    test::child<QComboBox>(*first, "historySpan")->setCurrentText("7 d");
    test::child<QTabWidget>(*first, "pages")->setCurrentWidget(test::child<QWidget>(*first, "historyPage"));
    QApplication::processEvents();
    auto* splitter = test::child<QSplitter>(*first, "historySplitter");
    splitter->setSizes({60, 200});
    // Read back instead of assuming 60 and 200, since QSplitter shares out the space it really has
    // in that ratio.
    const QList<int> splitSizes = splitter->sizes();
    const QRect geometry = first->geometry();
    QList<int> columns;
    for (int c = 0; c < 4; ++c) columns << header->sectionSize(c);
    ASSERT_EQ(columns[1], 50);
    first.reset();  // closing writes the file; the window waits for the write
    ASSERT_TRUE(std::filesystem::exists(config.file("Quorlan/Quorlan.ini")));
    EXPECT_EQ(dir.read("trov.ini"), "[DatFile]\nDatFile=" + dir.file("sites.dat") + "\n") << "trov.ini is not touched";

    auto second = start();
    EXPECT_EQ(second->geometry(), geometry);
    EXPECT_EQ(test::child<QTabWidget>(*second, "pages")->currentWidget()->objectName(), "historyPage");
    EXPECT_EQ(test::child<QComboBox>(*second, "historySpan")->currentText(), "7 d");
    EXPECT_EQ(test::child<QSplitter>(*second, "historySplitter")->sizes(), splitSizes);
    // The grid takes its width when its page is shown.
    test::child<QTabWidget>(*second, "pages")->setCurrentWidget(test::child<QWidget>(*second, "monitorPage"));
    QApplication::processEvents();
    QList<int> columnsAfter;
    auto* headerAfter = test::child<QTableView>(*second, "siteTable")->horizontalHeader();
    for (int c = 0; c < 4; ++c) columnsAfter << headerAfter->sectionSize(c);
    EXPECT_EQ(columnsAfter, columns);

    // A new width sets the columns in proportion again, as any resize does.
    second->resize(1000, 420);
    QApplication::processEvents();
    // The share is cut to whole pixels, not rounded: a box 985 wide gives 295.5, so 295.
    EXPECT_EQ(headerAfter->sectionSize(1),
              static_cast<int>(test::child<QGroupBox>(*second, "siteGridBox")->width() * 0.3L));
}

TEST_F(WindowMemoryTest, ADamagedFileGivesTheFirstStartsWindow) {
    std::filesystem::create_directory(config.file("Quorlan"));
    // The explicit length is needed because the text begins with a NUL byte, at which a plain C
    // string would end and leave the file empty.
    config.write("Quorlan/Quorlan.ini", std::string("\x00\xff[Window]\nPage=x\nGeometry=@ByteArray(junk)\n"
                                                    "[Grid]\nColumnWidths=1,a,3,4\nWidth=600\n", 80));
    auto form = start();
    EXPECT_EQ(form->width(), 628);
    EXPECT_EQ(test::child<QTabWidget>(*form, "pages")->currentWidget()->objectName(), "monitorPage");
    const int box = test::child<QGroupBox>(*form, "siteGridBox")->width();
    EXPECT_EQ(test::child<QTableView>(*form, "siteTable")->columnWidth(0), static_cast<int>(box * 0.2L));

    // A page other than the default one, so that finding it at the next start proves the closing
    // window wrote a readable file.
    test::child<QTabWidget>(*form, "pages")->setCurrentWidget(test::child<QWidget>(*form, "logPage"));
    testing::internal::CaptureStderr();
    form.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    auto again = start();
    EXPECT_EQ(test::child<QTabWidget>(*again, "pages")->currentWidget()->objectName(), "logPage")
        << "the damaged file was replaced";
}

TEST_F(WindowMemoryTest, AConfigFolderThatCannotBeMadeIsSaidOnStandardError) {
    // A plain file in the folder's place makes creating a folder below it fail even for root, whom
    // permissions would not stop.
    config.write("blocked", "a file where the folder would go");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.file("blocked")));
    auto form = start();
    testing::internal::CaptureStderr();
    // The window must close while stderr is captured, as the failed save is reported then and not
    // at the start.
    form.reset();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("quorlan: The folder " + config.file("blocked") + "/Quorlan cannot be made."), std::string::npos)
        << errors;
}

// With no size remembered the window opens tall enough for the list's first 25 rows, as far
// as the screen allows; a short list keeps the design's height, and a remembered size wins.
TEST_F(WindowMemoryTest, AFirstStartOpensTallEnoughForUpTo25RowsWithinTheScreen) {
    const auto firstStart = [&](int sites) {
        std::string dat;
        for (int i = 1; i <= sites; ++i) dat += "10.0.1." + std::to_string(i) + "\tSite " + std::to_string(100 + i) + "\n";
        dir.write("sites.dat", dat);
        // Closing the previous window wrote this file, so it is removed to make the next start a
        // first one. Earlier windows must be gone by now, or their closing would write it again.
        // On the first call there is nothing to remove, which is no error.
        std::filesystem::remove(config.file("Quorlan/Quorlan.ini"));
        return start();
    };
    const auto rowsInSight = [](MainWindow& form) {
        // Counts whole rows of 24 pixels: a viewport of 311 holds 12, one of 312 holds 13.
        return test::child<QTableView>(form, "siteTable")->viewport()->height() / 24;
    };
    const int screenHeight = QApplication::primaryScreen()->availableGeometry().height();

    EXPECT_EQ(firstStart(2)->height(), 300) << "two rows fit the design's height";
    auto twelve = firstStart(12);
    EXPECT_EQ(rowsInSight(*twelve), 12) << "as tall as the rows need";
    EXPECT_LE(twelve->frameGeometry().height(), screenHeight);
    twelve.reset();

    auto many = firstStart(400);
    EXPECT_LE(many->frameGeometry().height(), screenHeight);
    // Either the limit of 25 rows is reached or the frame fills the screen's available height
    // first.
    EXPECT_TRUE(rowsInSight(*many) == 25 || many->frameGeometry().height() == screenHeight)
        << rowsInSight(*many) << " rows in a frame " << many->frameGeometry().height() << " of " << screenHeight;
    EXPECT_GT(rowsInSight(*many), 12);
    many->resize(700, 350);
    QApplication::processEvents();
    many.reset();
    // Calls start() and not firstStart(), which would delete the size just saved.
    EXPECT_EQ(start()->height(), 350) << "the remembered size wins";
}

TEST_F(WindowMemoryTest, TheGroupedOrFlatViewIsRememberedAndGroupedIsTheFirstStarts) {
    dir.write("quorlan-rules.yaml", "groups:\n  - name: All\n    match: [10.0.0.0/8]\n");
    auto first = start();
    auto* grouped = test::child<QCheckBox>(*first, "groupedView");
    EXPECT_TRUE(grouped->isChecked());
    // Grouped is the default, so only a remembered choice can leave the box unchecked at the next
    // start.
    grouped->setChecked(false);
    first.reset();
    EXPECT_FALSE(test::child<QCheckBox>(*start(), "groupedView")->isChecked());
}

}  // namespace
}  // namespace quorlan
