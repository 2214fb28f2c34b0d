/*
 * Exercises HoldDialog without showing it or running an event loop: each test finds the child
 * widgets by object name, changes them as a user would, then checks the Hold the dialog gives and
 * whether its OK button is enabled. A silence asks for an end, a reason and an author, while an
 * acknowledgement has no end to choose. The time is handed in as kNow, so the expected ends are
 * exact and do not depend on the clock.
 */
#include "ui/HoldDialog.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "planned/HoldRows.h"
#include "planned/HoldText.h"
#include "tests/support/QtChild.h"

namespace quorlan {
namespace {

// button() gives null when the box has no OK button, and the callers use the result unchecked, so
// the dialog must keep that standard button.
QPushButton* okOf(HoldDialog& dialog) {
    return test::child<QDialogButtonBox>(dialog, "holdButtons")->button(QDialogButtonBox::Ok);
}

// Ten past one at night in the machine's own time zone; the expected dates below are built as
// local times too, so both sides move together.
const std::int64_t kNow = QDateTime(QDate(2027, 1, 4), QTime(1, 10)).toSecsSinceEpoch();

TEST(HoldDialogTest, ASilenceHasTheScopeFilledInAndEachOfferedEnd) {
    HoldDialog dialog(HoldKind::Silence, {groupSelector("South region")}, kNow);
    EXPECT_EQ(test::child<QLabel>(dialog, "scopeLabel")->text(), "group South region");
    // The first two ends count from kNow. The third is a time of day: 8:00 on the 5th, the
    // calendar day after kNow, although 8:00 on the 4th is still ahead at 1:10.
    const struct {
        const char* choice;
        std::int64_t end;
    } ends[] = {
        {"oneHourChoice", kNow + 3600},
        {"fourHoursChoice", kNow + 4 * 3600},
        {"untilEightChoice", QDateTime(QDate(2027, 1, 5), QTime(8, 0)).toSecsSinceEpoch()},
    };
    test::child<QLineEdit>(dialog, "reasonEdit")->setText("router firmware");
    for (const auto& e : ends) {
        test::child<QRadioButton>(dialog, e.choice)->click();
        const Hold hold = dialog.hold();
        EXPECT_EQ(hold.end, e.end) << e.choice;
        EXPECT_EQ(hold.start, kNow);
        EXPECT_TRUE(okOf(dialog)->isEnabled()) << e.choice;
    }
    // A custom end is taken as the user set it; its edit works only while chosen.
    auto* custom = test::child<QDateTimeEdit>(dialog, "customEndEdit");
    EXPECT_FALSE(custom->isEnabled());
    test::child<QRadioButton>(dialog, "customEndChoice")->click();
    EXPECT_TRUE(custom->isEnabled());
    custom->setDateTime(QDateTime(QDate(2027, 1, 9), QTime(17, 30)));
    EXPECT_EQ(dialog.hold().end, QDateTime(QDate(2027, 1, 9), QTime(17, 30)).toSecsSinceEpoch());
    EXPECT_EQ(dialog.hold().kind, HoldKind::Silence);
    EXPECT_EQ(dialog.hold().reason, "router firmware");
    EXPECT_EQ(dialog.hold().scope.size(), 1u);
}

TEST(HoldDialogTest, NothingIsMadeWithoutAReasonAnAuthorOrAnEndAfterNow) {
    HoldDialog dialog(HoldKind::Silence, sitesScope({"10.0.0.1", "10.0.0.2"}), kNow);
    EXPECT_EQ(test::child<QLabel>(dialog, "scopeLabel")->text(), "2 sites: 10.0.0.1, 10.0.0.2");
    auto* reason = test::child<QLineEdit>(dialog, "reasonEdit");
    auto* author = test::child<QLineEdit>(dialog, "authorEdit");
    EXPECT_EQ(author->text(), loginName()) << "the user's login name unless changed";
    EXPECT_FALSE(okOf(dialog)->isEnabled()) << "no reason yet";
    reason->setText("   ");
    EXPECT_FALSE(okOf(dialog)->isEnabled()) << "blanks are no reason";
    reason->setText(QString(1001, QLatin1Char('x')));
    EXPECT_FALSE(okOf(dialog)->isEnabled()) << "longer than the file keeps";
    EXPECT_TRUE(okOf(dialog)->toolTip().contains("1001 bytes")) << okOf(dialog)->toolTip().toStdString();
    reason->setText("  firmware  ");
    EXPECT_TRUE(okOf(dialog)->isEnabled());
    EXPECT_EQ(dialog.hold().reason, "firmware");
    author->clear();
    EXPECT_FALSE(okOf(dialog)->isEnabled()) << "no author";
    // The author is filled in again so that only the end can still disable OK.
    author->setText("ana");
    test::child<QRadioButton>(dialog, "customEndChoice")->click();
    test::child<QDateTimeEdit>(dialog, "customEndEdit")->setDateTime(QDateTime::fromSecsSinceEpoch(kNow));
    EXPECT_FALSE(okOf(dialog)->isEnabled()) << "an end that is now is no silence";
    // 91 days is past the limit. OK coming back on shows that the edit did leave kNow, so the end
    // lies after now.
    test::child<QDateTimeEdit>(dialog, "customEndEdit")->setDateTime(QDateTime::fromSecsSinceEpoch(kNow + 91LL * 86400));
    EXPECT_LE(dialog.hold().end, kNow + kLongestHoldSeconds) << "the edit goes no further than 90 days";
    EXPECT_TRUE(okOf(dialog)->isEnabled());
}

TEST(HoldDialogTest, AnAcknowledgementAsksOnlyWhyAndByWhom) {
    HoldDialog dialog(HoldKind::Ack, sitesScope({"10.0.0.1"}), kNow);
    EXPECT_EQ(dialog.windowTitle(), "Acknowledge");
    // Searched by type with no name, so a radio button anywhere in the dialog would fail this.
    EXPECT_EQ(dialog.findChild<QRadioButton*>(), nullptr);
    EXPECT_EQ(test::child<QLabel>(dialog, "ackEndLabel")->text(), "until the site recovers");
    EXPECT_FALSE(okOf(dialog)->isEnabled());
    test::child<QLineEdit>(dialog, "reasonEdit")->setText("known: the line is cut");
    EXPECT_TRUE(okOf(dialog)->isEnabled());
    EXPECT_EQ(dialog.hold().kind, HoldKind::Ack);
}

}  // namespace
}  // namespace quorlan
