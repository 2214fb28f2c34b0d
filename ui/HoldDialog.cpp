/*
 * Builds the dialog for a silence or an acknowledgement and turns its fields into a Hold. The
 * constructor fixes the kind, scope and start in hold_ and creates the widgets. From then on each
 * edit runs check(), which asks hold() for the same Hold a caller would get and enables OK only if
 * nothing is wrong with it. lengths_ and customEnd_ exist only for a silence, and a null lengths_
 * is how later code recognises an acknowledgement.
 */
#include "ui/HoldDialog.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

#include "planned/HoldRows.h"
#include "planned/HoldText.h"
#include "ui/DisplayText.h"

namespace quorlan {

namespace {

constexpr int kCustomEnd = -1;

// The button is created without a parent; it gets one once the column's layout is installed in the
// dialog. The group makes the choices exclude each other.
QRadioButton* addLength(QVBoxLayout* column, QButtonGroup* group, const char* name, const QString& caption, int id) {
    auto* choice = new QRadioButton(caption);
    choice->setObjectName(QString::fromLatin1(name));
    group->addButton(choice, id);
    column->addWidget(choice);
    return choice;
}

}  // namespace

// Looks up the real user id in the password database. USER is the fallback when the lookup fails,
// finds no entry or needs more than the 1024 bytes. The name points into the local buffer, so it
// is copied into a QString before returning.
QString loginName() {
    char buffer[1024];
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return qEnvironmentVariable("USER");
}

HoldDialog::HoldDialog(HoldKind kind, std::vector<Selector> scope, std::int64_t now, QWidget* parent)
    : QDialog(parent) {
    hold_.kind = kind;
    hold_.scope = std::move(scope);
    hold_.start = now;
    const bool silence = kind == HoldKind::Silence;
    setObjectName(silence ? "silenceDialog" : "acknowledgeDialog");
    setWindowTitle(silence ? QStringLiteral("Silence") : QStringLiteral("Acknowledge"));
    auto* form = new QFormLayout;
    // Reads hold_.scope because the parameter has already been moved from.
    auto* whom = new QLabel(toDisplayText(scopeWords(hold_.scope)));
    whom->setObjectName("scopeLabel");
    whom->setWordWrap(true);
    form->addRow(silence ? QStringLiteral("Silence:") : QStringLiteral("Acknowledge:"), whom);

    if (silence) {
        lengths_ = new QButtonGroup(this);
        auto* column = new QVBoxLayout;
        addLength(column, lengths_, "oneHourChoice", QStringLiteral("For &1 hour"), static_cast<int>(SilenceLength::OneHour))
            ->setChecked(true);
        addLength(column, lengths_, "fourHoursChoice", QStringLiteral("For &4 hours"),
                  static_cast<int>(SilenceLength::FourHours));
        // The ampersand sits inside the number: the caption reads 08:00 and Alt+8 selects it.
        addLength(column, lengths_, "untilEightChoice", QStringLiteral("Until 0&8:00 tomorrow"),
                  static_cast<int>(SilenceLength::UntilEightTomorrow));
        auto* custom = addLength(column, lengths_, "customEndChoice", QStringLiteral("&Until:"), kCustomEnd);
        // Preset to two hours ahead: a start of 1,000,000 gives 1,007,200.
        customEnd_ = new QDateTimeEdit(QDateTime::fromSecsSinceEpoch(now + 2 * 3600));
        customEnd_->setObjectName("customEndEdit");
        customEnd_->setCalendarPopup(true);
        customEnd_->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        customEnd_->setDateTimeRange(QDateTime::fromSecsSinceEpoch(now), QDateTime::fromSecsSinceEpoch(now + kLongestHoldSeconds));
        customEnd_->setEnabled(false);
        column->addWidget(customEnd_);
        connect(custom, &QRadioButton::toggled, customEnd_, &QWidget::setEnabled);
        // Connected only after the first choice is checked: check() uses reason_, author_ and ok_,
        // which are not created yet at that point.
        connect(lengths_, &QButtonGroup::idToggled, this, &HoldDialog::check);
        connect(customEnd_, &QDateTimeEdit::dateTimeChanged, this, &HoldDialog::check);
        form->addRow(QStringLiteral("Until:"), column);
    } else {
        auto* until = new QLabel(QStringLiteral("until the site recovers"));
        until->setObjectName("ackEndLabel");
        form->addRow(QStringLiteral("Until:"), until);
    }
    reason_ = new QLineEdit;
    reason_->setObjectName("reasonEdit");
    reason_->setPlaceholderText(QStringLiteral("Required: why, for whoever looks next"));
    form->addRow(QStringLiteral("&Reason:"), reason_);
    author_ = new QLineEdit(loginName());
    author_->setObjectName("authorEdit");
    form->addRow(QStringLiteral("&By:"), author_);
    reason_->setFocus();  // what the user has to write
    connect(reason_, &QLineEdit::textChanged, this, &HoldDialog::check);
    connect(author_, &QLineEdit::textChanged, this, &HoldDialog::check);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->setObjectName("holdButtons");
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setText(silence ? QStringLiteral("Silence") : QStringLiteral("Acknowledge"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Installing the layout on the dialog makes it the parent, and so the owner, of the widgets
    // added above.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // The signals report changes only, so the untouched form needs this first check; it must come
    // last, when every widget exists.
    check();
}

std::int64_t HoldDialog::chosenEnd() const {
    // Counted from the start given to the constructor, not from the moment of the call.
    if (!lengths_) return hold_.start + kLongestHoldSeconds;  // an acknowledgement's cap
    const int id = lengths_->checkedId();
    if (id == kCustomEnd) return customEnd_->dateTime().toSecsSinceEpoch();
    return silenceEnd(static_cast<SilenceLength>(id), hold_.start);
}

// The first problem found wins, in the order reason, author, whole hold, and its text becomes OK's
// tooltip. An empty string means no problem and also clears an earlier tooltip.
void HoldDialog::check() {
    const Hold chosen = hold();
    std::string problem = holdTextProblem("reason", chosen.reason);
    if (problem.empty()) problem = holdTextProblem("author", chosen.author);
    if (problem.empty()) problem = holdProblem(chosen);
    ok_->setEnabled(problem.empty());
    ok_->setToolTip(QString::fromStdString(problem.empty() ? std::string() : "It cannot be made: " + problem));
}

// Works on a copy, so it can be called on every keystroke without altering hold_. Trimming turns "
// disk  " into "disk", and a reason of blanks alone counts as empty.
Hold HoldDialog::hold() const {
    Hold chosen = hold_;
    chosen.end = chosenEnd();
    chosen.reason = reason_->text().trimmed().toStdString();
    chosen.author = author_->text().trimmed().toStdString();
    return chosen;
}

}  // namespace quorlan
