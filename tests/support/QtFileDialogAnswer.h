#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quorlan::test {

// Answers the next file dialog, once the command that opens it is running: chooses
// `path` and accepts. The dialog's title is kept in the returned text for the test to check.
inline std::shared_ptr<QString> chooseInNextFileDialog(const std::string& path) {
    auto title = std::make_shared<QString>();
    QTimer::singleShot(0, [path, title] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        *title = dialog->windowTitle();
        dialog->selectFile(QString::fromStdString(path));
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
    return title;
}

}  // namespace quorlan::test
