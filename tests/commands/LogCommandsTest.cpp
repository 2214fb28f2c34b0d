/*
 * Drives the log's save, clear and open commands against fakes that hold the answers a user would
 * give and record what was asked, shown or started. A test sets the answer of the dialog or
 * question first, runs the command, and then reads the fakes or the temporary folder. Failures
 * reach the fake window, which is looked at after the loop has run.
 */
#include "commands/LogCommands.h"

#include <gtest/gtest.h>

#include "tests/support/FakeDialogs.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using namespace quorlan::test;

struct LogCommandsFixture : ::testing::Test {
    FakeLogLines log;
    FakeFileDialog saveDialog;
    FakeFileDialog openDialog;
    FileDialogState logSaveDialogState = LogCommands::initialLogSaveDialogState();
    FileDialogState openDialogState;
    FakeEditorLauncher editor;
    FakeQuestions questions;
    FakeWindowShell window;
    SimEventLoop loop;
    InlineBlockingJobs jobs{loop};
    // Members are built in the order they are declared, so commands must come after the fakes and
    // states it is given.
    LogCommands commands{{log, saveDialog, logSaveDialogState, openDialog, openDialogState, editor, questions, window, jobs}};
    TempDir dir;
};

TEST_F(LogCommandsFixture, SaveWritesEveryLineFollowedByCrLf) {
    log.appendLine("DOWN\t10.0.0.1\tMon Jan 05, 2026 10:00:00\tLeeds");
    log.appendLine("Up\t10.0.0.1\tMon Jan 05, 2026 10:00:09\tLeeds");
    saveDialog.choose(dir.file("two.log"));

    commands.save();

    // The loop has not been run yet: the file is already complete when save() returns.
    EXPECT_EQ(dir.read("two.log"),
              "DOWN\t10.0.0.1\tMon Jan 05, 2026 10:00:00\tLeeds\r\n"
              "Up\t10.0.0.1\tMon Jan 05, 2026 10:00:09\tLeeds\r\n");
    EXPECT_TRUE(window.messages.empty());
    ASSERT_EQ(saveDialog.shown.size(), 1u);
    EXPECT_EQ(saveDialog.shown[0].title, "Log Save");
    EXPECT_EQ(saveDialog.shown[0].defaultExtension, "log");
    EXPECT_EQ(saveDialog.shown[0].filters.size(), 2u);
    EXPECT_EQ(saveDialog.shown[0].filters[0].pattern, "*.log");
    EXPECT_EQ(saveDialog.shown[0].fileName, "");
}

TEST_F(LogCommandsFixture, SaveAddsTheDefaultExtensionAndOffersTheLastNameNextTime) {
    log.appendLine("a");
    saveDialog.choose(dir.file("today"));
    commands.save();
    // A cancelled dialog still records the state it was shown with, which is how the remembered
    // name can be seen. It is today.log, the name after the extension was added, not the one
    // chosen.
    saveDialog.cancel();
    commands.save();

    EXPECT_EQ(dir.names(), std::set<std::string>{"today.log"});
    ASSERT_EQ(saveDialog.shown.size(), 2u);
    EXPECT_EQ(saveDialog.shown[1].fileName, dir.file("today.log"));
}

TEST_F(LogCommandsFixture, CancelledSaveWritesNothing) {
    log.appendLine("a");
    saveDialog.cancel();
    commands.save();
    EXPECT_TRUE(dir.names().empty());
    EXPECT_TRUE(window.messages.empty());
}

TEST_F(LogCommandsFixture, AFailedSaveIsShownAndLeavesTheLogAlone) {
    log.appendLine("kept");
    // plain is a file, so a path that goes through it as a folder cannot be created.
    dir.write("plain", "");
    saveDialog.choose(dir.file("plain") + "/x.log");

    commands.save();
    loop.runReady();

    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_NE(window.messages[0].first.find(dir.file("plain") + "/x.log"), std::string::npos);
    EXPECT_EQ(log.lines, std::vector<std::string>{"kept"});
}

TEST_F(LogCommandsFixture, ClearAsksAndEmptiesTheLogOnlyOnYes) {
    log.appendLine("a");
    questions.answerYes = false;
    commands.clear();
    EXPECT_EQ(log.lines.size(), 1u);

    questions.answerYes = true;
    commands.clear();
    EXPECT_TRUE(log.lines.empty());

    const std::pair<std::string, std::string> asked{"Are you sure ?", "Clear Log"};
    EXPECT_EQ(questions.asked, (std::vector{asked, asked}));
}

TEST_F(LogCommandsFixture, OpenSetsItsOwnTitleAndFilterButKeepsTheNameAndEntryLeftBefore) {
    // State left by another dialog: open() must replace the title, extension and filters, while
    // index 2 and the file name stay.
    openDialogState = {"Edit a DAT file", "dat", datFileFilters(), 2, "/home/u/sites.dat"};
    const std::string odd = "/home/u/my logs/it's \"x\"; $(rm -rf ~) `id`.log";
    openDialog.choose(odd, 2);

    commands.open();
    loop.runReady();

    ASSERT_EQ(openDialog.shown.size(), 1u);
    const FileDialogState& shown = openDialog.shown[0];
    EXPECT_EQ(shown.title, "Log Open");
    EXPECT_EQ(shown.defaultExtension, "log");
    EXPECT_EQ(shown.filters[0].display, "*.log");
    EXPECT_EQ(shown.filterIndex, 2);
    EXPECT_EQ(shown.fileName, "/home/u/sites.dat");
    // One start, with the whole path as a single string: quotes, spaces and $( ) arrive unchanged.
    EXPECT_EQ(editor.starts, (std::vector<std::optional<std::string>>{odd}));
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(LogCommandsFixture, OpenReportsAnEditorThatCannotBeStarted) {
    editor.failure = "No text editor could be started.";
    openDialog.choose("/tmp/a.log");
    commands.open();
    loop.runReady();
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].first, "No text editor could be started.");

    openDialog.cancel();
    commands.open();
    loop.runReady();
    // The one start is the failed attempt, which the fake counts too; cancelling added none.
    EXPECT_EQ(editor.starts.size(), 1u);
}

}  // namespace
}  // namespace quorlan
