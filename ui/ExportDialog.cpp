/*
 * Builds the export dialog afresh for each ask(), runs it and turns the checked buttons into an
 * ExportChoice. Each row of choices is a button group whose ids follow the order of its texts.
 * Both the preselection from last_ and the reading back rest on those ids, so reordering a row's
 * texts changes what its buttons mean.
 */
#include "ui/ExportDialog.h"

#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/DisplayText.h"

namespace quorlan {

namespace {

// A row of exclusive choices; the first is id 0.
QButtonGroup* choiceRow(QDialog& dialog, QFormLayout& form, const QString& label, const QString& objectName,
                        std::initializer_list<QString> texts, int checked) {
    auto* group = new QButtonGroup(&dialog);
    auto* row = new QHBoxLayout;
    int id = 0;
    for (const QString& text : texts) {
        auto* button = new QRadioButton(text);
        // The id ends the object name: the second button of "exportWhat" is "exportWhat1".
        button->setObjectName(objectName + QString::number(id));
        group->addButton(button, id++);
        row->addWidget(button);
    }
    row->addStretch();
    // checked must be an id of this row, since button() returns null for others.
    group->button(checked)->setChecked(true);
    // The label's mnemonic moves to the row's first choice.
    auto* title = new QLabel(label);
    title->setBuddy(group->button(0));
    form.addRow(title, row);
    return group;
}

}  // namespace

std::optional<ExportChoice> QtExportOptions::ask(const ExportOffer& offer) {
    QDialog dialog(parent_);
    dialog.setObjectName("exportDialog");
    dialog.setWindowTitle(QStringLiteral("Export History"));
    auto* form = new QFormLayout;
    auto* what = choiceRow(dialog, *form, QStringLiteral("&Export:"), "exportWhat",
                           {QStringLiteral("Every echo"), QStringLiteral("Outages")},
                           last_.content == ExportContent::Outages ? 1 : 0);
    const QString site = offer.selected ? toDisplayText(offer.selected->address + "  " + offer.selected->location)
                                        : QStringLiteral("no site selected");
    // Without a selected site the choice falls to All sites whatever last_ holds, because the
    // button for the selected site is disabled below.
    auto* sites = choiceRow(dialog, *form, QStringLiteral("&Sites:"), "exportSites",
                            {QStringLiteral("Selected: ") + site, QStringLiteral("All sites")},
                            last_.allSites || !offer.selected ? 1 : 0);
    sites->button(0)->setEnabled(offer.selected.has_value());
    form->addRow(QStringLiteral("Span:"), new QLabel(toDisplayText(offer.span)));
    auto* format = choiceRow(dialog, *form, QStringLiteral("&Format:"), "exportFormat",
                             {QStringLiteral("CSV"), QStringLiteral("JSON")},
                             last_.format == ExportFormat::Json ? 1 : 0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Export..."));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    // The form and the buttons in its rows come to belong to the dialog here, so they are
    // destroyed with it when ask() returns.
    layout->addLayout(form);
    layout->addWidget(buttons);
    // last_ is written only after Ok, so a cancelled dialog leaves the earlier choice to be
    // offered next time.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    last_.content = what->checkedId() == 1 ? ExportContent::Outages : ExportContent::Samples;
    last_.allSites = sites->checkedId() == 1;
    last_.format = format->checkedId() == 1 ? ExportFormat::Json : ExportFormat::Csv;
    return last_;
}

}  // namespace quorlan
