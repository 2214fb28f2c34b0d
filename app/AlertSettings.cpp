/*
 * Reads the alert switches and the command from the settings file, starting from the defaults,
 * which stand as they are when the file does not exist.
 */
#include "app/AlertSettings.h"

#include "app/Settings.h"
#include "platform/ProfileFile.h"
#include "platform/StrToInt.h"

namespace quorlan {

namespace {

void readSwitch(const ProfileEntries& section, const char* key, bool& value) {
    const std::string text = entryValue(section, key);
    if (text.empty()) return;
    // A text that does not parse leaves value as the caller set it, so a typing error cannot flip
    // a switch; "0" turns it off and "2" turns it on.
    if (const IntResult n = StrToInt(text); n.ok()) value = n.value != 0;
}

}  // namespace

AlertSettings ReadAlertSettings(const ProgramState& state) {
    AlertSettings settings;
    const ProfileFileText file = readProfileFile(settingsFilePath(state));
    if (!file.exists) return settings;
    const ProfileEntries section = ProfileText(file.text).readSection("Alerts");
    readSwitch(section, "Notifications", settings.notifications);
    readSwitch(section, "Sound", settings.sound);
    readSwitch(section, "Tray", settings.tray);
    readSwitch(section, "KeepInTray", settings.keepInTray);
    settings.command = entryValue(section, "Command");
    return settings;
}

}  // namespace quorlan
