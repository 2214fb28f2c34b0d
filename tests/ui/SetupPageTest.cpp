#include "ui/SetupPage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>

#include "ui/MainWindow.h"
#include "ui/UpDown.h"
#include "tests/support/FakeNameResolver.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/FixedWallClock.h"
#include "tests/support/QtChild.h"
#include "tests/support/QtJobs.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"
#include "tests/ui/ModalWatcher.h"

namespace quorlan {
namespace {

// The Setup page as a user meets it: shown, active, typed into from the keyboard.
class SetupPageUse : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<MainWindow>(
            MainWindow::Services{loop, echo, net, dir.folder(), QString(), &clock, dir.file("history.sqlite"), {}, &names});
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        page = test::child<SetupPage>(*form, "setupForm");
    }

    QTabWidget* pages() { return test::child<QTabWidget>(*form, "pages"); }
    void openSetup() {
        pages()->setCurrentIndex(1);
        QApplication::processEvents();
    }
    // Replaces the box's text by typing, as a user does.
    void type(SetupPage::Row row, const char* text) {
        QLineEdit* edit = page->edit(row);
        edit->setFocus(Qt::TabFocusReason);
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromLatin1(text));
    }
    // Leaves the page; returns the texts of the message boxes it opened.
    std::vector<std::string> leave() {
        std::vector<std::string> messages;
        test::ModalWatcher watcher([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) messages.push_back(box->text().toStdString());
        });
        pages()->setCurrentIndex(0);
        EXPECT_TRUE(test::finishJobs(form->jobs()));
        return messages;
    }

    test::TempDir dir;
    test::SimEventLoop loop;
    test::ScriptedEchoService echo{loop};
    test::FakeNameResolver names{loop};  // no DNS query leaves the test
    test::FakeNetworkServices net;
    test::FixedWallClock clock{test::localTime(2026, 12, 20, 14, 3, 7)};
    std::unique_ptr<MainWindow> form;
    SetupPage* page = nullptr;
};

TEST_F(SetupPageUse, ATypedValueIsAppliedWhenThePageIsLeftLikeAnArrowClick) {
    openSetup();
    type(SetupPage::SitesAtOnce, "8");
    type(SetupPage::DownAfter, "5");
    EXPECT_TRUE(leave().empty());
    EXPECT_EQ(form->state().settings.sitesAtOnce, 8);
    EXPECT_EQ(form->state().settings.downAfter, 5);
    EXPECT_NE(dir.read("trov.ini").find("SitesAtOnce=8\nDownAfter=5\n"), std::string::npos) << dir.read("trov.ini");
}

// The family is chosen from the keyboard like any row, applied and written on leaving.
TEST_F(SetupPageUse, TheAddressFamilyIsChosenAppliedAndWritten) {
    openSetup();
    QComboBox* family = page->addressFamily();
    EXPECT_EQ(family->currentText(), "Any") << "the default shown";
    family->setFocus(Qt::TabFocusReason);
    QTest::keyClick(family, Qt::Key_Down);
    QTest::keyClick(family, Qt::Key_Down);
    EXPECT_EQ(family->currentText(), "IPv6");
    EXPECT_TRUE(leave().empty());
    EXPECT_EQ(form->state().settings.addressFamily, AddressFamily::IPv6);
    EXPECT_NE(dir.read("trov.ini").find("AddressFamily=IPv6\n"), std::string::npos) << dir.read("trov.ini");
}

TEST_F(SetupPageUse, ARefusedTypedValueLeavesTheValuesInEffectInTheBoxes) {
    openSetup();
    type(SetupPage::SitesAtOnce, "70");
    type(SetupPage::Timeout, "70");
    EXPECT_EQ(leave(), (std::vector<std::string>{"Ping Time Out (sec) must be between 1 and 60."}));
    EXPECT_EQ(form->state().settings.pingTimeout, 2);
    EXPECT_EQ(form->state().settings.sitesAtOnce, 64);
    EXPECT_EQ(page->edit(SetupPage::Timeout)->text(), "2");
    EXPECT_EQ(page->edit(SetupPage::SitesAtOnce)->text(), "64") << "no box shows a value that is not in effect";
    EXPECT_EQ(dir.names().count("trov.ini"), 0u);

    // Nothing is left pending: coming back and leaving again applies nothing.
    openSetup();
    EXPECT_TRUE(leave().empty());
    EXPECT_EQ(dir.names().count("trov.ini"), 0u);
}

