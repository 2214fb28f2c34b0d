/*
 * Holds the table that ties the [Ping] keys to MonitorSettings fields, and the functions that
 * find, read and write the settings file. Reading goes through readProgramSettings and
 * applyMonitorSettings; writing is split into building a SettingsWrite from the state and calling
 * it later. The same table drives parsing, the Setup positions and the written entries, so a row
 * added there reaches them together.
 */
#include "settings/Settings.h"

#include <algorithm>
#include <cctype>

#include "settings/ProgramSettings.h"
#include "platform/ProfileFile.h"

namespace quorlan {

// Row order matters: PingPart::values and SetupPositions use the same indexes, and the seed's keys
// must come first. Each row gives the key, the caption, the lowest and highest value and the
// field.
const std::array<SettingRow, SetupRowCount> kSettingRows = {{
    {"Ping1", "Ping Time Out (sec)", 1, 60, &MonitorSettings::pingTimeout},
    {"Ping2", "Packets Per Site", 1, 100, &MonitorSettings::packetsPerSite},
    {"Ping3", "Inter-Packet Delay (msec)", 0, 10000, &MonitorSettings::interPacketDelay},
    {"Ping4", "Inter-Site Delay (sec)", 1, 60, &MonitorSettings::interSiteDelay},
    {"SitesAtOnce", "Sites at Once", 1, 1024, &MonitorSettings::sitesAtOnce},
    {"DownAfter", "Down After (visits)", 1, 100, &MonitorSettings::downAfter},
    {"UpAfter", "Up After (visits)", 1, 100, &MonitorSettings::upAfter},
    {"LossWarn", "Loss Warning (%)", 0, 100, &MonitorSettings::lossWarn},
    {"RttWarn", "RTT Warning (msec)", 0, 10000, &MonitorSettings::rttWarn},
    {"EchoesPerSecond", "Echoes Per Second", 1, 20000, &MonitorSettings::echoesPerSecond},
}};

SetupPositions positionsOf(const MonitorSettings& settings) {
    SetupPositions positions{};
    for (std::size_t i = 0; i < kSettingRows.size(); ++i) positions[i] = settings.*kSettingRows[i].field;
    return positions;
}

std::optional<AddressFamily> parseAddressFamily(std::string_view text) {
    // Sizes are compared first, so std::equal cannot run past the end of `word`. The casts are
    // needed because tolower is undefined for negative char values.
    const auto is = [text](std::string_view word) {
        return text.size() == word.size() && std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               });
    };
    if (is("Any")) return AddressFamily::Any;
    if (is("IPv4")) return AddressFamily::IPv4;
    if (is("IPv6")) return AddressFamily::IPv6;
    // Empty text ends here as well; callers tell a missing key from a wrong one by looking at the
    // text.
    return std::nullopt;
}

const char* addressFamilyText(AddressFamily family) {
    switch (family) {
        case AddressFamily::IPv4: return "IPv4";
        case AddressFamily::IPv6: return "IPv6";
        case AddressFamily::Any: break;
    }
    return "Any";
}

std::string settingsFilePath(const ProgramState& state) {
    if (!state.settingsFile.empty()) return state.settingsFile;
    // No slash is added, so programFolder must already end in one or be empty.
    return state.programFolder + fixed::SettingsFileName;
}

std::string settingsFilePath(const std::string& currentFolder, const std::string& settingsFile) {
    if (!settingsFile.empty()) return settingsFile;
    // Here the slash is added when needed: "/srv/q" and "/srv/q/" give the same path, and an empty
    // folder gives the bare file name.
    if (currentFolder.empty() || currentFolder.back() == '/') return currentFolder + fixed::SettingsFileName;
    return currentFolder + "/" + fixed::SettingsFileName;
}

std::string ReadSettings(ProgramState& state, SetupControls& setup) {
    return applyMonitorSettings(readProgramSettings(settingsFilePath(state)), state, setup);
}

SettingsWrite pingSettingsWrite(const ProgramState& state, bool withAddressFamily) {
    ProfileEntries entries;
    for (const SettingRow& row : kSettingRows) entries.emplace_back(row.key, std::to_string(state.settings.*row.field));
    if (withAddressFamily) entries.emplace_back(AddressFamilyKey, addressFamilyText(state.settings.addressFamily));
    // The path and entries are held by value, so the write can run after the state has changed or
    // gone and still stores the values of this moment.
    return [path = settingsFilePath(state), entries = std::move(entries)] {
        return writeProfileStrings(path, fixed::PingSection, entries);
    };
}

SettingsWrite datFileSettingWrite(const ProgramState& state) {
    return [path = settingsFilePath(state), value = state.dataFilePath] {
        return writeProfileString(path, fixed::DatFileSection, fixed::DatFileSection, value);
    };
}

std::string WritePingSettings(const ProgramState& state) { return pingSettingsWrite(state)(); }

std::string WriteDatFileSetting(const ProgramState& state) { return datFileSettingWrite(state)(); }

}  // namespace quorlan
