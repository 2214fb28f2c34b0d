/*
 * Drives real QFileDialog windows, alone and behind the site list and log commands, and checks the
 * path that comes out. Executing a dialog blocks, so a test first queues a zero timer that fills
 * in and accepts the dialog once its modal loop runs. The resulting name lands in the shared
 * FileDialogState, and the commands act on it: they load the list into the grid or start the
 * editor.
 */
#include "ui/qt/QtFileDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include "commands/LogCommands.h"
#include "commands/SiteListCommands.h"
#include "platform/ProfileFile.h"
#include "tests/monitor/MonitorRig.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

TEST(QtFileDialogs, ShowsTheStatesSettings) {
    test::TempDir dir;
    // The filter index counts from 1: 2 selects the second entry, "All Files (*)", as checked
    // below.
    const FileDialogState state{"Edit a DAT file", "dat", datFileFilters(), 2, dir.file("sites.dat")};
    QFileDialog dialog;
    configureFileDialog(dialog, state);

    EXPECT_EQ(dialog.windowTitle(), "Edit a DAT file");
    EXPECT_EQ(dialog.defaultSuffix(), "") << "Open adds the extension itself, and only to a new name";
    EXPECT_EQ(dialog.nameFilters(), (QStringList{"*.dat (*.dat)", "All Files (*)"}));
    EXPECT_EQ(dialog.selectedNameFilter(), "All Files (*)");
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    // Both sides go through QDir so that a trailing slash on the temporary folder makes no
    // difference.
    EXPECT_EQ(QDir(dialog.directory()).absolutePath(), QDir(QString::fromStdString(dir.folder())).absolutePath());
    EXPECT_EQ(nameFilters({"", "", logFileFilters(), 1, ""}), (QStringList{"*.log (*.log)", "All Files (*)"}));
}

// Answers the next modal file dialog with `name`, typed into the given folder.
void answerNextDialog(const QString& name, QString* seenTitle) {
    // Must be called before the dialog is executed; the timer can fire only when an event loop
    // turns, which here is the dialog's own. Everything is captured by value, as this function has
    // returned by then, so seenTitle must point to something that outlives the dialog.
    QTimer::singleShot(0, [=] {
        // ASSERT_NE leaves just this lambda, so without a dialog the rest of the answer is skipped
        // while the test goes on.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        *seenTitle = dialog->windowTitle();
        EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        dialog->selectFile(name);
        // accept is a protected slot of QFileDialog, so it is invoked by name; the direct
        // connection runs it before this call returns.
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
}

TEST(QtFileDialogs, SaveReturnsTheFullPathWithTheDefaultExtension) {
    test::TempDir dir;
    QWidget parent;
    QtFileDialog save(QtFileDialog::Kind::Save, &parent);
    FileDialogState state{"Log Save", "log", logFileFilters(), 1, dir.file("first.log")};
    QString title;
    answerNextDialog("today", &title);

    ASSERT_TRUE(save.execute(state));

    EXPECT_EQ(title, "Log Save");
    // The folder comes from first.log in the state and the name from the typed "today", which
    // gains the suffix "log" to become today.log.
    EXPECT_EQ(state.fileName, dir.file("today.log"));
    EXPECT_EQ(state.filterIndex, 1);
}

TEST(QtFileDialogs, OpenTakesANameThatDoesNotExist) {
    test::TempDir dir;
    QWidget parent;
    QtFileDialog open(QtFileDialog::Kind::Open, &parent);
    FileDialogState state{"Monitor Sites in DAT file", "dat", datFileFilters(), 1, dir.file("x.dat")};
    QString title;
    answerNextDialog("not yet.dat", &title);

    ASSERT_TRUE(open.execute(state));
    EXPECT_EQ(state.fileName, dir.file("not yet.dat"));
}

// Answers the next modal file dialog as a user would who picks "All Files" and types `path`.
void typeUnderAllFiles(const QString& path) {
    QTimer::singleShot(0, [=] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // This filter adds no extension of its own, so the ".dat" expected for a new name has to
        // come from the default extension.
        dialog->selectNameFilter("All Files (*)");
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
}

// The default extension goes on a new name only: a file that exists is taken as it is
// named, with an extension or without one.
TEST(QtFileDialogs, TheOpenDialogKeepsAnExistingFilesNameAndExtendsOnlyANewOne) {
    enum class Command { Monitor, Edit, LogOpen };
    const struct {
        const char* name;
        Command command;
        const char* existing;  // written before the dialog opens, or null
        const char* typed;
        const char* used;
    } cases[] = {
        {"MonitorAnExistingFileWithoutExtension", Command::Monitor, "sites", "sites", "sites"},
        {"EditANewName", Command::Edit, nullptr, "new", "new.dat"},
        {"MonitorAnExistingDatFile", Command::Monitor, "sites.dat", "sites.dat", "sites.dat"},
        {"OpenAnExistingLogWithoutExtension", Command::LogOpen, "events", "events", "events"},
    };
    // Each case gets its own folder and rig, so a file or setting from one cannot affect the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::MonitorRig rig;
        // Puts trov.ini into the temporary folder, where the remembered path is read back below.
        rig.state.programFolder = dir.folder();
        QWidget parent;
        QtFileDialog openDialog(QtFileDialog::Kind::Open, &parent);
        // Both command objects share this state and the one open dialog, so one typed answer
        // serves whichever command the case runs.
        FileDialogState openState = LogCommands::initialOpenDialogState();
        test::FakeEditorLauncher editor;
        InlineBlockingJobs jobs(rig.loop);
        SiteListCommands lists({rig.state, rig.grid, rig.panels, rig.log, rig.cycle, openDialog, openState, editor,
                                rig.window, jobs});
        test::FakeFileDialog saveDialog;
        FileDialogState saveState = LogCommands::initialLogSaveDialogState();
        test::FakeQuestions questions;
        LogCommands logs({rig.log, saveDialog, saveState, openDialog, openState, editor, questions, rig.window, jobs});
        // One line of address, tab and location, which gives the Monitor cases a row to find in
        // the grid.
        if (c.existing) dir.write(c.existing, "10.0.0.1\tLeeds\n");

        typeUnderAllFiles(QString::fromStdString(dir.file(c.typed)));
        if (c.command == Command::Monitor) lists.monitorList();
        if (c.command == Command::Edit) lists.editList();
        if (c.command == Command::LogOpen) logs.open();
        // Lets work queued on the rig's loop finish before the results are checked.
        rig.loop.runReady();

        const std::string used = dir.file(c.used);
        const std::string remembered =
            ProfileText(readProfileFile(dir.file("trov.ini")).text).readString("DatFile", "DatFile");
        if (c.command == Command::Monitor) {
            EXPECT_EQ(rig.state.dataFilePath, used);
            EXPECT_EQ(rig.grid.cell(SiteGrid::Location, 1), "Leeds");
            EXPECT_EQ(remembered, used);
            EXPECT_TRUE(editor.starts.empty());
        } else {
            // Edit and LogOpen start the editor exactly once, with the final path, and do not
            // store it as the list to monitor.
            EXPECT_EQ(editor.starts, (std::vector<std::optional<std::string>>{used}));
            EXPECT_EQ(remembered, "");
        }
        EXPECT_TRUE(rig.window.messages.empty());
    }
}

}  // namespace
}  // namespace quorlan
