#include "ui/LogMemo.h"

#include <gtest/gtest.h>

#include <QTextCursor>

namespace quorlan {
namespace {

TEST(LogMemo, AppendsAfterAFinalLineBreakOrStartsANewLineWhenItIsMissing) {
    LogMemo memo;
    memo.appendLine("DOWN\t10.0.0.1\tSun Dec 20, 2026 14:03:07\tDepot");
    memo.appendLine("Up\t10.0.0.1\tSun Dec 20, 2026 14:04:07\tDepot");
    EXPECT_EQ(memo.text(),
              "DOWN\t10.0.0.1\tSun Dec 20, 2026 14:03:07\tDepot\r\n"
              "Up\t10.0.0.1\tSun Dec 20, 2026 14:04:07\tDepot\r\n");

    // The user deletes the final line break: the next line is preceded by one instead.
    QTextCursor c = memo.textCursor();
    c.movePosition(QTextCursor::End);
    c.deletePreviousChar();
    memo.setTextCursor(c);
    memo.appendLine("third");
    EXPECT_EQ(memo.text(),
              "DOWN\t10.0.0.1\tSun Dec 20, 2026 14:03:07\tDepot\r\n"
              "Up\t10.0.0.1\tSun Dec 20, 2026 14:04:07\tDepot\r\nthird");
    memo.appendLine("fourth");
    EXPECT_TRUE(memo.text().ends_with("\r\nthird\r\nfourth"));
}

TEST(LogMemo, AnAppendMovesTheCaretToTheEndAndDropsTheSelection) {
    LogMemo memo;
    memo.setPlainText("typed by the user\nsecond line\n");
    QTextCursor c = memo.textCursor();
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
    memo.clear();
    memo.appendLine("after clear");
    EXPECT_EQ(memo.text(), "after clear\r\n");
}

TEST(LogMemo, ShowsBytesThatAreNotUtf8AsLatin1AndKeepsUtf8) {
    LogMemo memo;
    memo.appendLine("Z\xfcrich");         // Latin-1 ü
    memo.appendLine("M\xc3\xbcnchen");    // UTF-8 ü
    EXPECT_EQ(memo.toPlainText(), QString::fromUtf8("Z\xc3\xbcrich\nM\xc3\xbcnchen\n"));
}

}  // namespace
}  // namespace quorlan
