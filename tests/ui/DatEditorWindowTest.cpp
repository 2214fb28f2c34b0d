/*
 * Drives the DAT editor window through its real widgets, first alone on files in a temporary
 * folder, then opened from the main window's actions. A test writes a file, opens the editor on
 * it, lets the background jobs finish, types or clicks, saves, and compares the bytes on disk.
 * Loading and saving run as jobs, so their effect can be checked only after test::finishJobs().
 * Closing takes a further turn of the event loop, which is why the tests wait for the window
 * pointer to turn null.
 */
#include "ui/DatEditorWindow.h"
#include "app/RulesCommands.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QTest>

#include "ui/qt/QtBlockingJobs.h"
#include "ui/qt/QtEventLoop.h"
#include "tests/support/FakeNameResolver.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/QtChild.h"
#include "tests/support/QtFileDialogAnswer.h"
#include "tests/support/QtJobs.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/TempDir.h"
#include "tests/ui/ModalWatcher.h"
#include "ui/MainWindow.h"

namespace quorlan {
namespace {

// Looks the button up through the window's button box, so it needs no object name.
// QDialogButtonBox::button() gives null for a button the box lacks, and callers use the result
// unchecked.
QPushButton* buttonOf(DatEditorWindow& w, QDialogButtonBox::StandardButton which) {
    return w.findChild<QDialogButtonBox*>()->button(which);
}

struct EditorOnFile : ::testing::Test {
    test::TempDir dir;
    QtBlockingJobs jobs;
    // Turns null by itself when the window is deleted, which lets a test wait for the closing and
    // lets the destructor delete without knowing whether it has happened.
    QPointer<DatEditorWindow> window;

    // Covers tests that leave the window open; deleting null does nothing. The body runs before
    // the members are destroyed, so jobs, which the window was given, still exists here.
    ~EditorOnFile() override { delete window.data(); }

    // An empty name opens the editor with an empty path, as for a new list; any other name is
    // taken inside dir and need not exist. The pointer is overwritten, not deleted, so an earlier
    // window must close itself or be deleted by the test.
    void open(const std::string& name) {
        window = new DatEditorWindow(name.empty() ? "" : dir.file(name), QString(), jobs, nullptr);
        window->show();
        // A failed ASSERT here returns from open() alone; the test body goes on.
        ASSERT_TRUE(test::finishJobs(jobs));
    }
    void save() {
        buttonOf(*window, QDialogButtonBox::Save)->click();
        ASSERT_TRUE(test::finishJobs(jobs));
    }
    std::string report() const { return window->report()->text().toStdString(); }
};

TEST_F(EditorOnFile, AnUnchangedTextSavesAsTheBytesItCameFrom) {
    // The cases vary the line ends, the last line end and the encoding. A lone \xfc or \xa0 is not
    // valid UTF-8, so the Latin-1 bytes cannot pass as such. QTextDocument::toPlainText() turns a
    // no-break space into a plain one, so a save built on it would change those two files.
    const std::vector<std::pair<const char*, std::string>> files = {
        {"LF", "10.0.0.1\tLeeds\n; comment\n10.0.0.2\tYork\n"},
        {"CR LF", "10.0.0.1\tLeeds\r\n10.0.0.2\tYork\r\n"},
        {"no last line end", "10.0.0.1\tLeeds"},
        {"UTF-8 with a no-break space", "10.0.0.1\tM\xc3\xbcnchen\xc2\xa0Nord\n"},
        {"Latin-1", "10.0.0.1\tM\xfcnchen\xa0Nord\n"},
        {"empty", ""},
    };
    // All cases share one file name and one pointer, so each window has to be gone before the next
    // round opens another.
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        dir.write("sites.dat", bytes);
        open("sites.dat");
        save();
        EXPECT_EQ(dir.read("sites.dat"), bytes);
        // The window deletes itself on a later turn of the loop.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); })) << "a save that worked closes the window";
    }
}

TEST_F(EditorOnFile, TabTypesATabAndSaveWritesWhatWasTyped) {
    dir.write("sites.dat", "10.0.0.1\tLeeds\r\n");
    open("sites.dat");
    EXPECT_EQ(report(), "1 line, 1 site");
    QPlainTextEdit* text = window->text();
    // The text ends in a line end, so the cursor lands on an empty second line and the typing
    // starts a new entry.
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, "10.0.0.2");
    QTest::keyClick(text, Qt::Key_Tab);
    QTest::keyClicks(text, "York");
    EXPECT_TRUE(text->hasFocus()) << "Tab stayed in the text";
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, "10.0.0.3 Hull");
    save();
    // Return was typed as a plain key, yet it is stored as CR LF like the line already in the
    // file. The last line gets no line end because none was typed, and its missing tab does not
    // keep it from being written.
    EXPECT_EQ(dir.read("sites.dat"), "10.0.0.1\tLeeds\r\n10.0.0.2\tYork\r\n10.0.0.3 Hull");
}

