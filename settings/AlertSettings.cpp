#include "settings/AlertSettings.h"

#include <unistd.h>

#include "settings/ProgramSettings.h"
#include "platform/ProfileFile.h"
#include "platform/StrToInt.h"

namespace quorlan {

namespace {

constexpr const char* kSection = "Alerts";

struct Flag {
    const char* key;
    bool AlertSettings::*field;
};

constexpr Flag kFlags[] = {
    {"Notifications", &AlertSettings::notifications},
    {"Sound", &AlertSettings::sound},
    {"Tray", &AlertSettings::tray},
    {"KeepInTray", &AlertSettings::keepInTray},
    {"DegradedNotifications", &AlertSettings::degradedNotifications},
};

constexpr const char* kCommandKey = "Command";

}  // namespace

AlertSettings parseAlertSettings(const std::string& settingsText) {
    AlertSettings settings;
    const ProfileEntries entries = ProfileText(settingsText).readSection(kSection);
    for (const Flag& flag : kFlags) {
        const std::string text = entryValue(entries, flag.key);
        if (text.empty()) continue;
        if (const IntResult n = StrToInt(text); n.ok()) settings.*flag.field = n.value != 0;
    }
    settings.command = entryValue(entries, kCommandKey);
    // Only in the file: the window has no box for it, so its writes leave it as it is.
    if (const IntResult n = StrToInt(entryValue(entries, "DegradedCommand")); n.ok()) settings.degradedCommand = n.value != 0;
    if (const IntResult n = StrToInt(entryValue(entries, "AckEnds")); n.ok() && n.value > 0) settings.ackEnds = n.value;
    return settings;
}

AlertmanagerSettings parseAlertmanagerSettings(const std::string& settingsText, const std::string& hostName) {
    const ProfileEntries entries = ProfileText(settingsText).readSection(kSection);
    AlertmanagerSettings s{entryValue(entries, "Alertmanager"), entryValue(entries, "Vantage")};
    if (s.vantage.empty()) s.vantage = hostName;
    return s;
}

std::string thisHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

AlertSettings ReadAlertSettings(const ProgramState& state) {
    return readProgramSettings(settingsFilePath(state)).settings.alerts;
}

SettingsWrite alertSettingsWrite(const ProgramState& state, const AlertSettings& settings) {
    ProfileEntries entries;
    for (const Flag& flag : kFlags) entries.emplace_back(flag.key, settings.*flag.field ? "1" : "0");
    entries.emplace_back(kCommandKey, settings.command);
    return [path = settingsFilePath(state), entries = std::move(entries)] {
        return writeProfileStrings(path, kSection, entries);
    };
}

AlertSettingsApply::AlertSettingsApply(AlertSettingsApplyDeps deps, AlertSettings initial)
    : d_(std::move(deps)), current_(std::move(initial)) {}

void AlertSettingsApply::change(const AlertSettings& next) {
    if (next == current_) return;
    current_ = next;
    if (d_.takeEffect) d_.takeEffect(current_);
    d_.jobs.run(alertSettingsWrite(d_.state, current_),
                [&window = d_.window, path = settingsFilePath(d_.state)](const std::string& writeError) {
                    if (!writeError.empty())
                        window.showMessage("The alert settings could not be saved to " + path + ": " +
                                               writeError + ". They are in use until Quorlan is closed.",
                                           "Quorlan");
                });
}

}  // namespace quorlan
