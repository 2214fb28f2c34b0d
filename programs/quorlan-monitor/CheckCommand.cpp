/*
 * Runs the check and explain commands: parse the arguments, read the configuration once through
 * readConfiguration, print the lines of a report and return its status. runCheck and runExplain
 * differ by one flag to run, which decides whether an address and --history are accepted and
 * whether the learned paths are read. An argument error or a help request ends run before the
 * configuration is read. The parsed arguments are passed from step to step; nothing is kept
 * between calls.
 */
#include "programs/quorlan-monitor/CheckCommand.h"

#include <cstdlib>

#include "history/HistoryDatabase.h"
#include "settings/ConfigurationRead.h"
#include "programs/quorlan-monitor/ConsoleWindow.h"

namespace quorlan {

namespace {

struct CheckArguments {
    std::string configFile;
    std::string address;  // explain's
    std::string historyFile;  // explain's: where the usual paths are read from
    bool help = false;
    std::string error;
};

// Stops at the first error, so the message is about the leftmost bad argument. Without
// wantsAddress, --history is an unknown option and a plain word an unexpected argument.
CheckArguments parse(const std::vector<std::string>& args, bool wantsAddress) {
    CheckArguments a;
    for (std::size_t i = 0; i < args.size() && a.error.empty(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            a.help = true;
        } else if (arg == "--config" && i + 1 < args.size() && !args[i + 1].empty()) {
            a.configFile = args[++i];
        } else if (arg.rfind("--config=", 0) == 0 && arg.size() > 9) {
            // 9 is the length of "--config=", so "--config=a.ini" gives "a.ini"; a bare
            // "--config=" fails the size test and falls to the error below.
            a.configFile = arg.substr(9);
        } else if (arg.rfind("--config", 0) == 0) {
            // Reached by a --config that comes last or is followed by an empty argument. The forms
            // with a value must be tested first, because this prefix matches them too.
            a.error = "option --config needs a value";
        } else if (wantsAddress && arg == "--history" && i + 1 < args.size() && !args[i + 1].empty()) {
            a.historyFile = args[++i];
        } else if (wantsAddress && arg.rfind("--history=", 0) == 0 && arg.size() > 10) {
            a.historyFile = arg.substr(10);
        } else if (wantsAddress && arg.rfind("--history", 0) == 0) {
            a.error = "option --history needs a value";
        } else if (!arg.empty() && arg[0] == '-') {
            a.error = "unknown option " + arg;
        } else if (wantsAddress && a.address.empty()) {
            a.address = arg;
        } else {
            a.error = "unexpected argument " + arg;
        }
    }
    // Checked after the loop because the address may stand before or after the options; a call for
    // help needs none.
    if (a.error.empty() && !a.help && wantsAddress && a.address.empty()) a.error = "explain needs an address";
    return a;
}

std::string settingsPathOf(const CheckArguments& a, const std::string& currentFolder) {
    if (!a.configFile.empty()) return a.configFile;
    // Adds a slash only where one is needed: "/etc/q" gives "/etc/q/trov.ini", while an empty
    // folder gives plain "trov.ini" and not a file in the root.
    return currentFolder + (currentFolder.empty() || currentFolder.back() == '/' ? "" : "/") + "trov.ini";
}

// The usual paths the monitor learned, read without writing anything; none from a history
// file that is missing or cannot be read (no parent is then learned).
std::vector<StoredUsualPath> usualPathsIn(const CheckArguments& a) {
    const std::string path = !a.historyFile.empty() ? a.historyFile
                                                    : defaultHistoryPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    HistoryDatabase db;
    if (!db.openForReading(path).ok()) return {};
    return db.usualPaths();
}

int report(const CheckReport& r, std::FILE* out) {
    for (const std::string& line : r.lines) std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
    return r.status;
}

int run(const std::vector<std::string>& args, const std::string& currentFolder, std::FILE* out, std::FILE* err,
        bool explain) {
    const CheckArguments a = parse(args, explain);
    // An error beats --help: "--help --bogus" prints the error and returns 2.
    if (!a.error.empty()) {
        std::fprintf(err, "%s%s\nTry 'quorlan-monitor %s --help'.\n", ConsoleWindow::MessagePrefix, a.error.c_str(),
                     explain ? "explain" : "check");
        return 2;
    }
    if (a.help) {
        std::fputs(checkUsage().c_str(), out);
        return 0;
    }
    const ConfigurationRead read = readConfiguration(settingsPathOf(a, currentFolder));
    // check returns here, so the history file is opened for explain alone.
    if (!explain) return report(checkConfiguration(read), out);
    return report(explainSite(read, a.address, usualPathsIn(a)), out);
}

}  // namespace

int runCheck(const std::vector<std::string>& args, const std::string& currentFolder, std::FILE* out, std::FILE* err) {
    return run(args, currentFolder, out, err, false);
}

int runExplain(const std::vector<std::string>& args, const std::string& currentFolder, std::FILE* out,
               std::FILE* err) {
    return run(args, currentFolder, out, err, true);
}

std::string checkUsage() {
    return "Usage: quorlan-monitor check [--config FILE]\n"
           "       quorlan-monitor explain ADDRESS [--config FILE] [--history FILE]\n"
           "\n"
           "check reads trov.ini (or FILE), the site list it names and the rules file\n"
           "([Rules] File=, or quorlan-rules.yaml beside trov.ini), and prints every line of\n"
           "the list that was skipped or read as another text, a summary, and every problem\n"
           "of the rules file as FILE:LINE:COLUMN: message.\n"
           "Exit status: 0 clean, 1 warnings only, 2 errors.\n"
           "\n"
           "explain prints each listed site of ADDRESS (an address or a name) with its group,\n"
           "tags and parent, and every setting in effect with where it came from. A parent\n"
           "the rules file does not name is learned from the site's usual path, as the\n"
           "history file (FILE, or the monitor's own) holds it.\n"
           "Exit status: 0 shown, 1 not in the list, 2 errors in the configuration.\n";
}

}  // namespace quorlan
