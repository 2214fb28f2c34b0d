/*
 * Opens the real yes/no message box and answers it both ways. The question blocks until a button
 * is pressed, so a zero timer, queued beforehand, inspects the box and clicks from within its
 * modal loop.
 */
#include "ui/qt/QtQuestions.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace quorlan {
namespace {

TEST(QtQuestions, AsksWithYesAsTheDefaultAndReturnsTheAnswer) {
    for (const auto answer : {QMessageBox::Yes, QMessageBox::No}) {
        QWidget parent;
        QtQuestions questions(&parent);
        QTimer::singleShot(0, [answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), "Are you sure ?");
            EXPECT_EQ(box->windowTitle(), "Clear Log");
            EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
            box->button(answer)->click();
        });
        // Yes must come back as true and No as false.
        EXPECT_EQ(questions.askYesNo("Are you sure ?", "Clear Log"), answer == QMessageBox::Yes);
    }
}

}  // namespace
}  // namespace quorlan
