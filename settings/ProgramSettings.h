#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "settings/AlertSettings.h"
#include "history/HistoryStore.h"
#include "paths/PathSettings.h"
#include "state/WindowOps.h"
#include "state/ProgramState.h"

namespace quorlan {

// Section "Ping" as read: each value present and valid, in kSettingRows order. A value
// that does not convert ends the section's reading, so it and every row after it are
// absent; what an absent row holds stays as it was.
struct PingPart {
    std::array<std::optional<std::int16_t>, SetupRowCount> values{};
    std::optional<AddressFamily> addressFamily;
    // A program key's value outside its range or of the wrong form, one line each: the key,
    // the value, the range and what is used instead.
    std::vector<std::string> wrong;
    // A seed key's value outside the Setup page's range, taken as it is: one line each.
    std::vector<std::string> outsideSetup;
};

// Section "History": each key alone, absent when missing or not a number.
struct HistoryPart {
    std::optional<int> retentionDays;  // Days=
    std::optional<int> rawDays;        // RawDays=
    std::optional<int> maxMegabytes;   // MaxMegabytes=
};

// Section "Metrics".
struct MetricsPart {
    std::string listen;  // Listen=, as written; "" leaves the metrics off
    // Buckets=: the round trip histogram's bounds in milliseconds, rising; empty for the
    // defaults, also when the text is no such list, which bucketsError then says.
    std::vector<double> bucketsMs;
    std::string bucketsError;
};

// "0.5, 1, 2, 5 ,10": bounds in milliseconds, each above the one before it and above 0.
// Empty with `error` saying why when the text is not such a list.
std::vector<double> parseBucketsMs(const std::string& text, std::string& error);

// Section "Status": the page quorlan-monitor serves beside the metrics.
struct StatusPart {
    bool publicView = false;  // Public=1: groups and locations only, no address, evidence or path
};

// The settings file as both programs use it, a part per section.
struct ProgramSettings {
    PingPart ping;
    std::string datFile;  // [DatFile] DatFile=; "" keeps the list in use
    AlertSettings alerts;
    AlertmanagerSettings alertmanager;
    HistoryPart history;
    PathSettings paths;  // [Paths]
    MetricsPart metrics;
    StatusPart status;
    std::string rulesFile;  // [Rules] File=, as written; "" for quorlan-rules.yaml beside the file
    // Every value of this program's keys that was not used as written, one line each:
    // [Ping]'s (as PingPart has them), then [History]'s, [Paths]' and [Alerts]'.
    std::vector<std::string> wrong;
};

// Every section of a settings text.
ProgramSettings parseProgramSettings(const std::string& text);

// One read of the settings file. A missing file reads as an empty text; one that exists
// but cannot be read gives the defaults and says why.
struct SettingsRead {
    ProgramSettings settings;
    bool exists = false;
    std::string error;
};
SettingsRead readProgramSettings(const std::string& path);

// Sections "Ping" and "DatFile" into the state, then the Setup page's up-downs to the
// state's settings, read or not. A file that could not be read changes nothing in the
// state: the result says why; "" otherwise.
std::string applyMonitorSettings(const SettingsRead& read, ProgramState& state, SetupControls& setup);

// The history's settings: the file at `path`, and the keys of section "History" where given.
HistorySettings historySettingsOf(const HistoryPart& part, std::string path);

}  // namespace quorlan
