/*
 * Runs the Monitor, Edit and New commands for site lists against a simulated clock and a fake
 * dialog, editor and watcher, then checks the grid, log, timers, message boxes and the trov.ini on
 * disk. A test sets the dialog's answer before it calls the command, because the command asks for
 * the file while it runs. One FileDialogState is shared by Edit, Monitor and the log's Open, so
 * what one command leaves in it is what the next one starts from. The last two tests use a second
 * command object that also has a follower and a built-in editor.
 */
#include "commands/SiteListCommands.h"

#include <gtest/gtest.h>

#include "commands/LogCommands.h"
#include "platform/ProfileFile.h"
#include "tests/monitor/MonitorRig.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/FakeFileWatcher.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using namespace quorlan::test;

// Declaration order matters: jobs needs rig.loop, and commands is built from the members above it.
// The follower and built-in editor are left out of commands here, so these tests cover it without
// either.
struct DataCommandsFixture : ::testing::Test {
    TempDir dir;
    MonitorRig rig;
    FakeFileDialog dialog;
    FileDialogState openDialogState;
    FakeEditorLauncher editor;
    InlineBlockingJobs jobs{rig.loop};
    SiteListCommands commands{{rig.state, rig.grid, rig.panels, rig.log, rig.cycle, dialog, openDialogState,
                           editor, rig.window, jobs}};

    DataCommandsFixture() {
        // trov.ini is written under this folder, which is also where savedDatFile looks for it.
        rig.state.programFolder = dir.folder();
        rig.applyIntervals();  // siteTimer 3000 ms, packetTimer 1000 ms
    }

    // A running monitor: an old list, a log line, a packet waiting for its reply.
    void monitorOldList() {
        // The row starts with a status and a time, so a test can tell a cleared row from one that
        // was left alone.
        rig.load({{"10.1.1.1", "Old", ScriptedEchoService::neverAnswers(), "Up", "then"}});
        rig.state.dataFilePath = dir.file("old.dat");
        rig.log.appendLine("DOWN\t10.1.1.1\tthen\tOld");
        rig.cycle.resume();
        rig.loop.advance(4500);  // siteTimer at 3000, packetTimer at 4000: the probe is in flight
        ASSERT_EQ(rig.echo.inFlight(), 1);
    }

    // Reads the file back from disk rather than from rig.state, so it proves that the choice was
    // stored. Section and key share the name DatFile.
    std::string savedDatFile() const {
        return ProfileText(readProfileFile(dir.file("trov.ini")).text).readString("DatFile", "DatFile");
    }
};

TEST_F(DataCommandsFixture, MonitorSwitchesToTheChosenFileAsAFreshStart) {
    monitorOldList();
    dir.write("new sites.dat", "10.0.0.1\tLeeds\n10.0.0.2\tYork\n");
    dialog.choose(dir.file("new sites.dat"));

    commands.monitorList();

    EXPECT_EQ(rig.state.dataFilePath, dir.file("new sites.dat"));
    // Row 0 holds no site, so two sites give a row count of 3 and the loop below runs from 1.
    ASSERT_EQ(rig.grid.rowCount(), 3);
    EXPECT_EQ(rig.grid.cell(SiteGrid::Location, 2), "York");
    for (int row = 1; row <= 2; ++row) {
        EXPECT_EQ(rig.grid.cell(SiteGrid::Status, row), "");
        EXPECT_EQ(rig.grid.cell(SiteGrid::Since, row), "");
    }
    EXPECT_EQ(rig.state.currentRow, 0);
    EXPECT_TRUE(rig.log.lines.empty());
    EXPECT_TRUE(rig.siteTimer().enabled());
    EXPECT_FALSE(rig.packetTimer().enabled());
    EXPECT_EQ(savedDatFile(), dir.file("new sites.dat"));
    EXPECT_TRUE(rig.window.messages.empty());

    // The old packet is abandoned; the first tick comes one inter-site delay later.
    EXPECT_EQ(rig.echo.inFlight(), 0);
    // 2999 ms is one short of the 3000 ms siteTimer interval. The row moves on the next
    // millisecond, which shows that the delay began anew with the switch and kept nothing of the
    // old cycle's time.
    rig.loop.advance(2999);
    EXPECT_EQ(rig.state.currentRow, 0);
    rig.loop.advance(1);
    EXPECT_EQ(rig.state.currentRow, 1);
    EXPECT_TRUE(rig.log.lines.empty());
    EXPECT_TRUE(rig.oneChain());
}

TEST_F(DataCommandsFixture, ACancelledMonitorChangesNothing) {
    monitorOldList();
    dialog.cancel();

    commands.monitorList();

    EXPECT_EQ(rig.state.dataFilePath, dir.file("old.dat"));
    EXPECT_EQ(rig.grid.cell(SiteGrid::Status, 1), "Up");
    EXPECT_EQ(rig.log.lines.size(), 1u);
    EXPECT_EQ(rig.echo.inFlight(), 1);
    // Both timers were already off, since the cycle is waiting for the reply to its probe. A
    // restart would have turned siteTimer on.
    EXPECT_FALSE(rig.siteTimer().enabled());
    EXPECT_FALSE(rig.packetTimer().enabled());
    EXPECT_FALSE(std::filesystem::exists(dir.file("trov.ini")));
}

