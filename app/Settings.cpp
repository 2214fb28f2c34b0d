/*
 * Reads the ping settings and the site list's path from an ini profile into the program state, and
 * writes them back. One table of member pointers and one key function serve both directions, so an
 * index means the same setting in the file and in memory. Writes are built as closures over copied
 * values, which can be run later without touching the state; the two Write functions at the end
 * run them at once.
 */
#include "app/Settings.h"

#include <array>

#include "platform/ProfileFile.h"
#include "platform/StrToInt.h"

namespace quorlan {

namespace {

// In the order they are read and written.
std::array<std::int16_t*, SetupRowCount> pingSettings(MonitorSettings& s) {
    return {&s.pingTimeout, &s.packetsPerSite, &s.interPacketDelay, &s.interSiteDelay, &s.sitesAtOnce};
}

// Index 4 has a key of its own; the others are numbered from 1, so index 0 gives "Ping1".
std::string pingKey(std::size_t index) {
    if (index == 4) return "SitesAtOnce";
    return std::string(fixed::PingSection) + std::to_string(index + 1);
}

std::string readFromFile(ProgramState& state) {
    const ProfileFileText file = readProfileFile(settingsFilePath(state));
    if (!file.error.empty()) return file.error;
    if (!file.exists) return {};
    const ProfileText profile(file.text);
    const ProfileEntries ping = profile.readSection(fixed::PingSection);
    const ProfileEntries datFile = profile.readSection(fixed::DatFileSection);

    // An absent or empty entry leaves the path that the state already has.
    if (const std::string path = entryValue(datFile, fixed::DatFileSection); !path.empty())
        state.dataFilePath = path;

    auto targets = pingSettings(state.settings);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string text = entryValue(ping, pingKey(i));
        if (text.empty()) continue;
        // Only the low 16 bits are kept below: 70000 is stored as 4464, and 40000 as -25536.
        const IntResult n = StrToInt(text);
        if (!n.ok()) return {};  // the settings before it keep their new values
        // Out-of-range values wrap to their low 16 bits, as the settings file always did.
        *targets[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(n.value & 0xFFFF));
    }
    return {};
}

}  // namespace

std::string settingsFilePath(const ProgramState& state) {
    if (!state.settingsFile.empty()) return state.settingsFile;
    return state.programFolder + fixed::SettingsFileName;
}

std::string ReadSettings(ProgramState& state, SetupControls& setup) {
    std::string problem = readFromFile(state);
    const MonitorSettings& s = state.settings;
    // Runs after a failed read too, so the page shows the values really in use.
    setup.setPositions({s.pingTimeout, s.packetsPerSite, s.interPacketDelay, s.interSiteDelay, s.sitesAtOnce});
    return problem;
}

SettingsWrite pingSettingsWrite(const ProgramState& state) {
    // The pointers lead into this local copy, so the values must become text before the closure is
    // returned.
    MonitorSettings copy = state.settings;
    const auto values = pingSettings(copy);
    ProfileEntries entries;
    for (std::size_t i = 0; i < values.size(); ++i) entries.emplace_back(pingKey(i), std::to_string(*values[i]));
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
