#pragma once

#include "history/HistoryStore.h"
#include "state/ProgramState.h"

namespace quorlan {

// Where history is kept and for how long: the file under $XDG_DATA_HOME (or
// ~/.local/share), and of the settings file's [History] Days= (hourly rollups and state
// changes, 400), RawDays= (every echo, 7) and MaxMegabytes= (the cap, 1024), each its
// default when missing or not a number. Days=0 or less keeps everything, MaxMegabytes=0
// or less sets no cap. The environment's values may be null.
HistorySettings ReadHistorySettings(const ProgramState& state, const char* xdgDataHome, const char* home);

// The same with this process's XDG_DATA_HOME and HOME.
HistorySettings ReadHistorySettings(const ProgramState& state);

// What a program started in `currentFolder` uses: trov.ini there or `settingsFile` when
// given, and `historyPath` in place of the file under $XDG_DATA_HOME when given.
HistorySettings historySettingsFor(const std::string& currentFolder, const std::string& settingsFile,
                                   const std::string& historyPath);

}  // namespace quorlan
