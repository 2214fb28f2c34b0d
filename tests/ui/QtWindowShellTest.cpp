/*
 * Checks how QtWindowShell draws attention to a window and how it shows a message. The attention
 * call is replaced by a closure that records the widget, so the first test can count requests
 * while the window is inactive and then active. The second reads the message box while it is open,
 * through a modal watcher.
 */
#include "ui/qt/QtWindowShell.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTest>

#include "tests/ui/ModalWatcher.h"

namespace quorlan {
namespace {

TEST(QtWindowShell, ADownWhileTheWindowIsNotActiveAsksForAttention) {
    QMainWindow window;
    auto* pages = new QTabWidget(&window);
    window.setCentralWidget(pages);
    std::vector<QWidget*> alerted;
    QtWindowShell shell(window, *pages, [&](QWidget* w) { alerted.push_back(w); });

    // The window has not been shown yet, so it cannot be active.
    ASSERT_FALSE(window.isActiveWindow());
    shell.beep();
    EXPECT_EQ(alerted, std::vector<QWidget*>{&window});

    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    shell.beep();
    EXPECT_EQ(alerted.size(), 1u) << "a window in front needs no mark";
}

// The permission message names a command to run: its text can be selected and copied,
// also under a style that does not make message texts selectable by itself.
TEST(QtWindowShell, MessageTextsCanBeSelected) {
    // The style belongs to the whole application, so it is put back at the end for later tests.
    // Its name is kept, not the object, because setStyle deletes the style it replaces.
    const QString styleBefore = QApplication::style()->name();
    QApplication::setStyle(QStyleFactory::create("Windows"));
    QMainWindow window;
    auto* pages = new QTabWidget(&window);
    window.setCentralWidget(pages);
    QtWindowShell shell(window, *pages);
    Qt::TextInteractionFlags flags;
    QString text;
    // Text and flags are copied out while the box is open, for the checks after showMessage
    // returns.
    test::ModalWatcher watcher([&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            flags = box->textInteractionFlags();
            text = box->text();
        }
    });
    shell.showMessage("sudo setcap cap_net_raw+ep /usr/local/bin/quorlan", "Quorlan");
    EXPECT_EQ(text, "sudo setcap cap_net_raw+ep /usr/local/bin/quorlan");
    EXPECT_TRUE(flags.testFlag(Qt::TextSelectableByMouse));
    QApplication::setStyle(QStyleFactory::create(styleBefore));
}

}  // namespace
}  // namespace quorlan
