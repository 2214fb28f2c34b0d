/*
 * Combines the [History] keys of the settings file with a path for the history file; a settings
 * file that cannot be read leaves the default limits.
 */
#include "settings/HistorySettingsFile.h"

#include <cstdlib>

#include "settings/Settings.h"
#include "settings/ProgramSettings.h"

namespace quorlan {

HistorySettings ReadHistorySettings(const ProgramState& state, const char* xdgDataHome, const char* home) {
    return historySettingsOf(readProgramSettings(settingsFilePath(state)).settings.history,
                             defaultHistoryPath(xdgDataHome, home));
}

HistorySettings ReadHistorySettings(const ProgramState& state) {
    return ReadHistorySettings(state, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

HistorySettings historySettingsFor(const std::string& currentFolder, const std::string& settingsFile,
                                   const std::string& historyPath) {
    ProgramState where;
    where.programFolder = currentFolder;
    // settingsFilePath appends the file name straight to programFolder, so "/srv/q" has to become
    // "/srv/q/"; an empty folder stays empty and gives a path relative to the current folder.
    if (!where.programFolder.empty() && where.programFolder.back() != '/') where.programFolder += '/';
    where.settingsFile = settingsFile;
    HistorySettings settings = ReadHistorySettings(where);
    if (!historyPath.empty()) settings.path = historyPath;
    return settings;
}

}  // namespace quorlan
