#pragma once

#include "history/HistoryStore.h"
#include "state/ProgramState.h"

namespace quorlan {

// Where history is kept and for how long: the file under $XDG_DATA_HOME (or
// ~/.local/share), and [History] Days= of the settings file, 30 when missing or not a
// number. Days=0 or less keeps everything. The environment's values may be null.
HistorySettings ReadHistorySettings(const ProgramState& state, const char* xdgDataHome, const char* home);

// The same with this process's XDG_DATA_HOME and HOME.
HistorySettings ReadHistorySettings(const ProgramState& state);

// What a program started in `currentFolder` uses: trov.ini there or `settingsFile` when
// given, and `historyPath` in place of the file under $XDG_DATA_HOME when given.
HistorySettings historySettingsFor(const std::string& currentFolder, const std::string& settingsFile,
                                   const std::string& historyPath);

}  // namespace quorlan
