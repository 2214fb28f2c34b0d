/*
 * Reads one key of the settings file and hands its text back unchecked, so a malformed address
 * passes through.
 */
#include "app/MetricsSettingsFile.h"

#include "app/Settings.h"
#include "platform/ProfileFile.h"

namespace quorlan {

std::string ReadMetricsListen(const ProgramState& state) {
    const ProfileFileText file = readProfileFile(settingsFilePath(state));
    if (!file.exists) return "";
    return ProfileText(file.text).readString("Metrics", "Listen");
}

}  // namespace quorlan
