/*
 * Runs the log's save, open and clear commands. Save and open each show a file dialog on state
 * kept outside the class, then hand the chosen name to the shared job runner. A cancelled dialog
 * ends the command with nothing queued. Failures reach the callbacks as text for the window, and
 * empty text means success.
 */
#include "commands/LogCommands.h"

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
    d_.logSaveDialogState.fileName = withDefaultExtension(d_.logSaveDialogState.fileName, d_.logSaveDialogState.defaultExtension);
    // The text of this moment: lines appended while the dialog was open are included.
    d_.jobs.run([path = d_.logSaveDialogState.fileName, bytes = d_.log.text()] { return saveLogFile(path, bytes); },
                [&window = d_.window](const std::string& error) {
                    if (!error.empty()) window.showMessage(error, MessageCaption);
                });
}

void LogCommands::open() {
    // The Data menu puts its own title in this shared state, so the title is set at each use.
    d_.openDialogState.title = OpenTitle;
    d_.openDialogState.defaultExtension = "log";
    d_.openDialogState.filters = logFileFilters();
    if (!d_.openDialog.execute(d_.openDialogState)) return;
    d_.openDialogState.fileName =
        withDefaultExtensionIfNew(d_.openDialogState.fileName, d_.openDialogState.defaultExtension);
    // Behind any save still under way, so the editor reads the log just saved.
    d_.jobs.run([] { return std::string(); },
                [&editor = d_.editor, &window = d_.window, path = d_.openDialogState.fileName](const std::string&) {
                    // The editor starts in the callback, as the job itself does nothing. The path
                    // is a copy because another command may change the shared dialog state first.
                    const std::string error = editor.startEditor(path);
                    if (!error.empty()) window.showMessage(error, MessageCaption);
                });
}

void LogCommands::clear() {
    if (d_.questions.askYesNo("Are you sure ?", "Clear Log")) d_.log.clear();
}

}  // namespace quorlan
