/*
 * Turns the accounted figures of a report into named texts, shared by the CSV, JSON and HTML
 * writers so that a figure reads alike in each. The row builders return their fields in a fixed
 * order, and a field's name is at once the CSV column, the JSON key and what the HTML tables look
 * a cell up by. A figure that is not set is passed on as absent text, not as zero, and each writer
 * shows the gap its own way. Fields hold raw text, so escaping is left to the writer.
 */
#include "reports/ReportFields.h"

#include <cstdio>

#include "history/ExportText.h"
#include "platform/LocalTimeText.h"
#include "platform/TextCut.h"
#include "reports/ReportText.h"

namespace quorlan::reportfields {

namespace {

// The format must take exactly one double. An unset value stays unset instead of being printed as
// 0.
std::optional<std::string> fixed(std::optional<double> v, const char* format) {
    if (!v) return std::nullopt;
    char text[48];
    std::snprintf(text, sizeof text, format, *v);
    return std::string(text);
}

std::optional<std::string> share(std::optional<double> v) {
    if (!v) return std::nullopt;
    return percentText(*v);
}

std::optional<std::string> optionalMinutes(std::optional<std::int64_t> ms) {
    if (!ms) return std::nullopt;
    return minutes(*ms);
}

// Locations are stored as read; a report is UTF-8 throughout.
std::optional<std::string> text(const std::string& s) { return asUtf8(s); }

}  // namespace

std::string minutes(std::int64_t ms) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / 60'000.0);
    return text;
}

