#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "net/IcmpEchoService.h"
#include "platform/PollEventLoop.h"
#include "net/PosixNetworkServices.h"
#include "platform/SignalWatch.h"
#include "programs/quorlan-monitor/Arguments.h"
#include "programs/quorlan-monitor/CheckCommand.h"
#include "programs/quorlan-monitor/ConsoleWindow.h"
#include "programs/quorlan-monitor/ExportCommand.h"
#include "programs/quorlan-monitor/HeadlessMonitor.h"
#include "programs/quorlan-monitor/ReportCommand.h"
#include "programs/quorlan-monitor/SilenceCommand.h"

using namespace quorlan;

namespace {

std::string currentFolder() {
    std::error_code ec;
    const auto folder = std::filesystem::current_path(ec);
    return ec ? std::string() : folder.string();
}

// A settings file named on the command line must be there: without it the monitor would
// run on defaults that nobody chose.
std::string whyConfigUnusable(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return path + ": no such file";
    if (!std::filesystem::is_regular_file(path, ec)) return path + ": not a file";
    if (access(path.c_str(), R_OK) != 0) return path + ": cannot be read";
    return {};
}

int usageError(const std::string& why, const char* help = "--help") {
    std::fprintf(stderr, "%s%s\nTry 'quorlan-monitor %s'.\n", ConsoleWindow::MessagePrefix, why.c_str(), help);
    return UsageError;
}

int exportCommand(const std::vector<std::string>& rest) {
    const ExportArguments args = parseExportArguments(rest);
    if (!args.error.empty()) return usageError(args.error, "export --help");
    if (args.help) {
        std::fputs(exportUsage().c_str(), stdout);
        return 0;
    }
    if (!args.configFile.empty())
        if (const std::string why = whyConfigUnusable(args.configFile); !why.empty()) return usageError(why);
    // A reader that goes away (`| head`) is seen as EPIPE and ends the export quietly.
    std::signal(SIGPIPE, SIG_IGN);
    return runExport(args, currentFolder(), stdout, stderr);
}

int reportCommand(const std::vector<std::string>& rest) {
    const ReportArguments args = parseReportArguments(rest);
    if (!args.error.empty()) return usageError(args.error, "report --help");
    if (args.help) {
        std::fputs(reportUsage().c_str(), stdout);
        return 0;
    }
    if (!args.configFile.empty())
        if (const std::string why = whyConfigUnusable(args.configFile); !why.empty()) return usageError(why);
    std::signal(SIGPIPE, SIG_IGN);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return runReport(args, currentFolder(), now.count(), stdout, stderr);
}

}  // namespace

int main(int argc, char** argv) {
    // The clock names days and months as the user's locale does.
    std::setlocale(LC_TIME, "");
    if (argc > 1 && std::string(argv[1]) == "export")
        return exportCommand(std::vector<std::string>(argv + 2, argv + argc));
    if (argc > 1 && std::string(argv[1]) == "check")
        return runCheck(std::vector<std::string>(argv + 2, argv + argc), currentFolder(), stdout, stderr);
    if (argc > 1 && std::string(argv[1]) == "explain")
        return runExplain(std::vector<std::string>(argv + 2, argv + argc), currentFolder(), stdout, stderr);
    if (argc > 1 && std::string(argv[1]) == "report")
        return reportCommand(std::vector<std::string>(argv + 2, argv + argc));
    if (argc > 1 && (std::string(argv[1]) == "silence" || std::string(argv[1]) == "ack")) {
        std::signal(SIGPIPE, SIG_IGN);
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch());
        const std::vector<std::string> rest(argv + 2, argv + argc);
        return std::string(argv[1]) == "silence" ? runSilence(rest, currentFolder(), now.count(), stdout, stderr)
                                                 : runAck(rest, currentFolder(), now.count(), stdout, stderr);
    }
    const MonitorArguments args = parseMonitorArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!args.error.empty()) return usageError(args.error);
    if (args.help) {
        std::fputs(monitorUsage().c_str(), stdout);
        return 0;
    }
    if (args.version) {
        std::printf("quorlan-monitor %s\n", QUORLAN_VERSION);
        return 0;
    }
    if (!args.configFile.empty())
        if (const std::string why = whyConfigUnusable(args.configFile); !why.empty()) return usageError(why);

    // A closed pipe on standard output is seen as EPIPE, and the run ends with its history
    // written, rather than dying at once.
    std::signal(SIGPIPE, SIG_IGN);
    // The echo pacer's 1 ms ticks each wake the poll; the kernel's default 50 µs of timer
    // slack would make every tick late and stretch a long pass by several per cent.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    try {
        ConsoleWindow console(stdout, stderr);
        PollEventLoop loop;
        IcmpEchoService echo(loop);
        PosixNetworkServices net(echo);
        console.watchReader(loop);
        HeadlessMonitor monitor(loop, echo, net, console, args, currentFolder());
        SignalWatch stopSignals(loop, {SIGINT, SIGTERM, SIGHUP}, [&monitor](int signal) { monitor.onSignal(signal); });
        if (const auto refused = monitor.start()) return *refused;
        return monitor.run(loop);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s%s\n", ConsoleWindow::MessagePrefix, e.what());
        return UsageError;
    }
}
