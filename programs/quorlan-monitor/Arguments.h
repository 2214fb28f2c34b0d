#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryExport.h"
#include "reports/ReportText.h"

namespace quorlan {

struct MonitorArguments {
    std::string configFile;   // "" for trov.ini in the current folder
    std::string historyFile;  // "" for the one under $XDG_DATA_HOME
    std::string metricsListen;  // --metrics; "" leaves it to [Metrics] Listen=
    bool once = false;
    bool quiet = false;  // only DOWN and degraded lines, no summary
    bool help = false;
    bool version = false;
    std::string error;  // why the command line cannot be used; "" when it can
};

MonitorArguments parseMonitorArguments(const std::vector<std::string>& args);

// The text of --help.
std::string monitorUsage();

// quorlan-monitor export: what is held in the history, to standard output.
struct ExportArguments {
    std::string configFile;
    std::string historyFile;
    std::string outputFile;  // "" for standard output
    ExportRequest request;
    bool help = false;
    std::string error;
};

// The arguments after "export".
ExportArguments parseExportArguments(const std::vector<std::string>& args);
std::string exportUsage();

// quorlan-monitor report: availability over a period, per group and per site.
struct ReportArguments {
    std::string configFile;
    std::string historyFile;
    std::optional<std::string> month;  // "YYYY-MM"; the last whole month when no period is given
    std::optional<std::int64_t> fromMs, toMs;
    std::optional<std::string> group;
    ReportFormat format = ReportFormat::Html;
    ReportMethod method;
    std::string outputFile;  // "" for standard output
    bool help = false;
    std::string error;
};

// The arguments after "report".
ReportArguments parseReportArguments(const std::vector<std::string>& args);
std::string reportUsage();

}  // namespace quorlan
