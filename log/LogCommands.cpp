/*
 * Carries out the log menu's commands by joining the dialogs, the log text, the editor and the
 * message window, all held by reference and so required to outlive this object. Save and open
 * follow one path: prepare the dialog state, stop if it is cancelled, complete the file name, act,
 * and show any error text.
 */
#include "log/LogCommands.h"

#include "log/LogFile.h"

namespace quorlan {
namespace {
constexpr const char* MessageCaption = "Quorlan";
}

LogCommands::LogCommands(LogCommandDeps deps) : d_(deps) {}

FileDialogState LogCommands::initialSaveDlg() {
    FileDialogState state;
    state.title = SaveTitle;
    return state;
}

FileDialogState LogCommands::initialOpenDlg() {
    FileDialogState state;
    state.title = OpenTitle;
    return state;
}

void LogCommands::Save1Click() {
    d_.SaveDlg.defaultExtension = "log";
    d_.SaveDlg.filters = logFileFilters();
    if (!d_.saveDialog.execute(d_.SaveDlg)) return;
    d_.SaveDlg.fileName = withDefaultExtension(d_.SaveDlg.fileName, d_.SaveDlg.defaultExtension);
    // The text of this moment: lines appended while the dialog was open are included.
    const std::string error = saveLogFile(d_.SaveDlg.fileName, d_.log.text());
    if (!error.empty()) d_.window.showMessage(error, MessageCaption);
}

void LogCommands::Open1Click() {
    // Set on every call because this state is shared, and another user of it may have left a
    // different title.
    d_.OpenDlg.title = OpenTitle;
    d_.OpenDlg.defaultExtension = "log";
    d_.OpenDlg.filters = logFileFilters();
    if (!d_.openDialog.execute(d_.OpenDlg)) return;
    d_.OpenDlg.fileName = withDefaultExtension(d_.OpenDlg.fileName, d_.OpenDlg.defaultExtension);
    const std::string error = d_.editor.startEditor(d_.OpenDlg.fileName);
    if (!error.empty()) d_.window.showMessage(error, MessageCaption);
}

void LogCommands::clear1Click() {
    if (d_.questions.askYesNo("Are you sure ?", "Clear Log")) d_.log.clear();
}

}  // namespace quorlan
