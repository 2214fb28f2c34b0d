#pragma once

#include <string>

#include "state/ProgramState.h"

namespace quorlan {

// The [Alerts] section of the settings file. A switch reads as on for a non-zero integer
// and off for 0; missing or not a number, it keeps its default.
struct AlertSettings {
    bool notifications = true;  // Notifications=
    bool sound = true;          // Sound=
    bool tray = true;           // Tray=
    bool keepInTray = false;    // KeepInTray=
    std::string command;        // Command=: the executable run on every change; none when empty
};

AlertSettings ReadAlertSettings(const ProgramState& state);

}  // namespace quorlan
