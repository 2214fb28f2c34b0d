#include "programs/quorlan-monitor/Arguments.h"

namespace quorlan {

namespace {

// "--name value" and "--name=value" both name a value; returns false when it is missing.
bool takeValue(const std::vector<std::string>& args, std::size_t& i, const std::string& name, std::string& value,
               std::string& error) {
    const std::string& arg = args[i];
    if (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0) {
        value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
        value = args[++i];
    } else {
        error = "option " + name + " needs a value";
        return false;
    }
    if (value.empty()) {
        error = "option " + name + " needs a value";
        return false;
    }
    return true;
}

bool names(const std::string& arg, const std::string& option) {
    return arg == option || arg.rfind(option + "=", 0) == 0;
}

}  // namespace

MonitorArguments parseMonitorArguments(const std::vector<std::string>& args) {
    MonitorArguments a;
    for (std::size_t i = 0; i < args.size() && a.error.empty(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--once") {
            a.once = true;
        } else if (arg == "--help" || arg == "-h") {
            a.help = true;
        } else if (arg == "--version") {
            a.version = true;
        } else if (names(arg, "--config")) {
            takeValue(args, i, "--config", a.configFile, a.error);
        } else if (names(arg, "--history")) {
            takeValue(args, i, "--history", a.historyFile, a.error);
        } else if (names(arg, "--metrics")) {
            takeValue(args, i, "--metrics", a.metricsListen, a.error);
        } else if (!arg.empty() && arg[0] == '-') {
            a.error = "unknown option " + arg;
        } else {
            a.error = "unexpected argument " + arg;
        }
    }
    return a;
}

std::string monitorUsage() {
    return "Usage: quorlan-monitor [--config FILE] [--history FILE] [--metrics ADDRESS:PORT]\n"
           "                       [--once]\n"
           "\n"
           "Monitors the sites of the list that trov.ini names, as the Quorlan window does,\n"
           "without a window. Every change of a site's state is written to standard output\n"
           "as one log line: status, address, time and location, separated by tabs.\n"
           "\n"
           "  --config FILE   read FILE instead of trov.ini in the current folder\n"
           "  --history FILE  keep the history in FILE instead of\n"
           "                  $XDG_DATA_HOME/quorlan/history.sqlite\n"
           "  --metrics ADDRESS:PORT\n"
           "                  serve Prometheus metrics at http://ADDRESS:PORT/metrics; a bare\n"
           "                  port means 127.0.0.1 (overrides [Metrics] Listen= of trov.ini)\n"
           "  --once          visit every site once, wait for the traces of its DOWNs (30 s\n"
           "                  at most), print a summary on standard error, and exit: 0 all\n"
           "                  Up, 1 any DOWN\n"
           "  --help          show this text and exit\n"
           "  --version       show the version and exit\n"
           "\n"
           "Exit status: 0 done (or stopped by SIGINT or SIGTERM), 1 a site is DOWN (--once),\n"
           "2 a usage or configuration error, 3 pinging is not permitted.\n"
           "SIGHUP reads trov.ini and the site list again.\n"
           "\n"
           "[Alerts] Command= of trov.ini names a program run on every change that is news,\n"
           "with the status, address, time and location as its arguments; its standard\n"
           "output goes to standard error, so that standard output holds log lines only.\n";
}

}  // namespace quorlan
