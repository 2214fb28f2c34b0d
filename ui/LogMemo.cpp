#include "ui/LogMemo.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>

#include "ui/DisplayText.h"
#include "ui/PaintPacer.h"

namespace quorlan {

LogMemo::LogMemo(QWidget* parent, int maxLines) : QPlainTextEdit(parent), maxLines_(maxLines) {
    setObjectName("logMemo");
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab walks the focus, as on every other page; the log's own lines keep their tabs.
    setTabChangesFocus(true);
    // One block per line, plus the empty block after a final line break. Qt drops the
    // oldest blocks past the bound; it also turns off the undo history, which would
    // otherwise keep every appended line alive.
    setMaximumBlockCount(maxLines + 1);
    // Text typed into that last block makes it a line of its own.
    connect(this, &QPlainTextEdit::textChanged, this, &LogMemo::dropLinesPastTheBound);
    follow_.setSingleShot(true);
    follow_.setInterval(PaintPacer::PaceMs);
    connect(&follow_, &QTimer::timeout, this, &QPlainTextEdit::ensureCursorVisible);
}

int LogMemo::lineCount() const {
    const bool openLastLine = !document()->lastBlock().text().isEmpty();
    return document()->blockCount() - (openLastLine ? 0 : 1);
}

void LogMemo::dropLinesPastTheBound() {
    if (trimming_ || lineCount() <= maxLines_) return;
    trimming_ = true;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, lineCount() - maxLines_);
    cursor.removeSelectedText();
    trimming_ = false;
}

void LogMemo::appendLine(const std::string& line) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // An empty last block means the text is empty or ends with a line break; otherwise the
    // user typed there, and that text stays a line of its own.
    const bool atLineStart = document()->lastBlock().text().isEmpty();
    const QString shown = toDisplayFields(line) + QLatin1Char('\n');
    // The memo's own cursor, when it stood at the end, has moved on with the insertion:
    // setting it again would only lay out and scroll once more, line after line.
    const QTextCursor own = textCursor();
    const bool followed = !own.hasSelection() && own.atEnd();
    cursor.insertText(atLineStart ? shown : QLatin1Char('\n') + shown);
    if (!followed || !textCursor().atEnd()) setTextCursor(cursor);
    // Bringing the cursor into sight lays its line out; a storm of lines is scrolled to
    // once a pace, not once a line.
    if (!follow_.isActive()) follow_.start();
}

void LogMemo::clear() { QPlainTextEdit::clear(); }

std::string LogMemo::text() const {
    // Block by block, as the lines are held: the document's plain text would turn a
    // no-break space into a space and U+2028 into a line break.
    QString all;
    all.reserve(document()->characterCount() + document()->blockCount());
    const QTextBlock last = document()->lastBlock();
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        if (block == last && block.text().isEmpty()) break;
        all += block.text();
        all += QLatin1String("\r\n");
    }
    return fromDisplayText(all);
}

QMimeData* LogMemo::createMimeDataFromSelection() const {
    QString selected = textCursor().selectedText();
    selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    auto* data = new QMimeData;
    data->setText(selected);
    return data;
}

void LogMemo::contextMenuEvent(QContextMenuEvent* event) {
    if (!popup_) {
        QPlainTextEdit::contextMenuEvent(event);
        return;
    }
    popup_->exec(event->globalPos());
}

}  // namespace quorlan
