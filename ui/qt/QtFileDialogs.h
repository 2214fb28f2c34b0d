#pragma once

#include <QString>
#include <QStringList>

#include "platform/FileDialogs.h"

class QFileDialog;
class QWidget;

namespace quorlan {

// Qt's filter strings for `state`'s entries: "*.log (*.log)", "All Files (*)".
QStringList nameFilters(const FileDialogState& state);

// Sets up `dialog` from `state`: title, filters, the selected entry and the file name
// (the Save flavour also sets the default suffix). Qt's own dialog, not the desktop's, so tests and Xvfb behave the same.
void configureFileDialog(QFileDialog& dialog, const FileDialogState& state);
// Copies the chosen file and filter entry back into `state`.
void readBackFileDialog(const QFileDialog& dialog, FileDialogState& state);

class QtFileDialog : public FileDialog {
public:
    enum class Kind { Open, Save };

    QtFileDialog(Kind kind, QWidget* parent) : kind_(kind), parent_(parent) {}
    bool execute(FileDialogState& state) override;

private:
    Kind kind_;
    QWidget* parent_;
};

}  // namespace quorlan