TEST_F(SetupPageUse, AnArrowAfterTypingStepsFromTheTypedValue) {
    openSetup();
    type(SetupPage::Timeout, "40");
    QTest::keyClick(page->edit(SetupPage::Timeout), Qt::Key_Up);
    EXPECT_EQ(page->edit(SetupPage::Timeout)->text(), "41");
    EXPECT_TRUE(leave().empty());
    EXPECT_EQ(form->state().settings.pingTimeout, 41);
}

// Every stop is an edit, which shows its focus with a caret; the up-downs draw none and
// their keys work in the edits.
TEST_F(SetupPageUse, ThePageOpensInItsFirstRowAndTabWalksTheEditsTopToBottom) {
    openSetup();
    ASSERT_EQ(QApplication::focusWidget(), page->edit(SetupPage::Timeout));
    std::vector<std::string> walk;
    for (std::size_t i = 0; i < SetupPage::RowCount; ++i) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        walk.push_back(focused->objectName().toStdString());
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(walk, (std::vector<std::string>{"timeoutEdit", "packetsEdit", "packetDelayEdit", "siteDelayEdit",
                                              "sitesAtOnceEdit", "downAfterEdit", "upAfterEdit", "lossWarnEdit",
                                              "rttWarnEdit", "echoesPerSecondEdit"}));
    for (std::size_t row = 0; row < SetupPage::RowCount; ++row)
        EXPECT_EQ(page->upDown(static_cast<SetupPage::Row>(row))->focusPolicy(), Qt::NoFocus);
}

// The seed's four rows keep their places; the group stands to their right, and nothing
// overlaps anything else, at the design size and when the window is small.
TEST_F(SetupPageUse, NoTwoPartsOfThePageOverlapAndASmallWindowScrolls) {
    openSetup();
    const QList<QWidget*> parts = page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (std::size_t row = 0; row < SetupPage::FirstGroupRow; ++row)
        EXPECT_EQ(page->edit(static_cast<SetupPage::Row>(row))->x(), page->edit(SetupPage::Timeout)->x());
    EXPECT_GE(page->edit(SetupPage::Packets)->y(), page->edit(SetupPage::Timeout)->y() + 21);
    const auto noOverlaps = [](const QList<QWidget*>& widgets) {
        for (QWidget* a : widgets) {
            for (QWidget* b : widgets) {
                if (a == b) continue;
                EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                    << a->objectName().toStdString() << " and " << b->objectName().toStdString();
            }
        }
    };
    noOverlaps(parts);
    QWidget* group = test::child<QWidget>(*page, "setupGroup");
    const QList<QWidget*> inGroup = group->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* a : inGroup) EXPECT_TRUE(group->rect().contains(a->geometry())) << a->objectName().toStdString();
    noOverlaps(inGroup);
    // The Alerts group stands to the right of the Visits and Warnings group, level with it.
    QWidget* alerts = test::child<QWidget>(*form, "alertsGroup");
    const QRect groupOnForm(group->mapTo(form.get(), QPoint()), group->size());
    const QRect alertsOnForm(alerts->mapTo(form.get(), QPoint()), alerts->size());
    EXPECT_EQ(alertsOnForm.top(), groupOnForm.top());
    EXPECT_GT(alertsOnForm.left(), groupOnForm.right());
    // A wider window gives the command's edit the room, not empty page.
    QWidget* command = test::child<QWidget>(*form, "commandEdit");
    form->resize(1000, form->height());
    QApplication::processEvents();
    const int commandAt1000 = command->width();
    form->resize(1200, form->height());
    QApplication::processEvents();
    EXPECT_EQ(command->width(), commandAt1000 + 200);

    form->resize(300, 200);
    QApplication::processEvents();
    EXPECT_GE(page->width(), page->minimumWidth()) << "the page keeps its size inside the scroll area";
    EXPECT_GT(page->minimumWidth(), test::child<QWidget>(*form, "setupScroll")->width());
}

}  // namespace
}  // namespace quorlan
