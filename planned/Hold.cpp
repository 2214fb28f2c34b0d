/*
 * Checks holds, matches them to moments and sites, and turns a maintenance rule into a concrete
 * hold. A recurring rule gets its start from CronSchedule and its end from the duration; a one-off
 * rule has both ends read as ISO times. Either way the result must pass holdProblem.
 */
#include "planned/Hold.h"

#include <ctime>

#include "planned/CronSchedule.h"
#include "rules/MaintenanceTimes.h"

namespace quorlan {

const char* holdKindText(HoldKind kind) {
    switch (kind) {
        case HoldKind::Maintenance: return "maintenance";
        case HoldKind::Silence: return "silence";
        case HoldKind::Ack: return "ack";
    }
    return "silence";
}

std::string holdProblem(const Hold& hold) {
    if (hold.scope.empty()) return "it covers no site";
    if (hold.end <= hold.start) return "its end is not after its start";
    if (hold.end - hold.start > kLongestHoldSeconds) return "it lasts longer than 90 days";
    return {};
}

// The end is exclusive: a hold ending at 06:00 no longer applies at 06:00:00.
bool inEffect(const Hold& hold, std::int64_t at) { return hold.start <= at && at < hold.end; }

bool covers(const Hold& hold, const SiteFacts& site) {
    for (const Selector& s : hold.scope)
        if (selects(s, site)) return true;
    return false;
}

std::optional<std::int64_t> localIsoSeconds(std::string_view text) {
    const auto asUtc = isoTimeSeconds(text);
    if (!asUtc) return std::nullopt;
    const char last = text.empty() ? '\0' : text.back();
    const bool zoned = last == 'Z' || last == 'z' || (text.size() > 6 && (text[text.size() - 6] == '+' || text[text.size() - 6] == '-'));
    if (zoned) return asUtc;
    // The digits were read as if in UTC, so gmtime_r gives them back unchanged and mktime reads
    // them as local time.
    const std::time_t t = static_cast<std::time_t>(*asUtc);
    std::tm tm{};
    gmtime_r(&t, &tm);
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

std::optional<Hold> maintenanceAt(const MaintenanceRule& rule, std::int64_t at, std::int64_t horizon) {
    Hold hold{HoldKind::Maintenance, 0, rule.match, 0, 0, rule.reason, "rules file", rule.name};
    if (!rule.every.empty()) {
        const auto cron = CronSchedule::parse(rule.every);
        const auto length = durationSeconds(rule.duration);
        if (!cron || !length || *length > kLongestHoldSeconds) return std::nullopt;
        // One second less than the length, as the end is exclusive: at 10:00:00 an hour's window
        // that began at 09:00:00 is over.
        auto start = cron->latestStart(at, *length - 1);
        if (!start && horizon > 0) start = cron->nextStart(at, horizon);
        if (!start) return std::nullopt;
        hold.start = *start;
        hold.end = *start + *length;
    } else {
        const auto from = localIsoSeconds(rule.from), until = localIsoSeconds(rule.until);
        if (!from || !until) return std::nullopt;
        hold.start = *from;
        hold.end = *until;
        // A window still to come counts only when it starts within a positive horizon.
        if (at >= hold.end || (at < hold.start && (horizon <= 0 || hold.start > at + horizon))) return std::nullopt;
    }
    if (!holdProblem(hold).empty()) return std::nullopt;
    return hold;
}

}  // namespace quorlan
