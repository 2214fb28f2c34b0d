#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reports/ReportData.h"

namespace quorlan::reportfields {

// One figure as every format writes it: the same text, so CSV, JSON and HTML agree.
struct Field {
    const char* name;
    std::optional<std::string> text;  // none: empty in CSV, null in JSON, "–" in HTML
    bool number = true;
};

std::vector<Field> groupFields(const GroupReport& group);
std::vector<Field> siteFields(const SiteReport& site);
std::vector<Field> outageFields(const SiteReport& site, const OutageRow& row);
// The report's own lines: period, method, version.
std::vector<Field> reportFields(const ReportData& report);

// Milliseconds as minutes with one decimal: "90.0".
std::string minutes(std::int64_t ms);
// A long span in words: "3 days 3 h 17 min", "45 min".
std::string durationWords(std::int64_t ms);
// A local time to the minute, "2027-01-05 10:00"; ISO 8601 with offset in CSV and JSON.
std::string localMinute(std::int64_t ms);
std::string isoTime(std::int64_t ms);
// Text for HTML: UTF-8 (Latin-1 where it is not), with & < > " escaped.
std::string htmlText(const std::string& raw);
// A day's cell in a strip, green to red by its availability; grey when not monitored.
const char* dayColour(std::optional<double> share);
// The period's days by name, "2026-12-01", once for every strip.
std::vector<std::string> dayNames(const ReportData& report);
// "own", "behind PARENT", "root cause beyond HOP".
std::string causeText(const ReportOutage& outage);

}  // namespace quorlan::reportfields
