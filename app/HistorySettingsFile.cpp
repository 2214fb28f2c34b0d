/*
 * Gathers the history's path and limits. The overload that takes the environment's values does the
 * reading, and the others end in it: historySettingsFor fills a bare ProgramState with just the
 * folder and settings file, reads through that, and lets a given history path win.
 */
#include "app/HistorySettingsFile.h"

#include <cstdlib>

#include "app/Settings.h"
#include "platform/ProfileFile.h"
#include "platform/StrToInt.h"

namespace quorlan {

HistorySettings ReadHistorySettings(const ProgramState& state, const char* xdgDataHome, const char* home) {
    HistorySettings settings;
    // Set before the settings file is read, so the path is there even when that file is missing.
    settings.path = defaultHistoryPath(xdgDataHome, home);
    const ProfileFileText file = readProfileFile(settingsFilePath(state));
    if (!file.exists) return settings;
    const ProfileText profile(file.text);
    // Each key alone: a missing or mistyped one keeps its default and the others still count.
    const std::pair<const char*, int*> keys[] = {
        {"Days", &settings.retentionDays}, {"RawDays", &settings.rawDays}, {"MaxMegabytes", &settings.maxMegabytes}};
    for (const auto& [key, value] : keys) {
        const std::string text = profile.readString("History", key);
        // With Days=30 and RawDays=week, retentionDays becomes 30 and rawDays stays 7.
        if (const IntResult n = StrToInt(text); !text.empty() && n.ok()) *value = n.value;
    }
    return settings;
}

HistorySettings ReadHistorySettings(const ProgramState& state) {
    return ReadHistorySettings(state, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

HistorySettings historySettingsFor(const std::string& currentFolder, const std::string& settingsFile,
                                   const std::string& historyPath) {
    ProgramState where;
    where.programFolder = currentFolder;
    // An empty folder stays empty, since a slash added to it would name the root.
    if (!where.programFolder.empty() && where.programFolder.back() != '/') where.programFolder += '/';
    where.settingsFile = settingsFile;
    HistorySettings settings = ReadHistorySettings(where);
    if (!historyPath.empty()) settings.path = historyPath;
    return settings;
}

}  // namespace quorlan
