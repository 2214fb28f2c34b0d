/*
 * Shows a real MainWindow for each test and sends it key presses through QTest, then checks which
 * page is current and which widget holds the focus. The fixture builds the window on simulated
 * services and waits until it is active, because Qt reports a focus widget only within an active
 * window. A test first picks a page and puts the focus on a widget there, then sends the key to
 * that widget, so the key takes the same way through the widget's own key handling as a user's
 * would.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>

#include "ui/HelpWindow.h"
#include "ui/LogMemo.h"
#include "ui/MainWindow.h"
#include "tests/support/FakeNameResolver.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/FixedWallClock.h"
#include "tests/support/QtChild.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

// Handed to every window here, though only the Help window test opens it.
const QString kHelp = QStringLiteral(QUORLAN_FIXTURES "/../../docs/help/index.html");

class Keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<MainWindow>(MainWindow::Services{loop, echo, net, dir.folder(), kHelp, &clock, dir.file("history.sqlite"), {}, &names});
        form->show();
        QApplication::setActiveWindow(form.get());
        // Without an active window focusWidget() is null and the key presses have no target. A
        // fatal failure in SetUp also keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    QTabWidget* pages() { return test::child<QTabWidget>(*form, "pages"); }
    QWidget* widget(const char* name) { return test::child<QWidget>(*form, name); }

    // The window is given the folder, the loop and the fakes, so it has to go before them: members
    // are destroyed in reverse order, and form stays last for that reason.
    test::TempDir dir;
    test::SimEventLoop loop;
    test::ScriptedEchoService echo{loop};
    test::FakeNameResolver names{loop};  // no DNS query leaves the test
    test::FakeNetworkServices net;
    test::FixedWallClock clock{test::localTime(2026, 12, 20, 14, 3, 7)};
    std::unique_ptr<MainWindow> form;
};

// Each row: the page shown and the widget focused first, a key, and the page shown and
// the widget holding the focus afterwards ("" where the focus only has to leave).
TEST_F(Keyboard, EveryPageIsReachableFromEveryWidgetAndTheGridLetsTabGo) {
    // A null focusAfter checks the page alone. The rows run around the ring Monitor, Setup, Log,
    // Ping, History: forward from historyPage gives monitorPage, and back from monitorPage gives
    // historyPage. Shift+Tab is written as Key_Backtab, the key Qt delivers for it.
    const struct {
        const char* name;
        const char* page;
        const char* focused;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* pageAfter;
        const char* focusAfter;  // "": anywhere but `focused`
    } rows[] = {
        {"grid, Ctrl+Tab", "monitorPage", "siteTable", Qt::Key_Tab, Qt::ControlModifier, "setupPage", nullptr},
        {"grid, Ctrl+PgDn", "monitorPage", "siteTable", Qt::Key_PageDown, Qt::ControlModifier, "setupPage", nullptr},
        {"grid, Ctrl+Shift+Tab wraps", "monitorPage", "siteTable", Qt::Key_Backtab,
         Qt::ControlModifier | Qt::ShiftModifier, "historyPage", nullptr},
        {"grid, Ctrl+PgUp wraps", "monitorPage", "siteTable", Qt::Key_PageUp, Qt::ControlModifier, "historyPage",
         nullptr},
        {"grid, Tab leaves it", "monitorPage", "siteTable", Qt::Key_Tab, Qt::NoModifier, "monitorPage", ""},
        {"grid, Shift+Tab leaves it", "monitorPage", "siteTable", Qt::Key_Backtab, Qt::ShiftModifier,
         "monitorPage", ""},
        {"Setup edit, Ctrl+PgDn", "setupPage", "timeoutEdit", Qt::Key_PageDown, Qt::ControlModifier, "logPage",
         nullptr},
        {"log, Tab leaves it", "logPage", "logMemo", Qt::Key_Tab, Qt::NoModifier, "logPage", ""},
        {"log, Shift+Tab leaves it", "logPage", "logMemo", Qt::Key_Backtab, Qt::ShiftModifier, "logPage", ""},
        {"log, Ctrl+Tab", "logPage", "logMemo", Qt::Key_Tab, Qt::ControlModifier, "pingPage", "pingAddress"},
        {"log, Ctrl+Shift+Tab", "logPage", "logMemo", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier,
         "setupPage", nullptr},
        {"ping address, Ctrl+Tab", "pingPage", "pingAddress", Qt::Key_Tab, Qt::ControlModifier, "historyPage",
         nullptr},
        {"history table, Ctrl+Tab wraps", "historyPage", "historyTable", Qt::Key_Tab, Qt::ControlModifier,
         "monitorPage", nullptr},
        {"history table, Ctrl+Shift+Tab", "historyPage", "historyTable", Qt::Key_Backtab,
         Qt::ControlModifier | Qt::ShiftModifier, "pingPage", "pingAddress"},
        {"ping address, Ctrl+PgUp", "pingPage", "pingAddress", Qt::Key_PageUp, Qt::ControlModifier, "logPage",
         nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row sets its own page, so no row depends on where the one before it ended. The page
        // comes before the focus because a widget on a hidden page cannot hold the focus.
        pages()->setCurrentWidget(widget(r.page));
        QWidget* focused = widget(r.focused);
        focused->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        // The focus may sit in a child of the named widget, which counts as being in it.
        ASSERT_TRUE(focused->hasFocus() || focused->isAncestorOf(QApplication::focusWidget()));

        QTest::keyClick(QApplication::focusWidget(), r.key, r.modifiers);
        QApplication::processEvents();

        EXPECT_EQ(pages()->currentWidget()->objectName().toStdString(), r.pageAfter);
        QWidget* now = QApplication::focusWidget();
        // A key that left the focus nowhere would strand a keyboard user, so this is checked even
        // for rows that name no widget.
        ASSERT_NE(now, nullptr);
        if (!r.focusAfter) continue;
        if (*r.focusAfter == '\0') {
            EXPECT_NE(now, focused) << "focus stayed in " << r.focused;
        } else {
            QWidget* expected = widget(r.focusAfter);
            EXPECT_TRUE(now == expected || expected->isAncestorOf(now)) << now->objectName().toStdString();
        }
    }
}

TEST_F(Keyboard, TabTypesNothingIntoTheLogWhoseLinesKeepTheirTabs) {
    auto* log = test::child<LogMemo>(*form, "logMemo");
    const std::string line = "DOWN\t10.0.0.1\tSun Dec 20, 2026 14:03:07\tLab";
    log->appendLine(line);
    pages()->setCurrentWidget(widget("logPage"));
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Tab, Qt::NoModifier}, std::pair{Qt::Key_Backtab, Qt::ShiftModifier}}) {
        log->setFocus(Qt::TabFocusReason);
        // The caret stands before DOWN with nothing selected, so a tab typed by mistake would show
        // up as an extra character in the text compared below.
        log->moveCursor(QTextCursor::Start);
        QTest::keyClick(log, key, modifiers);
        EXPECT_FALSE(log->hasFocus());
    }
    // The three tabs inside the line survive, and the two key presses add none.
    EXPECT_EQ(log->text(), line + "\r\n");
}

TEST_F(Keyboard, CtrlTabFromTheGridVisitsEveryPageInTurn) {
    widget("siteTable")->setFocus(Qt::TabFocusReason);
    QStringList visited;
    // Five presses for five pages: the fifth has to come back to monitorPage. Each press goes to
    // whatever took the focus on the page just opened, so a page that swallowed Ctrl+Tab would
    // appear twice in the list.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        visited << pages()->currentWidget()->objectName();
    }
    EXPECT_EQ(visited, (QStringList{"setupPage", "logPage", "pingPage", "historyPage", "monitorPage"}));
}

TEST_F(Keyboard, TheHelpWindowClosesOnEscapeAndCtrlW) {
    // The second round opens the window again after Escape has closed it, so reopening is covered
    // too.
    for (const QKeyCombination keys : {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)}) {
        SCOPED_TRACE(QKeySequence(keys).toString().toStdString());
        form->showHelp();
        HelpWindow* help = form->helpWindow();
        ASSERT_NE(help, nullptr);
        QApplication::setActiveWindow(help);
        ASSERT_TRUE(QTest::qWaitForWindowActive(help));
        // Seen open first, so that being hidden afterwards can only come from the key.
        ASSERT_TRUE(help->isVisible());
        // Sent to the browser inside the window, where a reader's focus is: the key must close the
        // window from there.
        QTest::keyClick(help->browser(), keys.key(), keys.keyboardModifiers());
        EXPECT_FALSE(help->isVisible());
    }
}

}  // namespace
}  // namespace quorlan