TEST_F(EditorOnFile, TheReportFollowsTheText) {
    dir.write("sites.dat", "10.0.0.1\tLeeds\n");
    open("sites.dat");
    EXPECT_EQ(report(), "1 line, 1 site");
    window->text()->moveCursor(QTextCursor::End);
    window->text()->insertPlainText("gw1\tDepot\n10.0.0.2 York");
    QTRY_COMPARE(window->report()->text(), QStringLiteral("3 lines, 2 sites; skipped: line 3 (no tab)"));
    window->text()->clear();
    QTRY_COMPARE(window->report()->text(), QStringLiteral("0 lines, 0 sites"));
}

TEST_F(EditorOnFile, CancelWritesNothing) {
    dir.write("sites.dat", "10.0.0.1\tLeeds\n");
    open("sites.dat");
    window->text()->insertPlainText("10.0.0.9\tNowhere\n");
    buttonOf(*window, QDialogButtonBox::Cancel)->click();
    ASSERT_TRUE(test::finishJobs(jobs));
    EXPECT_EQ(dir.read("sites.dat"), "10.0.0.1\tLeeds\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }));
    // The folder's whole listing is compared, so a temporary or backup file left behind would fail
    // too.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"sites.dat"}));
}

TEST_F(EditorOnFile, ANewListAsksForItsNameAndAMissingOneIsWrittenWhereChosen) {
    open("");
    window->text()->insertPlainText("10.0.0.1\tLeeds\n");
    // The answer has to be in place before save() opens the dialog. The title is filled in when
    // the dialog appears, so it is read afterwards. The chosen name has no extension, and the file
    // is expected as branches.dat.
    const auto title = test::chooseInNextFileDialog(dir.file("branches"));
    save();
    EXPECT_EQ(*title, "Save the DAT file");
    EXPECT_EQ(dir.read("branches.dat"), "10.0.0.1\tLeeds\n");

    // A path that does not exist yet is no read failure: Save stays enabled and writes to that
    // path, with no dialog answer prepared this time.
    open("not yet.dat");
    EXPECT_TRUE(buttonOf(*window, QDialogButtonBox::Save)->isEnabled());
    window->text()->insertPlainText("10.0.0.2\tYork\n");
    save();
    EXPECT_EQ(dir.read("not yet.dat"), "10.0.0.2\tYork\n");
}

TEST_F(EditorOnFile, AFileThatCannotBeReadCannotBeSavedOverAndAFailedSaveKeepsTheText) {
    // A folder under the file's name exists but cannot be read as a file, which gives a read
    // failure without touching permissions.
    std::filesystem::create_directory(dir.file("folder.dat"));
    open("folder.dat");
    EXPECT_FALSE(buttonOf(*window, QDialogButtonBox::Save)->isEnabled());
    EXPECT_NE(window->findChild<QLabel*>("datEditorNote")->text().indexOf("folder.dat"), -1);
    // This window was never saved or cancelled, so it would stay behind when open() overwrites the
    // pointer.
    delete window.data();

    dir.write("sites.dat", "10.0.0.1\tLeeds\n");
    open("sites.dat");
    std::filesystem::remove(dir.file("sites.dat"));
    std::filesystem::remove_all(dir.folder());  // nowhere to write to
    QTest::keyClicks(window->text(), "x");
    QString said;
    // Must exist before save(), since the message box is modal and appears as a result of it. It
    // keeps the box's text for the check after the box is gone.
    test::ModalWatcher boxes([&said](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) said = box->text();
    });
    save();
    QTRY_COMPARE(boxes.seen(), 1);
    EXPECT_TRUE(said.startsWith("The DAT file was not saved: " + QString::fromStdString(dir.file("sites.dat")) + ": "))
        << said.toStdString();
    ASSERT_FALSE(window.isNull()) << "the window stays with the text";
    EXPECT_EQ(window->text()->toPlainText(), "x10.0.0.1\tLeeds\n");
    // Puts the fixture's folder back before dir is torn down.
    std::filesystem::create_directory(dir.folder());
}

// No editor on the desktop: the program's own opens, and a save of the file in use is
// followed into the grid.
struct WindowWithoutEditor : ::testing::Test {
    test::TempDir dir;
    test::TempDir emptyPath;
    // Member initialisers run before the constructor's body, so this holds the real PATH before it
    // is replaced.
    QByteArray oldPath = qgetenv("PATH");
    QtEventLoop loop;
    test::ScriptedEchoService echo{loop};
    test::FakeNameResolver names{loop};  // no DNS query leaves the test
    test::FakeNetworkServices net;
    std::unique_ptr<MainWindow> form;

