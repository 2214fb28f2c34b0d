#include "ui/LogMemo.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>

#include "ui/DisplayText.h"

namespace quorlan {

LogMemo::LogMemo(QWidget* parent, int maxLines) : QPlainTextEdit(parent) {
    setObjectName("logMemo");
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // One block per line, plus the empty block after a final line break. Qt drops the
    // oldest blocks past the bound; it also turns off the undo history, which would
    // otherwise keep every appended line alive.
    setMaximumBlockCount(maxLines + 1);
}

void LogMemo::appendLine(const std::string& line) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // An empty last block means the text is empty or ends with a line break.
    const bool atLineStart = document()->lastBlock().text().isEmpty();
    const QString shown = toDisplayText(line);
    cursor.insertText(atLineStart ? shown + QLatin1Char('\n') : QLatin1Char('\n') + shown);
    setTextCursor(cursor);
    ensureCursorVisible();
}

void LogMemo::clear() { QPlainTextEdit::clear(); }

std::string LogMemo::text() const {
    QString t = toPlainText();
    t.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return fromDisplayText(t);
}

void LogMemo::contextMenuEvent(QContextMenuEvent* event) {
    if (!popup_) {
        QPlainTextEdit::contextMenuEvent(event);
        return;
    }
    popup_->exec(event->globalPos());
}

}  // namespace quorlan
