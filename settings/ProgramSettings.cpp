/*
 * Turns the text of the settings file into one ProgramSettings value and carries its monitor part
 * into the running state. readProgramSettings reads the file and hands its text to
 * parseProgramSettings, which gives the sections to their own parsers and gathers complaints about
 * unusable values in one list. The state changes only in applyMonitorSettings, so a read can be
 * made first and applied later. Values not given stay empty optionals in the ping and history
 * parts, which lets the applying step tell them from given ones.
 */
#include "settings/ProgramSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "settings/Settings.h"
#include "platform/ProfileFile.h"
#include "platform/StrToInt.h"

#include <tuple>

namespace quorlan {

namespace {

std::string rangeText(const SettingRow& row) {
    return std::to_string(row.min) + " to " + std::to_string(row.max);
}

// The seed's keys as they were always read: a value that does not convert ends the
// reading of them; one out of range wraps to its low 16 bits.
void parseSeedKeys(const ProfileEntries& ping, PingPart& part) {
    // kSettingRows holds the seed's rows below SeedKeyCount and this program's from there on; a
    // row moved across that border would be read by the other function's rules.
    for (std::size_t i = 0; i < SeedKeyCount; ++i) {
        const SettingRow& row = kSettingRows[i];
        const std::string text = entryValue(ping, row.key);
        if (text.empty()) continue;
        const IntResult n = StrToInt(text);
        // Ends only the seed loop: the seed rows from this one on stay absent, while
        // parseProgramKeys still reads its own rows.
        if (!n.ok()) break;  // the settings before it keep their new values
        // 70000 is 0x11170, so its low 16 bits give 4464, and 40000 becomes -25536 in the signed
        // value. The range check below looks at the number before wrapping.
        part.values[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(n.value & 0xFFFF));
        if (n.value < row.min || n.value > row.max)
            part.outsideSetup.push_back("[Ping] " + std::string(row.key) + "=" + text +
                                        " is outside the Setup page's range of " + row.caption + ", " +
                                        rangeText(row) + "; it is used as it is");
    }
}

// This program's keys, each alone: a value out of range or of the wrong form gives way to
// the default, and says so.
void parseProgramKeys(const ProfileEntries& ping, PingPart& part) {
    const MonitorSettings defaults;
    for (std::size_t i = SeedKeyCount; i < kSettingRows.size(); ++i) {
        const SettingRow& row = kSettingRows[i];
        const std::string text = entryValue(ping, row.key);
        if (text.empty()) continue;
        const IntResult n = StrToInt(text);
        // The largest maximum in kSettingRows is 20000, so the cast cannot change an accepted
        // value; a row with a maximum above 32767 would break that.
        if (n.ok() && n.value >= row.min && n.value <= row.max) {
            part.values[i] = static_cast<std::int16_t>(n.value);
            continue;
        }
        // The default is stored rather than left absent: applyMonitorSettings skips absent rows,
        // and the state would then keep its former value instead of the one the message names.
        part.values[i] = defaults.*row.field;
        part.wrong.push_back("[Ping] " + std::string(row.key) + "=" + text +
                             (n.ok() ? " is outside " + rangeText(row) : " is not a whole number from " + rangeText(row)) +
                             "; " + std::to_string(defaults.*row.field) + ", the default, is used instead");
    }
}

PingPart parsePing(const ProfileEntries& ping) {
    PingPart part;
    const std::string family = entryValue(ping, AddressFamilyKey);
    part.addressFamily = parseAddressFamily(family);
    // A missing key and an unknown word both parse to no value. Only the unknown word is reported
    // and replaced by Any; a missing key stays absent, so the state keeps its family.
    if (!family.empty() && !part.addressFamily) {
        part.addressFamily = AddressFamily::Any;
        part.wrong.push_back("[Ping] AddressFamily=" + family + " is not Any, IPv4 or IPv6; Any, the default, is used instead");
    }
    parseSeedKeys(ping, part);
    parseProgramKeys(ping, part);
    return part;
}

HistoryPart parseHistory(const ProfileText& profile, std::vector<std::string>& wrong) {
    HistoryPart part;
    // Needed only for the messages: a mistyped value leaves its optional empty, and
    // historySettingsOf supplies the default later. No range is checked here, so zero and negative
    // numbers pass through.
    const HistorySettings defaults;
    // Each key alone: a missing or mistyped one keeps its default and the others still count.
    const std::tuple<const char*, std::optional<int>*, int> keys[] = {
        {"Days", &part.retentionDays, defaults.retentionDays},
        {"RawDays", &part.rawDays, defaults.rawDays},
        {"MaxMegabytes", &part.maxMegabytes, defaults.maxMegabytes}};
    for (const auto& [key, value, byDefault] : keys) {
        const std::string text = profile.readString("History", key);
        if (text.empty()) continue;
        if (const IntResult n = StrToInt(text); n.ok())
            *value = n.value;
        else
            wrong.push_back("[History] " + std::string(key) + "=" + text + " is not a whole number; " +
                            std::to_string(byDefault) + ", the default, is used instead");
    }
    return part;
}

// Each key alone, a whole number within its range; anything else keeps the default and says so.
PathSettings parsePaths(const ProfileText& profile, std::vector<std::string>& wrong) {
    PathSettings paths;
    const std::tuple<const char*, int*, int, int, const char*> keys[] = {
        {"Refresh", &paths.refreshHours, 1, PathSettings::MaxRefreshHours, " hours"},
        {"Share", &paths.sharePercent, 0, PathSettings::MaxSharePercent, " percent"}};
    for (const auto& [key, value, low, high, unit] : keys) {
        const std::string text = profile.readString("Paths", key);
        if (text.empty()) continue;
        const IntResult n = StrToInt(text);
        if (n.ok() && n.value >= low && n.value <= high) {
            *value = n.value;
            continue;
        }
        // The target is written only on success, so at this point it still holds the default it
        // was built with.
        const int byDefault = *value;
        wrong.push_back("[Paths] " + std::string(key) + "=" + text +
                        (n.ok() ? " is outside " : " is not a whole number from ") + std::to_string(low) + " to " +
                        std::to_string(high) + unit + "; " + std::to_string(byDefault) + ", the default, is used instead");
    }
    return paths;
}

}  // namespace

std::vector<double> parseBucketsMs(const std::string& text, std::string& error) {
    std::vector<double> bounds;
    std::size_t from = 0;
    while (!text.empty() && from <= text.size()) {
        // Without a further comma the item runs to the end of the text, and `from` becomes size +
        // 1, which ends the loop. After a trailing comma, as in "1,", `from` equals the size, so
        // one more, empty item is read and refused.
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string item = text.substr(from, comma - from);
        from = comma + 1;
        char* end = nullptr;
        const double ms = std::strtod(item.c_str(), &end);
        // strtod stops at the first character it cannot use: "5ms" leaves "ms" and is refused, "5
        // " leaves only a blank and passes.
        const bool blankAfter = end && std::all_of(static_cast<const char*>(end), item.c_str() + item.size(), [](char c) { return c == ' '; });
        // Written as !(ms > 0) so that NaN, which fails every ordering comparison, is refused too.
        // Equal neighbours such as "5, 5" fail because the bounds must strictly rise.
        if (item.find_first_not_of(' ') == std::string::npos || !blankAfter || !(ms > 0) || !std::isfinite(ms) ||
            (!bounds.empty() && ms <= bounds.back())) {
            error = "[Metrics] Buckets=" + text + " is not a rising list of milliseconds above 0 (such as "
                    "\"1, 5, 20, 100, 500\"): the default buckets are used";
            // One bad item discards the bounds already read, so a histogram never gets half a
            // list.
            return {};
        }
        bounds.push_back(ms);
    }
    return bounds;
}

ProgramSettings parseProgramSettings(const std::string& text) {
    const ProfileText profile(text);
    ProgramSettings settings;
    settings.ping = parsePing(profile.readSection(fixed::PingSection));
    settings.datFile = entryValue(profile.readSection(fixed::DatFileSection), fixed::DatFileSection);
    // Copied before the other parsers run, which keeps the [Ping] lines first. The outsideSetup
    // lines stay in the ping part and bucketsError in the metrics part; neither joins this list.
    settings.wrong = settings.ping.wrong;
    settings.history = parseHistory(profile, settings.wrong);
    settings.paths = parsePaths(profile, settings.wrong);
    settings.alerts = parseAlertSettings(text, &settings.wrong);
    settings.alertmanager = parseAlertmanagerSettings(text, thisHostName(), &settings.wrong);
    settings.metrics.listen = profile.readString("Metrics", "Listen");
    settings.metrics.bucketsMs = parseBucketsMs(profile.readString("Metrics", "Buckets"), settings.metrics.bucketsError);
    settings.status.publicView = profile.readString("Status", "Public") == "1";
    settings.rulesFile = profile.readString("Rules", "File");
    return settings;
}

SettingsRead readProgramSettings(const std::string& path) {
    const ProfileFileText file = readProfileFile(path);
    SettingsRead read;
    read.exists = file.exists;
    read.error = file.error;
    // For a missing or unreadable file the parsers do not run, and the settings keep their initial
    // values.
    if (file.exists && file.error.empty()) read.settings = parseProgramSettings(file.text);
    return read;
}

std::string applyMonitorSettings(const SettingsRead& read, ProgramState& state, SetupControls& setup) {
    if (read.error.empty()) {
        const ProgramSettings& s = read.settings;
        // An empty path or an absent value leaves the state's own in place, so a missing file
        // changes nothing here.
        if (!s.datFile.empty()) state.dataFilePath = s.datFile;
        if (s.ping.addressFamily) state.settings.addressFamily = *s.ping.addressFamily;
        for (std::size_t i = 0; i < kSettingRows.size(); ++i)
            if (s.ping.values[i]) state.settings.*kSettingRows[i].field = *s.ping.values[i];
    }
    // Done after the state is updated, and also after a failed read, so that the controls are set
    // from what the state now holds.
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