    WindowWithoutEditor() {
        // An empty folder as PATH means no external editor can be found. The environment belongs
        // to the whole process, so the destructor has to restore it for later tests.
        qputenv("PATH", emptyPath.folder().c_str());
        dir.write("sites.dat", "10.0.0.1\tLeeds\n");
        dir.write("trov.ini", "[DatFile]\nDatFile=" + dir.file("sites.dat") + "\n");
        form = std::make_unique<MainWindow>(
            MainWindow::Services{loop, echo, net, dir.folder(), QString(), nullptr, dir.file("history.sqlite"), {}, &names});
    }
    ~WindowWithoutEditor() override {
        // The window goes first, while the loop, the services and the replaced PATH it worked with
        // are still there.
        form.reset();
        qputenv("PATH", oldPath);
    }
    // Null while no editor is open, so the tests use it to see both the opening and the closing.
    DatEditorWindow* editor() const { return form->findChild<DatEditorWindow*>("datEditor"); }
};

TEST_F(WindowWithoutEditor, NewAndEditOpenTheProgramsOwnAndASaveIsFollowedIntoTheGrid) {
    test::child<QAction>(*form, "newListAction")->trigger();
    ASSERT_NE(editor(), nullptr);
    EXPECT_TRUE(editor()->isVisible());
    EXPECT_TRUE(editor()->text()->toPlainText().isEmpty());
    EXPECT_NE(editor()->findChild<QLabel*>("datEditorNote")->text().indexOf("No text editor was found"), -1);
    buttonOf(*editor(), QDialogButtonBox::Cancel)->click();
    QTRY_VERIFY(editor() == nullptr);

    // The edit action asks which file to open, so the answer is prepared before the trigger.
    test::chooseInNextFileDialog(dir.file("sites.dat"));
    test::child<QAction>(*form, "editListAction")->trigger();
    ASSERT_NE(editor(), nullptr);
    ASSERT_TRUE(test::finishJobs(form->jobs()));
    EXPECT_EQ(editor()->text()->toPlainText(), "10.0.0.1\tLeeds\n");
    editor()->text()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor()->text(), "10.0.0.2");
    QTest::keyClick(editor()->text(), Qt::Key_Tab);
    QTest::keyClicks(editor()->text(), "York");
    QTest::keyClick(editor()->text(), Qt::Key_Return);
    buttonOf(*editor(), QDialogButtonBox::Save)->click();
    ASSERT_TRUE(test::finishJobs(form->jobs()));
    EXPECT_EQ(dir.read("sites.dat"), "10.0.0.1\tLeeds\n10.0.0.2\tYork\n");

    // The watcher sees the save; a second later the list is read again.
    QTRY_COMPARE_WITH_TIMEOUT(form->grid().rowCount(), 3, 10000);
    // Sites start at row 1 of the grid, so two sites make three rows and York, the second by
    // location, is in row 2.
    EXPECT_EQ(form->grid().cell(SiteGrid::Location, 2), "York");
}

// Data > Edit Rules...: a missing rules file starts as the commented example, and the
// program's own editor shows the check's messages beside the text as it is typed.
TEST_F(WindowWithoutEditor, EditRulesStartsFromTheExampleAndShowsTheChecksMessages) {
    test::child<QAction>(*form, "editRulesAction")->trigger();
    ASSERT_TRUE(test::finishJobs(form->jobs()));
    EXPECT_EQ(dir.read("quorlan-rules.yaml"), exampleRulesText());
    ASSERT_NE(editor(), nullptr);
    // The first wait gets the example written and the editor opened; this one lets the editor
    // finish its own load before its text is read.
    ASSERT_TRUE(test::finishJobs(form->jobs()));
    EXPECT_EQ(editor()->path(), dir.file("quorlan-rules.yaml"));
    EXPECT_EQ(editor()->text()->toPlainText().toStdString(), exampleRulesText());
    QLabel* report = editor()->findChild<QLabel*>("datEditorReport");
    EXPECT_EQ(report->text(), "No problems: 0 groups, holding 0 of the 1 listed sites.\n");

    editor()->text()->setPlainText("defaults:\n  down_afer: 2\n");
    QTRY_VERIFY(report->text().startsWith(QString::fromStdString(dir.file("quorlan-rules.yaml")) + ":2:3: "));
    EXPECT_NE(report->text().indexOf("down_afer"), -1) << report->text().toStdString();
    buttonOf(*editor(), QDialogButtonBox::Cancel)->click();
    QTRY_VERIFY(editor() == nullptr);
    EXPECT_EQ(dir.read("quorlan-rules.yaml"), exampleRulesText()) << "Cancel writes nothing";
}

}  // namespace
}  // namespace quorlan
