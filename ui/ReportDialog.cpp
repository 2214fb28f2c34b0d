/*
 * Builds the report dialog anew for each call of ask, runs it modally and turns the chosen entries
 * into a ReportChoice. last_ fills in the controls at the start and is updated only when the user
 * accepts, so it carries the choices from one showing to the next. Combo box positions stand for
 * enum values or group numbers, so the order of the texts matters.
 */
#include "ui/ReportDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/DisplayText.h"

namespace quorlan {

namespace {

// The dialog owns the box. The label's & key moves the focus to it, as addRow makes the two
// buddies.
QComboBox* choices(QDialog& dialog, QFormLayout& form, const QString& label, const char* objectName,
                   const QStringList& texts, int current) {
    auto* box = new QComboBox(&dialog);
    box->setObjectName(objectName);
    box->addItems(texts);
    box->setCurrentIndex(current);
    form.addRow(label, box);
    return box;
}

}  // namespace

std::optional<ReportChoice> QtReportOptions::ask(const ReportOffer& offer) {
    QDialog dialog(parent_);
    dialog.setObjectName("reportDialog");
    dialog.setWindowTitle(QStringLiteral("Availability Report"));
    auto* form = new QFormLayout;
    // The texts must stay in the order of ReportChoice::Period, because the position is cast to
    // that type and back.
    auto* period = choices(dialog, *form, QStringLiteral("&Period:"), "reportPeriod",
                           {toDisplayText(offer.lastMonth), toDisplayText(offer.thisMonth), toDisplayText(offer.pageSpan)},
                           static_cast<int>(last_.period));
    QStringList groupTexts{QStringLiteral("Every group")};
    // Entry 0 is every group, so groups sit one place further on: with A and B offered and B
    // remembered, the index is 2. A remembered group that is no longer offered falls back to 0.
    int groupIndex = 0;
    for (const std::string& g : offer.groups) {
        groupTexts << toDisplayText(g);
        if (last_.group == g) groupIndex = static_cast<int>(groupTexts.size()) - 1;
    }
    auto* group = choices(dialog, *form, QStringLiteral("&Group:"), "reportGroup", groupTexts, groupIndex);
    // With no groups the box stays on entry 0, and accepting then gives a choice without a group.
    group->setEnabled(!offer.groups.empty());
    auto* format = choices(dialog, *form, QStringLiteral("&Format:"), "reportFormat",
                           {QStringLiteral("HTML page"), QStringLiteral("CSV"), QStringLiteral("JSON")},
                           static_cast<int>(last_.format));
    // Here and for the outages below, position 1 is the value tested for and anything else counts
    // as the other.
    auto* planned = choices(dialog, *form, QStringLiteral("&Maintenance:"), "reportPlanned",
                            {QStringLiteral("Left out of the measured time"), QStringLiteral("Counted as any other time")},
                            last_.method.planned == PlannedTime::Include ? 1 : 0);
    auto* start = choices(dialog, *form, QStringLiteral("&Outages from:"), "reportStart",
                          {QStringLiteral("Their first failed echo"), QStringLiteral("The DOWN decision")},
                          last_.method.start == OutageStart::Decision ? 1 : 0);
    auto* open = new QCheckBox(QStringLiteral("&Open an HTML report in the browser"), &dialog);
    open->setObjectName("reportOpen");
    open->setChecked(last_.openWhenWritten);
    form->addRow(QString(), open);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Report..."));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Leaving here on a cancel keeps last_ as it was, so abandoned changes are not offered next
    // time.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    last_.period = static_cast<ReportChoice::Period>(period->currentIndex());
    last_.group.reset();
    // Undoes the shift made by the first entry: index 2 gives offer.groups[1]. The test above 0
    // also keeps an index of 0 or -1 from reaching the vector.
    if (group->currentIndex() > 0) last_.group = offer.groups[static_cast<std::size_t>(group->currentIndex() - 1)];
    last_.format = static_cast<ReportFormat>(format->currentIndex());
    last_.method.planned = planned->currentIndex() == 1 ? PlannedTime::Include : PlannedTime::Exclude;
    last_.method.start = start->currentIndex() == 1 ? OutageStart::Decision : OutageStart::FirstFailure;
    last_.openWhenWritten = open->isChecked();
    return last_;
}

}  // namespace quorlan
