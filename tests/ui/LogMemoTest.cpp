/*
 * Checks LogMemo, a text widget that takes log lines as raw bytes, shows them decoded and gives
 * them back as UTF-8 with CR LF after each. After an append the document ends in an empty block,
 * so one line makes two blocks and a bound of N lines needs N + 1 blocks. Some tests change the
 * text by cursor or key press between appends, to see that the next append still starts on a line
 * of its own. The saving test goes through LogCommands with fake dialogs and a simulated loop.
 */
#include "ui/LogMemo.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>

#include "commands/LogCommands.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

TEST(LogMemo, AppendsAfterAFinalLineBreakOrStartsANewLineWhenItIsMissing) {
    LogMemo memo;
    memo.appendLine("DOWN\t10.0.0.1\tSun Dec 20, 2026 14:03:07\tDepot");
    memo.appendLine("Up\t10.0.0.1\tSun Dec 20, 2026 14:04:07\tDepot");
    EXPECT_EQ(memo.text(),
              "DOWN\t10.0.0.1\tSun Dec 20, 2026 14:03:07\tDepot\r\n"
              "Up\t10.0.0.1\tSun Dec 20, 2026 14:04:07\tDepot\r\n");

    // The user deletes the final line break: the next line is preceded by one instead,
    // and the text ends with a line break again.
    QTextCursor c = memo.textCursor();
    c.movePosition(QTextCursor::End);
    c.deletePreviousChar();
    // The cursor is a copy: its edit has already changed the document, but the memo's own caret is
    // set only here.
    memo.setTextCursor(c);
    memo.appendLine("third");
    EXPECT_EQ(memo.text(),
              "DOWN\t10.0.0.1\tSun Dec 20, 2026 14:03:07\tDepot\r\n"
              "Up\t10.0.0.1\tSun Dec 20, 2026 14:04:07\tDepot\r\nthird\r\n");
    memo.appendLine("fourth");
    EXPECT_TRUE(memo.text().ends_with("\r\nthird\r\nfourth\r\n"));
}

// Sends one key press per UTF-16 unit straight to the memo; sendEvent returns once it is handled,
// so no event loop has to run. The character comes from the event's text, not its key code.
void type(LogMemo& memo, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(&memo, &press);
    }
}

// Text typed at the end without Enter is a line of its own: it is saved with its CR LF,
// and it counts towards the bound like any other line.
TEST(LogMemo, TextTypedAtTheEndIsALineThatEndsInCrLfAndCountsTowardsTheBound) {
    LogMemo memo(nullptr, 3);
    for (int i = 1; i <= 3; ++i) memo.appendLine("line " + std::to_string(i));
    QTextCursor end = memo.textCursor();
    end.movePosition(QTextCursor::End);
    memo.setTextCursor(end);
    type(memo, "note");
    EXPECT_EQ(memo.text(), "line 2\r\nline 3\r\nnote\r\n");

    memo.appendLine("line 4");
    EXPECT_EQ(memo.text(), "line 3\r\nnote\r\nline 4\r\n");
}

// From the bytes a log line is made of to the bytes Log > Save... writes: each field shown
// as its grid cell shows it, saved as the UTF-8 of what is shown, CR LF after each line.
struct SavedLine {
    const char* name;
    std::string line;
    std::string saved;
};

