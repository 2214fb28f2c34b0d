#pragma once

#include <string>

#include "state/ProgramState.h"
#include "platform/WindowOps.h"

namespace quorlan {

// ProgramFolder + "trov.ini".
std::string settingsFilePath(const ProgramState& state);

// Reads the "Ping" and "DatFile" sections of the settings file into the state, then sets
// the Setup page's up-downs to the settings, file or no file. A value that does not
// convert ends the reading silently; what was read before it stays.
void ReadSettings(ProgramState& state, SetupControls& setup);

// Writes "Ping1".."Ping4" and "SitesAtOnce" of section "Ping" in one replacement of the file. Returns why
// the file could not be written, or the empty text on success.
std::string WritePingSettings(const ProgramState& state);

// Writes key "DatFile" of section "DatFile" with state.dataFilePath. Returns why the file
// could not be written, or the empty text on success.
std::string WriteDatFileSetting(const ProgramState& state);

}  // namespace quorlan
