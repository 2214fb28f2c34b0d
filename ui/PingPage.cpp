#include "ui/PingPage.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/DisplayText.h"

namespace quorlan {

PingPage::PingPage(QWidget* parent) : QWidget(parent) {
    GroupBox2 = new QGroupBox(QStringLiteral("Address to Ping"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    pedit = new QComboBox(GroupBox2);
    pedit->setObjectName(QStringLiteral("pedit"));
    pedit->setEditable(true);
    // Only the history rules change the list, never Qt's own insertion on Enter.
    pedit->setInsertPolicy(QComboBox::NoInsert);
    pedit->setDuplicatesEnabled(true);
    // The combo box hands keys to its line edit directly, past the line edit's filters,
    // when it has the focus itself; so both are watched.
    pedit->installEventFilter(this);
    pedit->lineEdit()->installEventFilter(this);
    pbutton = new QPushButton(QStringLiteral("&Ping"), GroupBox2);
    pbutton->setObjectName(QStringLiteral("pbutton"));
    auto* addressRow = new QHBoxLayout(GroupBox2);
    addressRow->addWidget(pedit, 1);
    addressRow->addWidget(pbutton);

    GroupBox3 = new QGroupBox(QStringLiteral("Ping Results"), this);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    pmemo = new QPlainTextEdit(GroupBox3);
    pmemo->setObjectName(QStringLiteral("pmemo"));
    pmemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pmemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* resultsBox = new QVBoxLayout(GroupBox3);
    resultsBox->addWidget(pmemo);

    auto* page = new QVBoxLayout(this);
    page->addWidget(GroupBox2);
    page->addWidget(GroupBox3, 1);

    connect(pbutton, &QPushButton::clicked, this, [this] {
        if (onClick_) onClick_();
    });
}

bool PingPage::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == pedit || watched == pedit->lineEdit()) && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && onKeyPress_) {
            char code = 13;
            onKeyPress_(code);
            if (code == 0) return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

std::string PingPage::editText() const { return fromDisplayText(pedit->currentText()); }

std::vector<std::string> PingPage::historyItems() const {
    std::vector<std::string> items;
    for (int i = 0; i < pedit->count(); ++i) items.push_back(fromDisplayText(pedit->itemText(i)));
    return items;
}

void PingPage::setHistoryItems(const std::vector<std::string>& items) {
    // Rewriting the list must not change what the user typed.
    const QString typed = pedit->currentText();
    const QSignalBlocker quiet(pedit);
    pedit->clear();
    for (const auto& item : items) pedit->addItem(toDisplayText(item));
    pedit->setCurrentIndex(-1);
    pedit->setEditText(typed);
}

void PingPage::clearResults() { pmemo->clear(); }

void PingPage::appendResult(const std::string& line) { pmemo->appendPlainText(toDisplayText(line)); }

void PingPage::setButtonEnabled(bool enabled) { pbutton->setEnabled(enabled); }

}  // namespace quorlan
