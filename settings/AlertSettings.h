#pragma once

#include <functional>
#include <string>
#include <vector>

#include "settings/Settings.h"
#include "platform/BlockingJobs.h"
#include "state/WindowOps.h"
#include "state/ProgramState.h"

namespace quorlan {

// Section "Alerts" of the settings file: how changes reach the user beyond the log line
// and the beep.
struct AlertSettings {
    bool notifications = true;  // Notifications=
    bool sound = true;          // Sound=
    bool tray = true;           // Tray=
    bool keepInTray = false;    // KeepInTray=
    std::string command;        // Command=: an executable run on every change
    // AckEnds=: how long a site acknowledged DOWN must be Up for the acknowledgement to end,
    // in seconds; read at start-up, never written.
    int ackEnds = 600;
    bool degradedNotifications = true;  // DegradedNotifications=: the window tells degraded links
    // DegradedCommand=: the command runs for degraded links too; read, never written.
    bool degradedCommand = true;
    bool operator==(const AlertSettings&) const = default;
};

// [Alerts] Alertmanager= (base URLs, comma-separated; "" sends nothing) and Vantage= (the
// name this place gives its alerts; the host name when missing). Read at start-up.
struct AlertmanagerSettings {
    std::string urls;
    std::string vantage;
    bool operator==(const AlertmanagerSettings&) const = default;
};
// An address that is no http:// or https:// one is left out, and said in `wrong`.
AlertmanagerSettings parseAlertmanagerSettings(const std::string& settingsText, const std::string& hostName,
                                               std::vector<std::string>* wrong = nullptr);
// This machine's name, the vantage's default.
std::string thisHostName();

// The "Alerts" section of a settings text. A flag is on for any number but 0; a missing
// value keeps its default, and so does a wrong one (not a number; AckEnds not above 0),
// which then adds a line to `wrong`: the key, the value and what is used instead.
AlertSettings parseAlertSettings(const std::string& settingsText, std::vector<std::string>* wrong = nullptr);
// The same from the settings file; the defaults when it is missing or unreadable (start-up
// tells of an unreadable one).
AlertSettings ReadAlertSettings(const ProgramState& state);
// Writes every key of section "Alerts" in one replacement of the file.
SettingsWrite alertSettingsWrite(const ProgramState& state, const AlertSettings& settings);

struct AlertSettingsApplyDeps {
    const ProgramState& state;  // where the settings file is
    WindowShell& window;        // a write that fails is told in a message box
    BlockingJobs& jobs;
    std::function<void(const AlertSettings&)> takeEffect;
};

// The Alerts group's changes: each takes effect at once and is written to the settings
// file off the window's thread.
class AlertSettingsApply {
public:
    AlertSettingsApply(AlertSettingsApplyDeps deps, AlertSettings initial);

    const AlertSettings& current() const { return current_; }
    // The same settings again change nothing and write nothing.
    void change(const AlertSettings& next);

private:
    AlertSettingsApplyDeps d_;
    AlertSettings current_;
};

}  // namespace quorlan
