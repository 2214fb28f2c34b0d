/*
 * Sends a report to the writer for its format and puts the accounting method into words. The two
 * choices of the method are independent, so methodText joins one phrase for each with a semicolon.
 */
#include "reports/ReportText.h"

namespace quorlan {

std::string reportCsvText(const ReportData& report);
std::string reportJsonText(const ReportData& report);
std::string reportHtmlText(const ReportData& report);

std::string reportText(const ReportData& report, ReportFormat format) {
    switch (format) {
    case ReportFormat::Csv: return reportCsvText(report);
    case ReportFormat::Json: return reportJsonText(report);
    // Html leaves the switch instead of returning, so the function still returns a text for a
    // value outside the enum.
    case ReportFormat::Html: break;
    }
    return reportHtmlText(report);
}

std::string methodText(const ReportMethod& method) {
    std::string text = method.planned == PlannedTime::Exclude
                           ? "planned maintenance left out of the measured time"
                           : "planned maintenance counted as any other time";
    text += method.start == OutageStart::FirstFailure ? "; outages from their first failed echo"
                                                      : "; outages from the DOWN decision";
    return text;
}

}  // namespace quorlan
