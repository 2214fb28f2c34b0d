#include "ui/qt/QtFileDialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include "ui/DisplayText.h"

namespace quorlan {
namespace {
QString fromBytes(const std::string& s) { return toDisplayText(s); }
// Paths are the file system's bytes, decoded the way QFile opens them.
QString pathFromBytes(const std::string& s) { return QFile::decodeName(QByteArray::fromStdString(s)); }
std::string pathToBytes(const QString& s) { return QFile::encodeName(s).toStdString(); }
}  // namespace

QStringList nameFilters(const FileDialogState& state) {
    QStringList filters;
    for (const auto& f : state.filters)
        filters << fromBytes(f.display) + QStringLiteral(" (") + fromBytes(f.pattern) + QStringLiteral(")");
    return filters;
}

void configureFileDialog(QFileDialog& dialog, const FileDialogState& state) {
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setWindowTitle(fromBytes(state.title));
    const QStringList filters = nameFilters(state);
    dialog.setNameFilters(filters);
    if (state.filterIndex >= 1 && state.filterIndex <= filters.size())
        dialog.selectNameFilter(filters.at(state.filterIndex - 1));
    if (!state.fileName.empty()) {
        const QFileInfo file(pathFromBytes(state.fileName));
        if (file.isAbsolute()) dialog.setDirectory(file.absolutePath());
        dialog.selectFile(file.fileName());
    }
}

void readBackFileDialog(const QFileDialog& dialog, FileDialogState& state) {
    const QStringList chosen = dialog.selectedFiles();
    if (!chosen.isEmpty()) state.fileName = pathToBytes(chosen.front());
    const int index = static_cast<int>(dialog.nameFilters().indexOf(dialog.selectedNameFilter()));
    if (index >= 0) state.filterIndex = index + 1;
}

bool QtFileDialog::execute(FileDialogState& state) {
    QFileDialog dialog(parent_);
    configureFileDialog(dialog, state);
    if (kind_ == Kind::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // Qt adds it before it asks about overwriting, so the question names the file
        // that is written.
        dialog.setDefaultSuffix(fromBytes(state.defaultExtension));
    } else {
        // Like the old dialog, Open takes a name that does not exist. Qt would add the
        // default extension to every name, even an existing file's; the command adds it
        // to a new name only.
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::AnyFile);
    }
    if (dialog.exec() != QDialog::Accepted) return false;
    readBackFileDialog(dialog, state);
    return true;
}

}  // namespace quorlan