std::string durationWords(std::int64_t ms) {
    // Adding half a minute before the division rounds to the nearest minute: 5,430,000 ms becomes
    // 91 minutes, "1 h 31 min".
    const std::int64_t totalMinutes = (ms + 30'000) / 60'000;
    const std::int64_t days = totalMinutes / 1440, hours = totalMinutes % 1440 / 60, mins = totalMinutes % 60;
    std::string out;
    if (days) out += std::to_string(days) + (days == 1 ? " day " : " days ");
    if (hours) out += std::to_string(hours) + " h ";
    // Parts that are zero are left out, so 86,400,000 ms is just "1 day", but a span under half a
    // minute still gives "0 min".
    if (mins || out.empty()) out += std::to_string(mins) + " min ";
    // Each part ends in a space, and at least one part has been written, so this removes exactly
    // the trailing space.
    out.pop_back();
    return out;
}

// The seconds are cut, not rounded: 10:00:59 is shown as 10:00.
std::string localMinute(std::int64_t ms) { return localTimeText(ms / 1000, "%Y-%m-%d %H:%M"); }

std::string isoTime(std::int64_t ms) {
    IsoTimeWriter writer;
    std::string out;
    writer.append(out, ms);
    return out;
}

// The conversion to UTF-8 comes first; after it, no byte of a multi-byte character can equal one
// of the escaped ASCII characters. The apostrophe passes unchanged, so the result fits text and
// double-quoted attributes only.
std::string htmlText(const std::string& raw) {
    const std::string text = asUtf8(raw);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Takes a fraction, not a percentage, and tests from the highest limit down, each limit included:
// 0.999 is the darker green, 0.9985 the lighter one. The result is a literal, so nobody frees it.
const char* dayColour(std::optional<double> share) {
    if (!share) return "#d8d8d8";
    if (*share >= 0.999) return "#2e7d32";
    if (*share >= 0.99) return "#9ccc65";
    if (*share >= 0.95) return "#fbc02d";
    return "#c62828";
}

std::vector<std::string> dayNames(const ReportData& report) {
    std::vector<std::string> names;
    names.reserve(report.days.size());
    // The first ten characters of the local time are its date. The names keep the order of
    // report.days, which lets the writers match them to DayFigures by index.
    for (const TimeSpan& d : report.days) names.push_back(localMinute(d.fromMs).substr(0, 10));
    return names;
}

std::string causeText(const ReportOutage& outage) {
    switch (outage.cause) {
    case OutageCause::Own: return "own";
    case OutageCause::BehindParent: return "behind " + outage.causeDetail;
    case OutageCause::RootCause: return "root cause beyond " + outage.causeDetail;
    }
    // Reached only by a value outside the enumeration.
    return "own";
}

// Renaming a field changes the CSV and JSON output, and leaves a dash in the HTML tables unless
// the name is changed there too. Text fields pass false, as a field counts as a number by default.
std::vector<Field> groupFields(const GroupReport& g) {
    const GroupAccounting& a = g.figures;
    return {
        {"group", text(g.name), false},
        {"sites", std::to_string(a.sites)},
        {"availability_percent", share(a.availability)},
        {"measured_min", minutes(a.measuredMs)},
        {"downtime_min", minutes(a.downMs)},
        {"planned_downtime_min", minutes(a.plannedDownMs)},
        {"unplanned_downtime_min", minutes(a.unplannedDownMs)},
        {"outages", std::to_string(a.outages)},
        {"longest_min", minutes(a.longestMs)},
    };
}

// The repair and failure times, loss and round trips can be absent, for instance loss when no echo
// was counted; the other figures are written even when zero.
std::vector<Field> siteFields(const SiteReport& s) {
    const SiteAccounting& a = s.figures;
    return {
        {"group", text(s.group), false},
        {"address", text(s.site.address), false},
        {"location", text(s.site.location), false},
        {"availability_percent", share(a.availability)},
        {"measured_min", minutes(a.measuredMs)},
        {"not_monitored_min", minutes(a.notWatchedMs)},
        {"downtime_min", minutes(a.downMs)},
        {"planned_downtime_min", minutes(a.plannedDownMs)},
        {"unplanned_downtime_min", minutes(a.unplannedDownMs)},
        {"outages", std::to_string(a.outages)},
        {"longest_min", minutes(a.longestMs)},
        {"mttr_min", optionalMinutes(a.mttrMs)},
        {"mtbf_min", optionalMinutes(a.mtbfMs)},
        {"loss_percent", fixed(s.lossPercent, "%.3f")},
        {"rtt_median_ms", fixed(s.rttMedianMs, "%.3f")},
        {"rtt_p95_ms", fixed(s.rttP95Ms, "%.3f")},
        {"degraded_days", std::to_string(s.degradedDays)},
    };
}

std::vector<Field> outageFields(const SiteReport& s, const OutageRow& row) {
    // The row holds an index into the site's outages, so that list must keep the order it had when
    // the rows were made.
    const ReportOutage& o = s.history.outages[row.outage];
    return {
        {"group", text(s.group), false},
        {"address", text(s.site.address), false},
        {"location", text(s.site.location), false},
        {"start", isoTime(row.startMs), false},
        {"end", row.stillDown ? std::nullopt : std::optional<std::string>(isoTime(row.endMs)), false},
        {"still_down", std::string(row.stillDown ? "true" : "false"), false},
        {"duration_min", minutes(row.endMs - row.startMs)},
        {"counted_min", minutes(row.countedMs)},
        {"planned_min", minutes(row.plannedMs)},
        {"cause", causeText(o), false},
        {"path", o.pathVerdict.empty() ? std::nullopt : std::optional<std::string>(o.pathVerdict), false},
        {"evidence", o.evidence.empty() ? std::nullopt : std::optional<std::string>(o.evidence), false},
    };
}

// These values are texts, the version included, so JSON keeps them as strings.
std::vector<Field> reportFields(const ReportData& r) {
    return {
        {"period_from", isoTime(r.request.period.fromMs), false},
        {"period_to", isoTime(r.request.period.toMs), false},
        {"method", methodText(r.request.method), false},
        {"version", "Quorlan " + r.request.version, false},
    };
}

}  // namespace quorlan::reportfields
