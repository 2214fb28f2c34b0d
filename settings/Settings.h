#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <string>

#include "state/ProgramState.h"
#include "state/WindowOps.h"

namespace quorlan {

// One setting of the Setup page and of section "Ping", in page order.
struct SettingRow {
    const char* key;      // in section "Ping"
    const char* caption;  // the Setup page's words for it
    std::int32_t min, max;
    std::int16_t MonitorSettings::*field;
};
extern const std::array<SettingRow, SetupRowCount> kSettingRows;
// Ping1 to Ping4, the first rows, were the seed's: read as they always were. The others
// are this program's, each checked against its range.
inline constexpr std::size_t SeedKeyCount = 4;

// The settings as the Setup page's up-downs hold them.
SetupPositions positionsOf(const MonitorSettings& settings);

// Key "AddressFamily" of section "Ping": "Any", "IPv4" or "IPv6", in any case.
inline constexpr const char* AddressFamilyKey = "AddressFamily";
std::optional<AddressFamily> parseAddressFamily(std::string_view text);
const char* addressFamilyText(AddressFamily family);

// ProgramFolder + "trov.ini", or the file named on the command line.
std::string settingsFilePath(const ProgramState& state);
// The same for a program started in `currentFolder`, before any state exists.
std::string settingsFilePath(const std::string& currentFolder, const std::string& settingsFile);

// Reads the "Ping" and "DatFile" sections of the settings file into the state, then sets
// the Setup page's up-downs to the settings, file or no file. An AddressFamily value
// other than the three is skipped: the setting keeps its default. A value that does not
// convert ends the reading silently; what was read before it stays. A file that exists
// but cannot be read (too large, not a file) is not read at all: the result says why,
// and the state keeps what it had. Returns "" otherwise.
std::string ReadSettings(ProgramState& state, SetupControls& setup);

// A settings write prepared from the state of this moment, to be carried out anywhere
// (see BlockingJobs). Returns why the file could not be written, or "" on success.
using SettingsWrite = std::function<std::string()>;

// Writes every key of kSettingRows to section "Ping" in one replacement of the file, and
// AddressFamily with them when asked: only a change of it on the Setup page writes it.
SettingsWrite pingSettingsWrite(const ProgramState& state, bool withAddressFamily = false);
// Writes key "DatFile" of section "DatFile" with state.dataFilePath.
SettingsWrite datFileSettingWrite(const ProgramState& state);

// The same writes, carried out at once.
std::string WritePingSettings(const ProgramState& state);
std::string WriteDatFileSetting(const ProgramState& state);

}  // namespace quorlan
