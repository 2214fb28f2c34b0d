#pragma once

#include <string>

#include "reports/ReportData.h"

namespace quorlan {

enum class ReportFormat { Html, Csv, Json };

// The whole report in one text. HTML is one self-contained page (inline SVG and CSS, no
// script, nothing fetched); CSV is one table whose `kind` column says what a row is
// (report, group, site, outage); JSON one object. The three give the same figures.
std::string reportText(const ReportData& report, ReportFormat format);

// The accounting method in words, as the report's first lines give it.
std::string methodText(const ReportMethod& method);

}  // namespace quorlan