TEST(LogMemo, SavesEachLineAsItIsShown) {
    // Each field is decoded by itself, so a UTF-8 month can stand beside a Latin-1 location. In
    // the tab case the lone F6 makes the whole location Latin-1, and its C3 BC is saved as C3 83
    // C2 BC. The no-break space and U+2028 rows matter because QTextDocument's toPlainText would
    // turn them into a space and a line feed.
    const SavedLine cases[] = {
        {"Ascii", "DOWN\t10.0.0.1\tMon Jan 05, 2026 10:00:00\tLeeds",
         "DOWN\t10.0.0.1\tMon Jan 05, 2026 10:00:00\tLeeds\r\n"},
        {"Utf8", "Up\t10.0.0.2\tMon Jan 05, 2026 10:00:00\tM\xc3\xbcnchen",
         "Up\t10.0.0.2\tMon Jan 05, 2026 10:00:00\tM\xc3\xbcnchen\r\n"},
        {"Cp1252", "DOWN\t10.0.0.3\tMon Jan 05, 2026 10:00:00\tZ\xfcrich",
         "DOWN\t10.0.0.3\tMon Jan 05, 2026 10:00:00\tZ\xc3\xbcrich\r\n"},
        {"NoBreakSpace", "Up\t10.0.0.4\tMon Jan 05, 2026 10:00:00\tMain\xc2\xa0Street",
         "Up\t10.0.0.4\tMon Jan 05, 2026 10:00:00\tMain\xc2\xa0Street\r\n"},
        {"LineSeparator", "Up\t10.0.0.5\tMon Jan 05, 2026 10:00:00\tHall\xe2\x80\xa8West",
         "Up\t10.0.0.5\tMon Jan 05, 2026 10:00:00\tHall\xe2\x80\xa8West\r\n"},
        {"Utf8MonthBesideCp1252Location", "DOWN\t10.0.0.6\tDo M\xc3\xa4r 05, 2026 10:00:00\tZ\xfcrich",
         "DOWN\t10.0.0.6\tDo M\xc3\xa4r 05, 2026 10:00:00\tZ\xc3\xbcrich\r\n"},
        // A location with a tab is one cell, decoded as a whole: here as Latin-1 throughout.
        {"LocationWithATab", "Up\t10.0.0.7\tMon Jan 05, 2026 10:00:00\tH\xf6" "f\tgate \xc3\xbc",
         "Up\t10.0.0.7\tMon Jan 05, 2026 10:00:00\tH\xc3\xb6" "f\tgate \xc3\x83\xc2\xbc\r\n"},
    };
    for (const SavedLine& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::SimEventLoop loop;
        InlineBlockingJobs jobs{loop};
        LogMemo memo;
        test::FakeFileDialog saveDialog, openDialog;
        FileDialogState saveState = LogCommands::initialLogSaveDialogState(), openState;
        test::FakeEditorLauncher editor;
        test::FakeQuestions questions;
        test::FakeWindowShell window;
        LogCommands commands{{memo, saveDialog, saveState, openDialog, openState, editor, questions, window, jobs}};

        memo.appendLine(c.line);
        // The dialog's answer must be set before save() asks for a file.
        saveDialog.choose(dir.file("saved.log"));
        commands.save();
        loop.runReady();

        EXPECT_EQ(memo.document()->blockCount(), 2) << "one line and the empty block after it";
        EXPECT_EQ(dir.read("saved.log"), c.saved);
        EXPECT_TRUE(window.messages.empty());
    }
}

TEST(LogMemo, CopyOffersThePlainTextAlone) {
    LogMemo memo;
    memo.appendLine("DOWN\t10.0.0.1\tMon Jan 05, 2026 10:00:00\tMain\xc2\xa0Street");
    memo.appendLine("Up\t10.0.0.1\tMon Jan 05, 2026 10:00:09\tMain\xc2\xa0Street");
    memo.selectAll();
    memo.copy();

    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    // An exact match, because QTextEdit by default offers rich text formats such as HTML beside
    // the plain text.
    EXPECT_EQ(copied->formats(), QStringList{"text/plain"});
    EXPECT_EQ(copied->text(), QString::fromUtf8("DOWN\t10.0.0.1\tMon Jan 05, 2026 10:00:00\tMain\xc2\xa0Street\n"
                                                "Up\t10.0.0.1\tMon Jan 05, 2026 10:00:09\tMain\xc2\xa0Street\n"));
}

TEST(LogMemo, AnAppendMovesTheCaretToTheEndAndDropsTheSelection) {
    LogMemo memo;
    memo.setPlainText("typed by the user\nsecond line\n");
    QTextCursor c = memo.textCursor();
    // Anchor at 2 and caret at 8 select "ped by"; the append must neither replace that text nor
    // leave it selected.
    c.setPosition(2);
    c.setPosition(8, QTextCursor::KeepAnchor);
    memo.setTextCursor(c);
    memo.appendLine("DOWN");
    EXPECT_FALSE(memo.textCursor().hasSelection());
    EXPECT_TRUE(memo.textCursor().atEnd());
    EXPECT_EQ(memo.text(), "typed by the user\r\nsecond line\r\nDOWN\r\n");
}

TEST(LogMemo, KeepsTheNewestLinesOnceTheBoundIsPassed) {
    EXPECT_EQ(LogMemo().document()->maximumBlockCount(), LogMemo::MaxLines + 1);

    LogMemo memo(nullptr, 3);
    for (int i = 1; i <= 5; ++i) memo.appendLine("line " + std::to_string(i));
    EXPECT_EQ(memo.text(), "line 3\r\nline 4\r\nline 5\r\n");
    // A cleared memo is one empty block, so the next line must go in without a line break before
    // it.
    memo.clear();
    memo.appendLine("after clear");
    EXPECT_EQ(memo.text(), "after clear\r\n");
}

TEST(LogMemo, ShowsBytesThatAreNotUtf8AsLatin1AndKeepsUtf8) {
    LogMemo memo;
    memo.appendLine("Z\xfcrich");         // Latin-1 ü
    memo.appendLine("M\xc3\xbcnchen");    // UTF-8 ü
    // FC followed by "r" is not valid UTF-8 and is read as U+00FC; C3 BC is valid and gives the
    // same character.
    EXPECT_EQ(memo.toPlainText(), QString::fromUtf8("Z\xc3\xbcrich\nM\xc3\xbcnchen\n"));
}

}  // namespace
}  // namespace quorlan
