#include "programs/quorlan-monitor/CheckCommand.h"

#include "settings/ConfigurationRead.h"
#include "programs/quorlan-monitor/ConsoleWindow.h"

namespace quorlan {

namespace {

struct CheckArguments {
    std::string configFile;
    std::string address;  // explain's
    bool help = false;
    std::string error;
};

CheckArguments parse(const std::vector<std::string>& args, bool wantsAddress) {
    CheckArguments a;
    for (std::size_t i = 0; i < args.size() && a.error.empty(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            a.help = true;
        } else if (arg == "--config" && i + 1 < args.size() && !args[i + 1].empty()) {
            a.configFile = args[++i];
        } else if (arg.rfind("--config=", 0) == 0 && arg.size() > 9) {
            a.configFile = arg.substr(9);
        } else if (arg.rfind("--config", 0) == 0) {
            a.error = "option --config needs a value";
        } else if (!arg.empty() && arg[0] == '-') {
            a.error = "unknown option " + arg;
        } else if (wantsAddress && a.address.empty()) {
            a.address = arg;
        } else {
            a.error = "unexpected argument " + arg;
        }
    }
    if (a.error.empty() && !a.help && wantsAddress && a.address.empty()) a.error = "explain needs an address";
    return a;
}

std::string settingsPathOf(const CheckArguments& a, const std::string& currentFolder) {
    if (!a.configFile.empty()) return a.configFile;
    return currentFolder + (currentFolder.empty() || currentFolder.back() == '/' ? "" : "/") + "trov.ini";
}

int report(const CheckReport& r, std::FILE* out) {
    for (const std::string& line : r.lines) std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
    return r.status;
}

int run(const std::vector<std::string>& args, const std::string& currentFolder, std::FILE* out, std::FILE* err,
        bool explain) {
    const CheckArguments a = parse(args, explain);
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
    return report(explain ? explainSite(read, a.address) : checkConfiguration(read), out);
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
           "       quorlan-monitor explain ADDRESS [--config FILE]\n"
           "\n"
           "check reads trov.ini (or FILE), the site list it names and the rules file\n"
           "([Rules] File=, or quorlan-rules.yaml beside trov.ini), and prints every line of\n"
           "the list that was skipped or read as another text, a summary, and every problem\n"
           "of the rules file as FILE:LINE:COLUMN: message.\n"
           "Exit status: 0 clean, 1 warnings only, 2 errors.\n"
           "\n"
           "explain prints each listed site of ADDRESS (an address or a name) with its group,\n"
           "tags and parent, and every setting in effect with where it came from.\n"
           "Exit status: 0 shown, 1 not in the list, 2 errors in the configuration.\n";
}

}  // namespace quorlan
