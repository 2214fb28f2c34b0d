#include "ui/MainWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "platform/ProfileFile.h"
#include "platform/qt/QtEventLoop.h"
#include "tests/support/QtChild.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/TempDir.h"
#include "ui/LogMemo.h"
#include "ui/PingPage.h"

namespace quorlan {
namespace {

struct WiredWindow : ::testing::Test {
    test::TempDir dir;
    QtEventLoop loop;
    test::ScriptedEchoService echo{loop};
    test::FakeNetworkServices net;
    std::unique_ptr<MainWindow> form;

    WiredWindow() {
        form = std::make_unique<MainWindow>(MainWindow::Services{loop, echo, net, dir.folder(), QString(), nullptr, dir.file("history.sqlite")});
    }
    PingPage* pingPage() const { return test::child<QWidget>(*form, "pingPage")->findChild<PingPage*>(); }
};

TEST_F(WiredWindow, TheCommandsAreEnabledAndThePingPageSitsOnItsTab) {
    for (QAction* a : {test::child<QAction>(*form, "newListAction"), test::child<QAction>(*form, "editListAction"), test::child<QAction>(*form, "monitorListAction"), test::child<QAction>(*form, "saveLogAction"), test::child<QAction>(*form, "openLogAction"), test::child<QAction>(*form, "clearLogAction"),
                       test::child<QAction>(*form, "contextClearAction")})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    ASSERT_NE(pingPage(), nullptr);
    EXPECT_TRUE(test::child<QPushButton>(*pingPage(), "pingButton")->isEnabled());
}

// Presses `button` of the next message box.
void answerNextQuestion(QMessageBox::StandardButton button) {
    QTimer::singleShot(0, [button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        box->button(button)->click();
    });
}

TEST_F(WiredWindow, ClearFromTheMenuAndThePopupAsksFirst) {
    test::child<LogMemo>(*form, "logMemo")->appendLine("one");
    answerNextQuestion(QMessageBox::No);
    test::child<QAction>(*form, "contextClearAction")->trigger();
    EXPECT_EQ(test::child<LogMemo>(*form, "logMemo")->text(), "one\r\n");

    answerNextQuestion(QMessageBox::Yes);
    test::child<QAction>(*form, "clearLogAction")->trigger();
    EXPECT_EQ(test::child<LogMemo>(*form, "logMemo")->text(), "");
}

TEST_F(WiredWindow, MonitorLoadsTheChosenFileAndRemembersIt) {
    dir.write("sites.dat", "10.0.0.1\tLeeds\n");
    test::child<LogMemo>(*form, "logMemo")->appendLine("old line");
    QTimer::singleShot(0, [this] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Monitor Sites in DAT file");
        dialog->selectFile(QString::fromStdString(dir.file("sites.dat")));
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
    test::child<QAction>(*form, "monitorListAction")->trigger();

    EXPECT_EQ(form->state().dataFilePath, dir.file("sites.dat"));
    EXPECT_EQ(form->grid().cell(SiteGrid::Location, 1), "Leeds");
    EXPECT_EQ(test::child<LogMemo>(*form, "logMemo")->text(), "");
    EXPECT_TRUE(form->timers().siteTimer->enabled());
    EXPECT_EQ(ProfileText(readProfileFile(dir.file("trov.ini")).text).readString("DatFile", "DatFile"),
              dir.file("sites.dat"));
}

TEST_F(WiredWindow, EnterOnThePingPageStartsASeriesPacedByTimer4) {
    PingPage* page = pingPage();
    ASSERT_NE(page, nullptr);
    test::child<QComboBox>(*page, "pingAddress")->setEditText("not-an-address");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(test::child<QComboBox>(*page, "pingAddress")->lineEdit(), &enter);

    EXPECT_FALSE(test::child<QPushButton>(*page, "pingButton")->isEnabled());
    EXPECT_TRUE(form->timers().pingTimer->enabled());
    EXPECT_EQ(test::child<QComboBox>(*page, "pingAddress")->count(), 1);
}

}  // namespace
}  // namespace quorlan
