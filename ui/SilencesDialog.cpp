/*
 * Lists holds in a table and asks for one to be ended through a signal. The caller passes the
 * holds and the time to showHolds, which sorts them, leaves the table alone if nothing visible
 * moved, and otherwise refills it. Table row r stands for holds_[r], and the button and the
 * tooltip logic rely on that. Ending a hold only emits endRequested; the row goes when a later
 * showHolds brings a list without it.
 */
#include "ui/SilencesDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "planned/HoldText.h"
#include "ui/DisplayText.h"

namespace quorlan {

namespace {

// The enumerators are the column numbers, so the header labels and the cells array in showHolds
// must keep this order. ColumnCount stays last because it sizes both the table and that array.
enum Column { Kind, Covers, From, Until, By, Reason, ColumnCount };

// A maintenance hold is planned while its start lies after now; one that starts exactly at now
// already counts as running.
QString kindCaption(const Hold& hold, std::int64_t now) {
    switch (hold.kind) {
        case HoldKind::Maintenance: return hold.start > now ? QStringLiteral("Planned maintenance") : QStringLiteral("Maintenance");
        case HoldKind::Silence: return QStringLiteral("Silence");
        case HoldKind::Ack: return QStringLiteral("Acknowledgement");
    }
    return {};
}

// Compares what the table shows, and also the id, since the stored hold is what endRequested hands
// out. Scopes are compared by their words, the same text the Covers column displays.
bool sameHold(const Hold& a, const Hold& b) {
    return a.kind == b.kind && a.id == b.id && a.start == b.start && a.end == b.end && a.reason == b.reason &&
           a.author == b.author && a.name == b.name && scopeWords(a.scope) == scopeWords(b.scope);
}

bool endable(const Hold& hold) { return hold.kind != HoldKind::Maintenance; }

}  // namespace

SilencesDialog::SilencesDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("silencesDialog");
    setWindowTitle(QStringLiteral("Silences"));
    table_ = new QTableWidget(0, ColumnCount, this);
    table_->setObjectName("holdsTable");
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Kind"), QStringLiteral("Covers"), QStringLiteral("From"), QStringLiteral("Until"),
         QStringLiteral("By"), QStringLiteral("Reason")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    problem_ = new QLabel(this);
    problem_->setObjectName("silencesProblem");
    problem_->setWordWrap(true);
    problem_->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The action role keeps the dialog open on a click; only Close, which has the reject role,
    // dismisses it.
    end_ = buttons->addButton(QStringLiteral("&End now"), QDialogButtonBox::ActionRole);
    end_->setObjectName("endHoldButton");
    end_->setEnabled(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(end_, &QPushButton::clicked, this, [this] {
        const int row = table_->currentRow();
        // The row is checked against holds_ because currentRow() is -1 when there is no current
        // cell.
        if (row >= 0 && row < static_cast<int>(holds_.size())) emit endRequested(holds_[static_cast<std::size_t>(row)]);
    });
    connect(table_, &QTableWidget::itemSelectionChanged, this, &SilencesDialog::chosen);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
    resize(640, 280);
}

void SilencesDialog::showHolds(std::vector<Hold> holds, std::int64_t now) {
    // In effect first, then planned, each by its end.
    std::stable_sort(holds.begin(), holds.end(), [now](const Hold& a, const Hold& b) {
        // With now = 100, holds running to 300 and to 200 and one starting at 150 come out as 200,
        // 300, then the planned one. Running holds compare by end, planned ones by start.
        const bool aPlanned = a.start > now, bPlanned = b.start > now;
        return aPlanned != bPlanned ? bPlanned : (aPlanned ? a.start < b.start : a.end < b.end);
    });
    // Compared after sorting, so the same holds handed over in another order count as unchanged,
    // except where ties keep their incoming order.
    const bool same = holds.size() == holds_.size() &&
                      std::equal(holds.begin(), holds.end(), holds_.begin(), sameHold);
    // The end's words change with the day too ("tomorrow" turns into today's time).
    if (same && now / 60 == shownAt_ / 60) return;
    // Read before the table is touched, since shrinking it can move the current row. holds_ is
    // replaced before setRowCount as well, so a selection signal fired by the shrinking finds the
    // new list in chosen().
    const int row = table_->currentRow();
    holds_ = std::move(holds);
    shownAt_ = now;
    table_->setRowCount(static_cast<int>(holds_.size()));
    for (int r = 0; r < static_cast<int>(holds_.size()); ++r) {
        const Hold& h = holds_[static_cast<std::size_t>(r)];
        // A maintenance window goes by its name if it has one; everything else shows its author.
        // An acknowledgement reads "recovery" under Until in place of an end time.
        const QString who = toDisplayText(h.kind == HoldKind::Maintenance && !h.name.empty() ? h.name : h.author);
        const QString cells[ColumnCount] = {kindCaption(h, now), toDisplayText(scopeWords(h.scope)),
                                            toDisplayText(holdEndText(h.start, now)),
                                            h.kind == HoldKind::Ack ? QStringLiteral("recovery")
                                                                    : toDisplayText(holdEndText(h.end, now)),
                                            who, toDisplayText(h.reason)};
        for (int c = 0; c < ColumnCount; ++c) {
            // The table takes ownership of the item and deletes the one it replaces. The tooltip
            // repeats the text for columns too narrow to show it.
            auto* item = new QTableWidgetItem(cells[c]);
            item->setToolTip(cells[c]);
            table_->setItem(r, c, item);
        }
    }
    if (row >= 0 && row < table_->rowCount() && same) table_->selectRow(row);
    // Called directly because the hold behind a selected row can change without any selection
    // signal, and the button must follow.
    chosen();
}

void SilencesDialog::showProblem(const QString& text) {
    // An empty text hides the label, which gives its space in the layout back to the table.
    problem_->setText(text);
    problem_->setVisible(!text.isEmpty());
}

void SilencesDialog::chosen() {
    const int row = table_->currentRow();
    // A current row can remain after its selection is cleared, so both are checked. The range test
    // also guards the indexing in the two lines below, which happens only when picked is true.
    const bool picked = !table_->selectedItems().isEmpty() && row >= 0 && row < static_cast<int>(holds_.size());
    end_->setEnabled(picked && endable(holds_[static_cast<std::size_t>(row)]));
    end_->setToolTip(picked && !endable(holds_[static_cast<std::size_t>(row)])
                         ? QStringLiteral("Maintenance windows are changed in the rules file")
                         : QString());
}

}  // namespace quorlan
