#pragma once

#include <string>
#include <vector>

namespace quorlan {

struct MonitorArguments {
    std::string configFile;   // "" for trov.ini in the current folder
    std::string historyFile;  // "" for the one under $XDG_DATA_HOME
    std::string metricsListen;  // --metrics; "" leaves it to [Metrics] Listen=
    bool once = false;
    bool help = false;
    bool version = false;
    std::string error;  // why the command line cannot be used; "" when it can
};

MonitorArguments parseMonitorArguments(const std::vector<std::string>& args);

// The text of --help.
std::string monitorUsage();

}  // namespace quorlan
