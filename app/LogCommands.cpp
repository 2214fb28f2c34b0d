/*
 * Saves, opens and clears the log through the dialogs, editor and window it is given. Saving and
 * opening take the same path: prepare the dialog state, run the dialog, complete the chosen name,
 * act on it, and show a message only when the returned error text is not empty. A dialog that
 * returns false ends the command there, with nothing written or opened.
 */
#include "app/LogCommands.h"

#include "log/LogFile.h"

namespace quorlan {
namespace {
constexpr const char* MessageCaption = "Quorlan";
}

LogCommands::LogCommands(LogCommandDeps deps) : d_(deps) {}

FileDialogState LogCommands::initialLogSaveDialogState() {
    FileDialogState state;
    state.title = SaveTitle;
    return state;
}

FileDialogState LogCommands::initialOpenDialogState() {
    FileDialogState state;
    state.title = OpenTitle;
    return state;
}

void LogCommands::save() {
    d_.logSaveDialogState.defaultExtension = "log";
    d_.logSaveDialogState.filters = logFileFilters();
    if (!d_.saveDialog.execute(d_.logSaveDialogState)) return;
    // The completed name goes back into the dialog state, so that state names the file handed to
    // the save.
    d_.logSaveDialogState.fileName = withDefaultExtension(d_.logSaveDialogState.fileName, d_.logSaveDialogState.defaultExtension);
    // The text of this moment: lines appended while the dialog was open are included.
    const std::string error = saveLogFile(d_.logSaveDialogState.fileName, d_.log.text());
    if (!error.empty()) d_.window.showMessage(error, MessageCaption);
}

void LogCommands::open() {
    d_.openDialogState.title = OpenTitle;
    d_.openDialogState.defaultExtension = "log";
    d_.openDialogState.filters = logFileFilters();
    if (!d_.openDialog.execute(d_.openDialogState)) return;
    d_.openDialogState.fileName = withDefaultExtension(d_.openDialogState.fileName, d_.openDialogState.defaultExtension);
    const std::string error = d_.editor.startEditor(d_.openDialogState.fileName);
    if (!error.empty()) d_.window.showMessage(error, MessageCaption);
}

void LogCommands::clear() {
    if (d_.questions.askYesNo("Are you sure ?", "Clear Log")) d_.log.clear();
}

}  // namespace quorlan