TEST_F(DataCommandsFixture, AMissingFileIsStillTakenAndSaidSo) {
    monitorOldList();
    dialog.choose(dir.file("later"));

    commands.monitorList();

    EXPECT_EQ(rig.state.dataFilePath, dir.file("later.dat"));
    // A file that is not there leaves no site row at all, unlike a readable file without sites,
    // which gets the loopback row in the next test.
    EXPECT_EQ(rig.grid.rowCount(), 1);
    EXPECT_TRUE(rig.log.lines.empty());
    EXPECT_TRUE(rig.siteTimer().enabled());
    EXPECT_EQ(savedDatFile(), dir.file("later.dat"));
    ASSERT_EQ(rig.window.messages.size(), 1u);
    EXPECT_NE(rig.window.messages[0].first.find(dir.file("later.dat")), std::string::npos);
}

// Spaces where the tab belongs: the loopback row alone, and the user is told once why.
TEST_F(DataCommandsFixture, AFileThatGivesNoSiteIsSaidSoOnceWithTheFirstReasons) {
    monitorOldList();
    dir.write("spaces.dat", "; north\n10.0.0.1    Leeds\n10.0.0.2    York\n");
    dialog.choose(dir.file("spaces.dat"));

    commands.monitorList();

    ASSERT_EQ(rig.grid.rowCount(), 2);
    EXPECT_EQ(rig.grid.cell(SiteGrid::Location, 1), "loopback");
    EXPECT_EQ(rig.panels.toolTips[2], "3 lines, 0 sites; skipped: line 2 (no tab), line 3 (no tab)");
    ASSERT_EQ(rig.window.messages.size(), 1u);
    // Only the first 100 characters are compared, so how much of the reasons is covered depends on
    // the length of the temporary path.
    EXPECT_EQ(rig.window.messages[0].first.substr(0, 100),
              ("No site could be read from " + dir.file("spaces.dat") +
               ", so the loopback row is monitored instead: line 2 (no tab), line 3 (no tab).")
                  .substr(0, 100));
    EXPECT_TRUE(rig.siteTimer().enabled()) << "the loopback row is monitored";
}

TEST_F(DataCommandsFixture, ASettingsFileThatCannotBeWrittenIsReportedAndTheNewFileStaysInUse) {
    dir.write("plain", "");
    // "plain" is a regular file, so no trov.ini can be created beneath it, whatever rights the
    // test runs with.
    rig.state.programFolder = dir.file("plain") + "/";
    dir.write("a.dat", "10.0.0.1\tLeeds\n");
    dialog.choose(dir.file("a.dat"));

    commands.monitorList();
    // Lets the loop run what is ready before the messages are counted, so that a report delivered
    // through the loop is seen.
    rig.loop.runReady();

    EXPECT_EQ(rig.state.dataFilePath, dir.file("a.dat"));
    EXPECT_EQ(rig.grid.rowCount(), 2);
    EXPECT_TRUE(rig.siteTimer().enabled());
    ASSERT_EQ(rig.window.messages.size(), 1u);
    EXPECT_NE(rig.window.messages[0].first.find("trov.ini"), std::string::npos)
        << rig.window.messages[0].first;
}

TEST_F(DataCommandsFixture, EditAndMonitorSetTheDialogTheirWay) {
    // Filled with the log dialog's values, each of which must be replaced: a title, extension,
    // filters, entry 2 and a file name.
    openDialogState = {"Log Open", "log", logFileFilters(), 2, "/var/log/old.log"};
    // Spaces, quotes, a semicolon, $( ) and backticks would be altered if the name passed through
    // a shell unquoted. The editor must receive it as one unchanged string.
    const std::string odd = dir.folder() + "my sites/it's \"a\"; $(touch x) `id`.dat";
    dialog.choose(odd, 2);
    commands.editList();
    dialog.cancel();
    commands.monitorList();

    ASSERT_EQ(dialog.shown.size(), 2u);
    const char* titles[] = {"Edit a DAT file", "Monitor Sites in DAT file"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(titles[i]);
        EXPECT_EQ(dialog.shown[i].title, titles[i]);
        EXPECT_EQ(dialog.shown[i].defaultExtension, "dat");
        EXPECT_EQ(dialog.shown[i].filters[0].pattern, "*.dat");
        EXPECT_EQ(dialog.shown[i].filters[1].display, "All Files");
        // Edit ends with entry 2 and the odd name chosen, so Monitor shows entry 1 and an empty
        // name only if it resets both.
        EXPECT_EQ(dialog.shown[i].filterIndex, 1);
        EXPECT_EQ(dialog.shown[i].fileName, "");
    }
    // One start, from Edit; the cancelled Monitor adds none.
    EXPECT_EQ(editor.starts, (std::vector<std::optional<std::string>>{odd}));
}

