#include "settings/ProgramSettings.h"

#include "settings/Settings.h"
#include "platform/ProfileFile.h"
#include "platform/StrToInt.h"

namespace quorlan {

namespace {

PingPart parsePing(const ProfileEntries& ping) {
    PingPart part;
    part.addressFamily = parseAddressFamily(entryValue(ping, AddressFamilyKey));
    for (std::size_t i = 0; i < kSettingRows.size(); ++i) {
        const SettingRow& row = kSettingRows[i];
        const std::string text = entryValue(ping, row.key);
        if (text.empty()) continue;
        const IntResult n = StrToInt(text);
        if (!n.ok()) break;  // the settings before it keep their new values
        if (row.rangeCheckedOnRead && (n.value < row.min || n.value > row.max)) continue;
        // Out-of-range values wrap to their low 16 bits, as the settings file always did.
        part.values[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(n.value & 0xFFFF));
    }
    return part;
}

HistoryPart parseHistory(const ProfileText& profile) {
    HistoryPart part;
    // Each key alone: a missing or mistyped one keeps its default and the others still count.
    const std::pair<const char*, std::optional<int>*> keys[] = {
        {"Days", &part.retentionDays}, {"RawDays", &part.rawDays}, {"MaxMegabytes", &part.maxMegabytes}};
    for (const auto& [key, value] : keys) {
        const std::string text = profile.readString("History", key);
        if (const IntResult n = StrToInt(text); !text.empty() && n.ok()) *value = n.value;
    }
    return part;
}

}  // namespace

ProgramSettings parseProgramSettings(const std::string& text) {
    const ProfileText profile(text);
    ProgramSettings settings;
    settings.ping = parsePing(profile.readSection(fixed::PingSection));
    settings.datFile = entryValue(profile.readSection(fixed::DatFileSection), fixed::DatFileSection);
    settings.alerts = parseAlertSettings(text);
    settings.alertmanager = parseAlertmanagerSettings(text, thisHostName());
    settings.history = parseHistory(profile);
    settings.metrics.listen = profile.readString("Metrics", "Listen");
    settings.status.publicView = profile.readString("Status", "Public") == "1";
    settings.rulesFile = profile.readString("Rules", "File");
    return settings;
}

SettingsRead readProgramSettings(const std::string& path) {
    const ProfileFileText file = readProfileFile(path);
    SettingsRead read;
    read.exists = file.exists;
    read.error = file.error;
    if (file.exists && file.error.empty()) read.settings = parseProgramSettings(file.text);
    return read;
}

std::string applyMonitorSettings(const SettingsRead& read, ProgramState& state, SetupControls& setup) {
    if (read.error.empty()) {
        const ProgramSettings& s = read.settings;
        if (!s.datFile.empty()) state.dataFilePath = s.datFile;
        if (s.ping.addressFamily) state.settings.addressFamily = *s.ping.addressFamily;
        for (std::size_t i = 0; i < kSettingRows.size(); ++i)
            if (s.ping.values[i]) state.settings.*kSettingRows[i].field = *s.ping.values[i];
    }
    setup.setPositions(positionsOf(state.settings));
    setup.setAddressFamilyText(addressFamilyText(state.settings.addressFamily));
    return read.error;
}

HistorySettings historySettingsOf(const HistoryPart& part, std::string path) {
    HistorySettings settings;
    settings.path = std::move(path);
    if (part.retentionDays) settings.retentionDays = *part.retentionDays;
    if (part.rawDays) settings.rawDays = *part.rawDays;
    if (part.maxMegabytes) settings.maxMegabytes = *part.maxMegabytes;
    return settings;
}

}  // namespace quorlan
