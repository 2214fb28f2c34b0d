#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorlan {

// Times here are milliseconds since the epoch; spans are [fromMs, toMs).
struct TimeSpan {
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
    std::int64_t length() const { return toMs > fromMs ? toMs - fromMs : 0; }
};

// How a report counts: users disagree on both, so the report says which it used.
enum class PlannedTime {
    Exclude,  // maintenance is left out of the measured time, and so is downtime inside it
    Include,  // maintenance is time like any other; downtime inside it counts
};
enum class OutageStart {
    FirstFailure,  // from the first failed echo of the run that made the site DOWN
    Decision,      // from the DOWN decision (the log line's time)
};
struct ReportMethod {
    PlannedTime planned = PlannedTime::Exclude;
    OutageStart start = OutageStart::FirstFailure;
};

// Why an outage happened, as far as the monitor knows.
enum class OutageCause { Own, BehindParent, RootCause };

struct ReportOutage {
    std::optional<std::int64_t> firstFailureMs;  // none where the history no longer holds it
    std::int64_t downMs = 0;                     // the DOWN decision
    std::optional<std::int64_t> upMs;            // none while still DOWN
    OutageCause cause = OutageCause::Own;
    std::string causeDetail;  // the parent or the last answering hop, for the cause's text
    std::string pathVerdict;  // the DOWN trace's verdict, "" when none was taken
    std::string evidence;     // the failure that made it DOWN
};

// What one site's history says of the period.
struct SiteAccountingInput {
    // The first and last moment the site was watched: its time before the first is not
    // counted, so a site added mid-month is not blamed for the days it did not exist.
    std::optional<std::int64_t> watchedFromMs;
    // The last: after a monitor stopped for good nothing is known, so nothing is counted.
    std::optional<std::int64_t> watchedToMs;
    std::vector<ReportOutage> outages;     // in the order recorded
    std::vector<TimeSpan> maintenance;     // planned time, any order, may overlap
};

// One outage as the report lists it: clipped to the period.
struct OutageRow {
    std::int64_t startMs = 0;  // clipped to the period's start
    std::int64_t endMs = 0;    // clipped to the period's end (or to now)
    bool stillDown = false;    // open at the period's end
    bool clippedStart = false, clippedEnd = false;
    std::int64_t countedMs = 0;  // what it adds to downtime under the method
    std::int64_t plannedMs = 0;  // the part of it inside maintenance
    std::size_t outage = 0;  // its index in the input's outages
};

struct SiteAccounting {
    std::int64_t periodMs = 0;        // the period up to now
    std::int64_t notWatchedMs = 0;    // before the site was first watched
    std::int64_t excludedMs = 0;      // maintenance left out of the measured time
    std::int64_t measuredMs = 0;      // what availability is a share of
    std::int64_t downMs = 0;          // downtime counted against availability
    std::int64_t plannedDownMs = 0;   // downtime inside maintenance (counted or not)
    std::int64_t unplannedDownMs = 0; // downtime outside maintenance
    int outages = 0;                  // outages with any time in the period
    std::int64_t longestMs = 0;
    std::optional<double> availability;  // 0..1; none when nothing was measured
    std::optional<std::int64_t> mttrMs;  // mean counted downtime per outage
    std::optional<std::int64_t> mtbfMs;  // mean time Up between outages
    std::vector<OutageRow> rows;
};

// `now` cuts a period that reaches into the future: time not yet lived is no downtime.
SiteAccounting accountSite(const SiteAccountingInput& site, TimeSpan period, std::int64_t nowMs,
                           const ReportMethod& method);

// Several sites added up: availability is the measured time Up over all measured time.
struct GroupAccounting {
    int sites = 0;
    std::int64_t measuredMs = 0, downMs = 0, plannedDownMs = 0, unplannedDownMs = 0;
    int outages = 0;
    std::int64_t longestMs = 0;
    std::optional<double> availability;
};
void addToGroup(GroupAccounting& group, const SiteAccounting& site);

// Local midnights from the period's start on, the last the period's end: each day of a
// month, a day of a clock change 23 or 25 hours long.
std::vector<TimeSpan> localDays(TimeSpan period);

// Each day of `days` accounted on its own, as the report's strips draw them.
struct DayFigures {
    std::int64_t measuredMs = 0, downMs = 0;
    std::optional<double> availability() const {
        if (measuredMs <= 0) return std::nullopt;
        return static_cast<double>(measuredMs - downMs) / measuredMs;
    }
};
std::vector<DayFigures> dailyFigures(const SiteAccountingInput& site, const std::vector<TimeSpan>& days,
                                     std::int64_t nowMs, const ReportMethod& method);

}  // namespace quorlan
