/*
 * Reads the alert settings and the Alertmanager addresses out of the settings text, and writes
 * changed alert settings back. Reading starts from the defaults and replaces a value only when its
 * text is usable; otherwise the default stays and a line goes to `wrong`, if the caller passed
 * one. AlertSettingsApply holds the settings in use: a change is stored, put into effect and then
 * handed to the jobs as a write.
 */
#include "settings/AlertSettings.h"

#include <unistd.h>

#include "settings/ProgramSettings.h"
#include "platform/ProfileFile.h"
#include "platform/StrToInt.h"
#include "alerts/AlertmanagerAlert.h"

#include <string_view>

namespace quorlan {

namespace {

constexpr const char* kSection = "Alerts";

// Ties a key of the file to its member of AlertSettings. Parsing and writing both walk kFlags, so
// a flag added there is read and written alike.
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

namespace {

std::string defaultText(bool on) { return on ? "1" : "0"; }

// A flag is any whole number, 0 for off; anything else keeps the default and says so.
void readFlag(const ProfileEntries& entries, const char* key, bool& field, std::vector<std::string>* wrong) {
    const std::string text = entryValue(entries, key);
    // A missing key and an empty value look the same here: both keep the default without a
    // complaint.
    if (text.empty()) return;
    if (const IntResult n = StrToInt(text); n.ok()) {
        field = n.value != 0;
        return;
    }
    // `field` is assigned only on success, so it still holds the default that the message names.
    if (wrong)
        wrong->push_back("[Alerts] " + std::string(key) + "=" + text + " is not a number (0 for off, 1 for on); " +
                         defaultText(field) + ", the default, is used instead");
}

// rfind with position 0 can match only at the start, which makes this a prefix test; letter case
// counts.
bool isHttpUrl(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

}  // namespace

AlertSettings parseAlertSettings(const std::string& settingsText, std::vector<std::string>* wrong) {
    AlertSettings settings;
    const ProfileEntries entries = ProfileText(settingsText).readSection(kSection);
    for (const Flag& flag : kFlags) readFlag(entries, flag.key, settings.*flag.field, wrong);
    settings.command = entryValue(entries, kCommandKey);
    // Only in the file: the window has no box for it, so its writes leave it as it is.
    readFlag(entries, "DegradedCommand", settings.degradedCommand, wrong);
    if (const std::string text = entryValue(entries, "AckEnds"); !text.empty()) {
        // 0, a negative number and text that is no number all leave ackEnds at 600, which the
        // message then quotes.
        if (const IntResult n = StrToInt(text); n.ok() && n.value > 0)
            settings.ackEnds = n.value;
        else if (wrong)
            wrong->push_back("[Alerts] AckEnds=" + text + " is not a whole number of seconds above 0; " +
                             std::to_string(settings.ackEnds) + ", the default, is used instead");
    }
    return settings;
}

AlertmanagerSettings parseAlertmanagerSettings(const std::string& settingsText, const std::string& hostName,
                                               std::vector<std::string>* wrong) {
    const ProfileEntries entries = ProfileText(settingsText).readSection(kSection);
    AlertmanagerSettings s{entryValue(entries, "Alertmanager"), entryValue(entries, "Vantage")};
    // The host name may itself be empty, as thisHostName() returns "" on failure; the vantage is
    // then empty too.
    if (s.vantage.empty()) s.vantage = hostName;
    // An address without http:// or https:// could never take a POST: it is left out.
    std::string kept;
    for (std::string url : alertmanagerPostUrls(s.urls)) {
        url.resize(url.size() - std::string_view("/api/v2/alerts").size());  // the base URL as written
        if (isHttpUrl(url)) {
            kept += (kept.empty() ? "" : ", ") + url;
        } else if (wrong) {
            wrong->push_back("[Alerts] Alertmanager=" + s.urls + " holds " + url +
                             ", which is no http:// or https:// address; it is left out");
        }
    }
    // Replaced only after the loop, because the messages quote the original value. When no address
    // qualifies this is "", which sends nothing.
    s.urls = kept;
    return s;
}

std::string thisHostName() {
    // The zeroed buffer and the length one short of its size keep the name terminated even if it
    // is cut off.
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
    // Nothing is written yet: the caller gets a function to run later. It owns its path and
    // entries, so it may run on another thread without touching `state` or `settings`.
    return [path = settingsFilePath(state), entries = std::move(entries)] {
        return writeProfileStrings(path, kSection, entries);
    };
}

AlertSettingsApply::AlertSettingsApply(AlertSettingsApplyDeps deps, AlertSettings initial)
    : d_(std::move(deps)), current_(std::move(initial)) {}

void AlertSettingsApply::change(const AlertSettings& next) {
    if (next == current_) return;
    // Stored before takeEffect runs, so current() already gives the new settings to whatever that
    // calls. The write comes last, and its failure undoes nothing.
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
