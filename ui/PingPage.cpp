/*
 * Shows an editable address list with Ping and Trace buttons above a results pane. It sends
 * nothing over the network: clicks and Enter go to callbacks set by its owner, which reads the
 * address with editText and writes back history, result lines and the Ping button's state. Text
 * passes through toDisplayText on its way to the widgets and fromDisplayText on its way back.
 */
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
    pingAddressBox_ = new QGroupBox(QStringLiteral("Address to Ping"), this);
    pingAddressBox_->setObjectName(QStringLiteral("pingAddressBox"));
    pingAddress_ = new QComboBox(pingAddressBox_);
    pingAddress_->setObjectName(QStringLiteral("pingAddress"));
    // Must come before lineEdit() is used below, since a combo box that is not editable has no
    // line edit and returns null.
    pingAddress_->setEditable(true);
    // Only the history rules change the list, never Qt's own insertion on Enter.
    pingAddress_->setInsertPolicy(QComboBox::NoInsert);
    pingAddress_->setDuplicatesEnabled(true);
    // The combo box hands keys to its line edit directly, past the line edit's filters,
    // when it has the focus itself; so both are watched.
    pingAddress_->installEventFilter(this);
    pingAddress_->lineEdit()->installEventFilter(this);
    pingButton_ = new QPushButton(QStringLiteral("&Ping"), pingAddressBox_);
    pingButton_->setObjectName(QStringLiteral("pingButton"));
    traceButton_ = new QPushButton(QStringLiteral("&Trace"), pingAddressBox_);
    traceButton_->setObjectName(QStringLiteral("traceButton"));
    traceButton_->setToolTip(QStringLiteral("Trace the path to the address, hop by hop"));
    auto* addressRow = new QHBoxLayout(pingAddressBox_);
    addressRow->addWidget(pingAddress_, 1);
    addressRow->addWidget(pingButton_);
    addressRow->addWidget(traceButton_);

    pingResultsBox_ = new QGroupBox(QStringLiteral("Ping Results"), this);
    pingResultsBox_->setObjectName(QStringLiteral("pingResultsBox"));
    pingResults_ = new QPlainTextEdit(pingResultsBox_);
    pingResults_->setObjectName(QStringLiteral("pingResults"));
    pingResults_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pingResults_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* resultsBox = new QVBoxLayout(pingResultsBox_);
    resultsBox->addWidget(pingResults_);

    auto* page = new QVBoxLayout(this);
    page->addWidget(pingAddressBox_);
    page->addWidget(pingResultsBox_, 1);

    // The callback is looked up at each click, so it can be set after construction or replaced
    // later; until one is set, a click does nothing.
    connect(pingButton_, &QPushButton::clicked, this, [this] {
        if (onClick_) onClick_();
    });
    connect(traceButton_, &QPushButton::clicked, this, [this] {
        if (onTrace_) onTrace_();
    });
}

// Offers Enter to the owner before the combo box acts on it. Other keys, and Enter while no
// callback is set, take their normal course.
bool PingPage::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == pingAddress_ || watched == pingAddress_->lineEdit()) && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && onKeyPress_) {
            // Return and the keypad's Enter are both reported as 13. The callback may set the code
            // to 0 to say it has dealt with the key; returning true then stops the event from
            // reaching the widget.
            char code = 13;
            onKeyPress_(code);
            if (code == 0) return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PingPage::focusAddress() { pingAddress_->setFocus(Qt::OtherFocusReason); }

// Gives what stands in the edit field, which need not match an item in the list.
std::string PingPage::editText() const { return fromDisplayText(pingAddress_->currentText()); }

std::vector<std::string> PingPage::historyItems() const {
    std::vector<std::string> items;
    for (int i = 0; i < pingAddress_->count(); ++i) items.push_back(fromDisplayText(pingAddress_->itemText(i)));
    return items;
}

void PingPage::setHistoryItems(const std::vector<std::string>& items) {
    // Rewriting the list must not change what the user typed.
    const QString typed = pingAddress_->currentText();
    // Clearing and refilling would otherwise send index and text change signals for edits the user
    // never made.
    const QSignalBlocker quiet(pingAddress_);
    pingAddress_->clear();
    for (const auto& item : items) pingAddress_->addItem(toDisplayText(item));
    // Adding the first item to an empty combo box selects it and copies it into the edit field. If
    // the user had typed "ho" and the first item is "host-a", the field now reads "host-a"; index
    // -1 drops the selection and blanks the field, so the typed text has to be restored after it.
    pingAddress_->setCurrentIndex(-1);
    pingAddress_->setEditText(typed);
}

void PingPage::clearResults() { pingResults_->clear(); }

// Each call adds a paragraph at the end, wherever the cursor is.
void PingPage::appendResult(const std::string& line) { pingResults_->appendPlainText(toDisplayText(line)); }

// Affects the Ping button alone: Trace stays as it was, and Enter in the address field still
// reaches the callback.
void PingPage::setButtonEnabled(bool enabled) { pingButton_->setEnabled(enabled); }

}  // namespace quorlan
