/*
 * Holds the table of rule settings and lays rule values over those of trov.ini. The enum, the
 * table and RuleValues share one index, which lets a key found by name lead to its range, its slot
 * and its trov.ini field.
 */
#include "rules/RuleSettings.h"

namespace quorlan {

// Entry i must describe the RuleSetting of value i: infoOf indexes by it and ruleSettingNamed
// casts the index back.
const std::array<RuleSettingInfo, RuleSettingCount> kRuleSettings = {{
    {"down_after", 1, 100, &MonitorSettings::downAfter},
    {"up_after", 1, 100, &MonitorSettings::upAfter},
    {"loss_warn", 0, 100, &MonitorSettings::lossWarn},
    {"rtt_warn", 0, 10000, &MonitorSettings::rttWarn},
    {"timeout", 1, 60, &MonitorSettings::pingTimeout},
    {"echoes", 1, 100, &MonitorSettings::packetsPerSite},
    {"notify", 0, 1, nullptr},
}};

const RuleSettingInfo& infoOf(RuleSetting setting) { return kRuleSettings[static_cast<std::size_t>(setting)]; }

std::optional<RuleSetting> ruleSettingNamed(std::string_view key) {
    for (std::size_t i = 0; i < kRuleSettings.size(); ++i)
        if (key == kRuleSettings[i].key) return static_cast<RuleSetting>(i);
    return std::nullopt;
}

SiteSettings settingsOver(const MonitorSettings& ini, const RuleValues& values) {
    const auto pick = [&](RuleSetting s) -> std::int16_t {
        const auto& v = values[static_cast<std::size_t>(s)];
        // Must not be reached for Notify, whose field pointer is null; that one is handled apart
        // below.
        return v ? static_cast<std::int16_t>(v->value) : ini.*infoOf(s).field;
    };
    SiteSettings out;
    out.downAfter = pick(RuleSetting::DownAfter);
    out.upAfter = pick(RuleSetting::UpAfter);
    out.lossWarn = pick(RuleSetting::LossWarn);
    out.rttWarn = pick(RuleSetting::RttWarn);
    out.pingTimeout = pick(RuleSetting::Timeout);
    out.packetsPerSite = pick(RuleSetting::Echoes);
    const auto& notify = values[static_cast<std::size_t>(RuleSetting::Notify)];
    // With no rule for it, notify is on.
    out.notify = !notify || notify->value != 0;
    return out;
}

}  // namespace quorlan
