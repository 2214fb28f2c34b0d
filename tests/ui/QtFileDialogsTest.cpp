#include "ui/QtFileDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

TEST(QtFileDialogs, ShowsTheStatesSettings) {
    test::TempDir dir;
    const FileDialogState state{"Edit a DAT file", "dat", datFileFilters(), 2, dir.file("sites.dat")};
    QFileDialog dialog;
    configureFileDialog(dialog, state);

    EXPECT_EQ(dialog.windowTitle(), "Edit a DAT file");
    EXPECT_EQ(dialog.defaultSuffix(), "") << "Open adds the extension itself, and only to a new name";
    EXPECT_EQ(dialog.nameFilters(), (QStringList{"*.dat (*.dat)", "All Files (*)"}));
    EXPECT_EQ(dialog.selectedNameFilter(), "All Files (*)");
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(QDir(dialog.directory()).absolutePath(), QDir(QString::fromStdString(dir.folder())).absolutePath());
    EXPECT_EQ(nameFilters({"", "", logFileFilters(), 1, ""}), (QStringList{"*.log (*.log)", "All Files (*)"}));
}

// Answers the next modal file dialog with `name`, typed into the given folder.
void answerNextDialog(const QString& name, QString* seenTitle) {
    QTimer::singleShot(0, [=] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        *seenTitle = dialog->windowTitle();
        EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        dialog->selectFile(name);
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
}

TEST(QtFileDialogs, SaveReturnsTheFullPathWithTheDefaultExtension) {
    test::TempDir dir;
    QWidget parent;
    QtFileDialog save(QtFileDialog::Kind::Save, &parent);
    FileDialogState state{"Log Save", "log", logFileFilters(), 1, dir.file("first.log")};
    QString title;
    answerNextDialog("today", &title);

    ASSERT_TRUE(save.execute(state));

    EXPECT_EQ(title, "Log Save");
    EXPECT_EQ(state.fileName, dir.file("today.log"));
    EXPECT_EQ(state.filterIndex, 1);
}

TEST(QtFileDialogs, OpenTakesANameThatDoesNotExist) {
    test::TempDir dir;
    QWidget parent;
    QtFileDialog open(QtFileDialog::Kind::Open, &parent);
    FileDialogState state{"Monitor Sites in DAT file", "dat", datFileFilters(), 1, dir.file("x.dat")};
    QString title;
    answerNextDialog("not yet.dat", &title);

    ASSERT_TRUE(open.execute(state));
    EXPECT_EQ(state.fileName, dir.file("not yet.dat"));
}

}  // namespace
}  // namespace quorlan
