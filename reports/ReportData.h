#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryDatabase.h"
#include "reports/Accounting.h"

namespace quorlan {

// What a report covers and how it counts.
struct ReportRequest {
    TimeSpan period;
    std::int64_t nowMs = 0;
    std::optional<std::string> group;  // only that group's sites
    ReportMethod method;
    // A day is degraded when its loss or its mean round trip is over these (0: off), the
    // thresholds the monitor marks a link degraded by.
    int lossWarnPercent = 10;
    int rttWarnMs = 0;
    std::string version;  // the program's, for the report's first lines
};

// The group every site falls in when no rules say otherwise.
inline constexpr const char* kUngrouped = "All sites";

struct SiteReport {
    SiteKey site;
    std::string group;
    SiteAccountingInput history;
    SiteAccounting figures;
    std::vector<DayFigures> days;  // one per ReportData::days
    std::optional<double> lossPercent;
    std::optional<double> rttMedianMs, rttP95Ms;  // over the hourly means, weighted by replies
    int degradedDays = 0;
};

struct GroupReport {
    std::string name;
    GroupAccounting figures;
    std::vector<DayFigures> days;
    std::vector<std::size_t> sites;  // indexes into ReportData::sites, in the history's order
};

struct ReportData {
    ReportRequest request;
    std::vector<TimeSpan> days;      // the period's local days
    std::vector<SiteReport> sites;   // the sites stored in the history, in the order first stored
    std::vector<GroupReport> groups; // in the order their first site comes
    std::string readFailure;         // why the history could not be read to its end; "" when it was
};

// The group of a site, from the rules in force; kUngrouped when none.
using GroupOfSite = std::function<std::string(const SiteKey&)>;
// The planned time of a site within a span (maintenance windows and silences of kind
// maintenance); none without rules.
using PlannedOfSite = std::function<std::vector<TimeSpan>(const SiteKey&, TimeSpan)>;

// The loss and round trip over which a site's day is degraded, where its rules set its own.
struct DegradedAbove {
    int lossWarnPercent = 0;
    int rttWarnMs = 0;
};
using DegradedOfSite = std::function<DegradedAbove(const SiteKey&)>;

// How each site stands in its context; every part may be left out.
struct SiteContextReads {
    GroupOfSite groupOf;
    PlannedOfSite plannedOf;
    DegradedOfSite degradedOf;  // the request's thresholds where left out
};

ReportData buildReport(HistoryDatabase& db, const ReportRequest& request, const SiteContextReads& context = {});

// The figure a report writes for a share: a percentage to 3 decimals, "99.798".
std::string percentText(double share);

}  // namespace quorlan
