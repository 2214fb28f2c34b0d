#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "state/ProgramState.h"

namespace quorlan {

// The settings a rules file may give a site, a group or every site, in the order
// `explain` lists them.
enum class RuleSetting : std::size_t { DownAfter, UpAfter, LossWarn, RttWarn, Timeout, Echoes, Notify };
inline constexpr std::size_t RuleSettingCount = 7;

struct RuleSettingInfo {
    const char* key;  // in the rules file
    std::int32_t min, max;  // the Setup page's range; notify is 0 or 1
    // Where trov.ini's value of it is held; null for notify, which trov.ini does not have.
    std::int16_t MonitorSettings::*field;
};
extern const std::array<RuleSettingInfo, RuleSettingCount> kRuleSettings;

const RuleSettingInfo& infoOf(RuleSetting setting);
std::optional<RuleSetting> ruleSettingNamed(std::string_view key);

// Where a value of a rules file was written; 1-based, 0 for nowhere.
struct RulesMark {
    int line = 0;
    int column = 0;
};

struct RuleValue {
    std::int32_t value = 0;
    RulesMark mark;
};

// The values one part of a rules file gives; an empty slot leaves the setting to the
// next part down (site, group, defaults, trov.ini).
using RuleValues = std::array<std::optional<RuleValue>, RuleSettingCount>;

// One site's settings in effect, trov.ini's where no rule gives one.
struct SiteSettings {
    std::int16_t downAfter = 1;
    std::int16_t upAfter = 1;
    std::int16_t lossWarn = 10;
    std::int16_t rttWarn = 0;
    std::int16_t pingTimeout = 2;
    std::int16_t packetsPerSite = 2;
    bool notify = true;  // false: recorded and shown, never told
};

// trov.ini's settings with `values` over them.
SiteSettings settingsOver(const MonitorSettings& ini, const RuleValues& values);

}  // namespace quorlan
