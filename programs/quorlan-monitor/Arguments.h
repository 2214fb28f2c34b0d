#pragma once

#include <string>
#include <vector>

#include "history/HistoryExport.h"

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

}  // namespace quorlan
