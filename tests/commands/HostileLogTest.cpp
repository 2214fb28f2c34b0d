/*
 * Puts saving and clearing the log under strain, with a very long log and with file names a shell
 * would act on. Each test fills a fake log, picks a path through the fake dialog and lets the
 * command write into a temporary folder. The bytes and names found there are then compared.
 */
#include <gtest/gtest.h>

#include "commands/LogCommands.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using namespace quorlan::test;

struct LogRig {
    FakeLogLines log;
    FakeFileDialog saveDialog;
    FakeFileDialog openDialog;
    FileDialogState logSaveDialogState = LogCommands::initialLogSaveDialogState();
    FileDialogState openDialogState = LogCommands::initialOpenDialogState();
    FakeEditorLauncher editor;
    FakeQuestions questions;
    FakeWindowShell window;
    SimEventLoop loop;
    InlineBlockingJobs jobs{loop};
    LogCommands commands{{log, saveDialog, logSaveDialogState, openDialog, openDialogState, editor, questions, window, jobs}};
    TempDir dir;

    void saveAs(const std::string& path) {
        saveDialog.choose(path);
        commands.save();
        loop.runReady();
    }
};

TEST(HostileLog, AMillionLinesSaveByteForByteAndClearToAnEmptyFile) {
    LogRig rig;
    std::string expected;
    // The longest line is 56 bytes plus CR LF, 58 in all, so 60 a line keeps the string from
    // growing again.
    expected.reserve(60u * 1000000u);
    for (int i = 0; i < 1000000; ++i) {
        const std::string line = std::string(i % 2 ? "Up" : "DOWN") + "\t10.0." + std::to_string(i / 256 % 256) +
                                 "." + std::to_string(i % 256) + "\tMon Jan 05, 2026 10:00:00\tD\xe9p\xf4t " +
                                 std::to_string(i);
        rig.log.appendLine(line);
        expected += line + "\r\n";
    }

    rig.saveAs(rig.dir.file("million.log"));
    EXPECT_TRUE(rig.window.messages.empty());
    const std::string saved = rig.dir.read("million.log");
    ASSERT_EQ(saved.size(), expected.size());
    // EXPECT_EQ would print both strings, tens of megabytes each, on a failure.
    EXPECT_TRUE(saved == expected) << "the saved bytes differ from the lines each followed by CR LF";
    EXPECT_EQ(rig.log.lines.size(), 1000000u) << "saving keeps the log";

    rig.questions.answerYes = true;
    rig.commands.clear();
    EXPECT_TRUE(rig.log.lines.empty());
    rig.saveAs(rig.dir.file("million.log"));
    EXPECT_EQ(rig.dir.read("million.log"), "");
    EXPECT_EQ(rig.dir.names(), std::set<std::string>{"million.log"});
}

TEST(HostileLog, NamesAShellWouldReadAreSavedAsTheFileTheyName) {
    const char* names[] = {"my log.log", "it's \"q\".log", "a;b.log", "$(touch pwned).log", "`id`.log",
                           "-rf.log", "x\\y.log"};
    LogRig rig;
    rig.log.appendLine("DOWN\t10.0.0.1\tMon Jan 05, 2026 10:00:00\tLeeds");
    for (const char* name : names) {
        SCOPED_TRACE(name);
        rig.saveAs(rig.dir.file(name));
        EXPECT_EQ(rig.dir.read(name), "DOWN\t10.0.0.1\tMon Jan 05, 2026 10:00:00\tLeeds\r\n");
    }
    EXPECT_TRUE(rig.window.messages.empty());
    // Exactly these names may exist: a shell running touch would leave one more.
    EXPECT_EQ(rig.dir.names(), std::set<std::string>(std::begin(names), std::end(names)));
}

}  // namespace
}  // namespace quorlan