TEST_F(DataCommandsFixture, LogOpenAfterEditOffersTheNameAndEntryEditLeft) {
    FakeLogLines log;
    FakeFileDialog saveDialog;
    FileDialogState logSaveDialogState = LogCommands::initialLogSaveDialogState();
    FakeQuestions questions;
    // Takes the same dialog and openDialogState as commands, which is how Edit's choice reaches
    // Log Open. Saving has a dialog and state of its own.
    LogCommands logCommands{
        {log, saveDialog, logSaveDialogState, dialog, openDialogState, editor, questions, rig.window, jobs}};

    dialog.choose("/home/u/sites.dat", 2);
    commands.editList();
    dialog.cancel();
    logCommands.open();

    ASSERT_EQ(dialog.shown.size(), 2u);
    EXPECT_EQ(dialog.shown[1].title, "Log Open");
    EXPECT_EQ(dialog.shown[1].filters[0].pattern, "*.log");
    // Log Open sets its own title and filters but keeps the name and entry number, so entry 2 now
    // refers to the log filters.
    EXPECT_EQ(dialog.shown[1].fileName, "/home/u/sites.dat");
    EXPECT_EQ(dialog.shown[1].filterIndex, 2);
}

TEST_F(DataCommandsFixture, NewStartsAnEmptyEditorAndReportsAFailure) {
    commands.newList();
    // nullopt means that the editor was started without a file.
    EXPECT_EQ(editor.starts, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_TRUE(rig.window.messages.empty());

    editor.failure = "No text editor was found.";
    commands.newList();
    dialog.choose("/x.dat");
    commands.editList();
    // New and Edit each report the failure, so index 1 is Edit's message.
    ASSERT_EQ(rig.window.messages.size(), 2u);
    EXPECT_EQ(rig.window.messages[1].first, "No text editor was found.");
}

struct FakeBuiltInEditor : BuiltInEditor {
    void edit(const std::string& path, const std::string& why) override { opened.push_back({path, why}); }
    std::vector<std::pair<std::string, std::string>> opened;  // (path, why)
};

// The window's wiring: the list is followed, and the program's own editor stands in.
struct FollowedCommandsFixture : DataCommandsFixture {
    FakeFileWatcher watcher;
    // Shares the rig and jobs with the commands, and is declared before wired because wired takes
    // its address.
    SiteListFollower follower{{rig.state, rig.grid, rig.panels, rig.cycle, rig.loop, watcher, jobs, rig.window}};
    FakeBuiltInEditor ownEditor;
    SiteListCommands wired{{rig.state, rig.grid, rig.panels, rig.log, rig.cycle, dialog, openDialogState, editor,
                            rig.window, jobs, {}, &follower, &ownEditor}};
};

TEST_F(FollowedCommandsFixture, WithoutADesktopEditorNewAndEditOpenTheProgramsOwn) {
    wired.newList();
    EXPECT_TRUE(ownEditor.opened.empty()) << "a desktop editor started";

    editor.failure = "No text editor was found.";
    wired.newList();
    dialog.choose(dir.file("sites.dat"));
    wired.editList();
    dialog.cancel();
    wired.editList();
    // New passes an empty path and Edit the chosen one. The cancelled Edit opens nothing, so there
    // are two entries for three calls.
    EXPECT_EQ(ownEditor.opened, (std::vector<std::pair<std::string, std::string>>{
                                    {"", "No text editor was found."},
                                    {dir.file("sites.dat"), "No text editor was found."}}));
    EXPECT_TRUE(rig.window.messages.empty()) << "the reason goes into the editor, not a box";
}

TEST_F(FollowedCommandsFixture, MonitorFollowsTheChosenFileAndStillEmptiesTheLog) {
    monitorOldList();
    dir.write("new.dat", "10.0.0.1\tLeeds\n");
    dialog.choose(dir.file("new.dat"));
    wired.monitorList();
    EXPECT_TRUE(rig.log.lines.empty());
    ASSERT_EQ(watcher.alive(), 1);
    EXPECT_EQ(watcher.watches.back()->path, dir.file("new.dat"));

    // A save of it is read again, and the log it gathered meanwhile stays.
    rig.log.appendLine("Up\t10.0.0.1\tnow\tLeeds");
    dir.write("new.dat", "10.0.0.1\tLeeds\n10.0.0.2\tYork\n");
    watcher.change(dir.file("new.dat"));
    // The reload waits for QuietMs without a further change. It brings in York, giving 3 rows, but
    // leaves the log line: Monitor empties the log, a reload does not.
    rig.loop.advance(SiteListFollower::QuietMs);
    EXPECT_EQ(rig.grid.rowCount(), 3);
    EXPECT_EQ(rig.log.lines.size(), 1u);
}

}  // namespace
}  // namespace quorlan
