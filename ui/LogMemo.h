#pragma once

#include <QPlainTextEdit>
#include <QTimer>

#include "state/WindowOps.h"

class QMenu;

namespace quorlan {

// The event log `memo`: an editable plain-text area that the monitor appends to.
// It keeps at most MaxLines lines, typed ones included; beyond that the oldest are
// dropped, so that a run of months does not grow without bound.
class LogMemo : public QPlainTextEdit, public LogLines {
    Q_OBJECT
public:
    static constexpr int MaxLines = 100000;

    explicit LogMemo(QWidget* parent = nullptr, int maxLines = MaxLines);

    void setPopupMenu(QMenu* menu) { popup_ = menu; }

    void appendLine(const std::string& line) override;
    void clear() override;
    // Every line as it is shown, in UTF-8, each followed by CR LF.
    std::string text() const override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Plain text only: rich text of a full log is several times its size.
    QMimeData* createMimeDataFromSelection() const override;

private:
    int lineCount() const;
    void dropLinesPastTheBound();

    QMenu* popup_ = nullptr;
    int maxLines_;
    bool trimming_ = false;
    QTimer follow_;  // brings the newest line into sight
};

}  // namespace quorlan
