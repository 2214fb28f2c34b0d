/*
 * Runs a whole TForm1 on a real Qt event loop, with a scripted echo service, fake network services
 * and a temporary folder. The tests trigger the form's actions or send a key event, then read the
 * result back from the log, the grid, the timers or the ini file. A modal dialog holds up
 * trigger() until it is closed, so its answer has to be queued on a zero timer before the action
 * is triggered.
 */
#include "ui/TForm1.h"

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
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/TempDir.h"
#include "ui/LogMemo.h"
#include "ui/PingPage.h"

namespace quorlan {
namespace {

// The form is declared last, so it is destroyed before the loop and the services it was given.
struct WiredWindow : ::testing::Test {
    test::TempDir dir;
    QtEventLoop loop;
    test::ScriptedEchoService echo{loop};
    test::FakeNetworkServices net;
    std::unique_ptr<TForm1> form;

    WiredWindow() {
        form = std::make_unique<TForm1>(TForm1::Services{loop, echo, net, dir.folder(), QString()});
    }
    PingPage* pingPage() const { return form->TabSheet4->findChild<PingPage*>(); }
};

TEST_F(WiredWindow, TheCommandsAreEnabledAndThePingPageSitsOnItsTab) {
    for (QAction* a : {form->New1, form->Edit5, form->Open2, form->Save1, form->Open1, form->clear1,
                       form->Delete1})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    ASSERT_NE(pingPage(), nullptr);
    EXPECT_TRUE(pingPage()->pbutton->isEnabled());
}

// Presses `button` of the next message box.
void answerNextQuestion(QMessageBox::StandardButton button) {
    // The timer can fire only once events are processed again, which here is inside the box's own
    // modal loop. Calling this after trigger() would be too late.
    QTimer::singleShot(0, [button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        box->button(button)->click();
    });
}

TEST_F(WiredWindow, ClearFromTheMenuAndThePopupAsksFirst) {
    form->memo->appendLine("one");
    answerNextQuestion(QMessageBox::No);
    form->Delete1->trigger();
    EXPECT_EQ(form->memo->text(), "one\r\n");

    answerNextQuestion(QMessageBox::Yes);
    form->clear1->trigger();
    EXPECT_EQ(form->memo->text(), "");
}

TEST_F(WiredWindow, MonitorLoadsTheChosenFileAndRemembersIt) {
    dir.write("sites.dat", "10.0.0.1\tLeeds\n");
    form->memo->appendLine("old line");
    QTimer::singleShot(0, [this] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Monitor Sites in DAT file");
        dialog->selectFile(QString::fromStdString(dir.file("sites.dat")));
        // QFileDialog keeps accept() protected, so it is called by name. The direct connection
        // closes the dialog before this lambda returns.
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
    form->Open2->trigger();

    EXPECT_EQ(form->state().DataFilePath, dir.file("sites.dat"));
    EXPECT_EQ(form->grid().cell(SiteGrid::Location, 1), "Leeds");
    EXPECT_EQ(form->memo->text(), "");
    EXPECT_TRUE(form->timers().Timer2->enabled());
    // Reading the ini file back from disk shows that the path was stored and not just held in the
    // form's state.
    EXPECT_EQ(ProfileText(readProfileFile(dir.file("trov.ini")).text).readString("DatFile", "DatFile"),
              dir.file("sites.dat"));
}

TEST_F(WiredWindow, EnterOnThePingPageStartsASeriesPacedByTimer4) {
    PingPage* page = pingPage();
    ASSERT_NE(page, nullptr);
    // setEditText() adds nothing to the drop-down list, so the one entry counted at the end comes
    // from handling Enter.
    page->pedit->setEditText("not-an-address");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(page->pedit->lineEdit(), &enter);

    EXPECT_FALSE(page->pbutton->isEnabled());
    EXPECT_TRUE(form->timers().Timer4->enabled());
    EXPECT_EQ(page->pedit->count(), 1);
}

}  // namespace
}  // namespace quorlan
