/*
 * Turns the command lines of the monitor, its export and its report into plain structs, and holds
 * their usage texts. The three parsers work alike: a loop walks the arguments by index, takeValue
 * moves that index past a value given as a separate argument, and the first error text ends the
 * loop. Bad input is reported through the struct's `error`, so a caller reads that before relying
 * on the other fields. Checks that compare options wait until the loop is over, because options
 * may come in any order.
 */
#include "programs/quorlan-monitor/Arguments.h"

#include "history/ExportText.h"

namespace quorlan {

namespace {

// "--name value" and "--name=value" both name a value; returns false when it is missing.
bool takeValue(const std::vector<std::string>& args, std::size_t& i, const std::string& name, std::string& value,
               std::string& error) {
    const std::string& arg = args[i];
    // With name "--config" (8 characters), "--config=a.ini" matches on its first 9 and yields
    // "a.ini" from position 9; i stays where it is. Only the first '=' separates, so
    // "--config=a=b" gives "a=b". A bare "--config" is not longer than the name and goes on to the
    // next branch.
    if (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0) {
        value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
        // Moving the caller's index makes its loop skip the value: for "--config" at 0 and "a.ini"
        // at 1, i becomes 1 here and 2 at the next round. The argument is taken as it stands, even
        // when it begins with '-'.
        value = args[++i];
    } else {
        error = "option " + name + " needs a value";
        return false;
    }
    // "--config=" and a separate empty argument both end here. `value` already holds the empty
    // text by then, so a false result does not mean that it was left alone.
    if (value.empty()) {
        error = "option " + name + " needs a value";
        return false;
    }
    return true;
}

// Matches the whole option or the option followed by '=', never a mere prefix.
// "--from-first-failure" is therefore not taken for "--from", and "--configs" is not taken for
// "--config"; the order of the branches in the parsers does not matter for such pairs.
bool names(const std::string& arg, const std::string& option) {
    return arg == option || arg.rfind(option + "=", 0) == 0;
}

// --from and --to: an ISO 8601 date or date and time.
void takeTime(const std::vector<std::string>& args, std::size_t& i, const std::string& name, std::int64_t& ms,
              std::string& error) {
    std::string text;
    if (!takeValue(args, i, name, text, error)) return;
    // `ms` is written only when the text parses; on either kind of failure it keeps the caller's
    // value and `error` says why.
    if (const auto parsed = parseIsoTime(text))
        ms = *parsed;
    else
        error = "option " + name + ": '" + text + "' is not an ISO 8601 date (2026-12-21) or date and time "
                "(2026-12-21T08:30:00)";
}

}  // namespace

MonitorArguments parseMonitorArguments(const std::vector<std::string>& args) {
    MonitorArguments a;
    // The condition on `error` stops the loop after the first failure, so that message is not
    // overwritten by a later one. i is changed inside the body too, by takeValue, which is why
    // this is not a range-based loop.
    for (std::size_t i = 0; i < args.size() && a.error.empty(); ++i) {
        const std::string& arg = args[i];
        // Flags are compared whole because they take no value: "--once=1" matches no branch for an
        // option and ends as an unknown option.
        if (arg == "--once") {
            a.once = true;
        } else if (arg == "--quiet" || arg == "-q") {
            a.quiet = true;
        } else if (arg == "--help" || arg == "-h") {
            // Parsing goes on after this, so `help` and `error` can both be set; the caller
            // decides which comes first.
            a.help = true;
        } else if (arg == "--version") {
            a.version = true;
        } else if (names(arg, "--config")) {
            // The result can be ignored here: a failure has set a.error, which ends the loop. An
            // option given twice keeps its last value.
            takeValue(args, i, "--config", a.configFile, a.error);
        } else if (names(arg, "--history")) {
            takeValue(args, i, "--history", a.historyFile, a.error);
        } else if (names(arg, "--metrics")) {
            takeValue(args, i, "--metrics", a.metricsListen, a.error);
        } else if (!arg.empty() && arg[0] == '-') {
            // A lone "-" counts as an unknown option too, unless it was consumed as the value of
            // the option before it.
            a.error = "unknown option " + arg;
        } else {
            // The empty argument ends here, and so would a subcommand word such as "export": this
            // parser knows options only.
            a.error = "unexpected argument " + arg;
        }
    }
    return a;
}

ExportArguments parseExportArguments(const std::vector<std::string>& args) {
    ExportArguments a;
    // An alias into `a`, so whatever is set through it leaves with the returned struct.
    ExportRequest& r = a.request;
    for (std::size_t i = 0; i < args.size() && a.error.empty(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--outages") {
            r.content = ExportContent::Outages;
        } else if (arg == "--help" || arg == "-h") {
            a.help = true;
        } else if (names(arg, "--from")) {
            takeTime(args, i, "--from", r.fromMs, a.error);
        } else if (names(arg, "--to")) {
            takeTime(args, i, "--to", r.toMs, a.error);
        } else if (names(arg, "--site")) {
            std::string address;
            // The local text keeps r.sites.address untouched unless a value was really given.
            if (takeValue(args, i, "--site", address, a.error)) r.sites.address = address;
        } else if (names(arg, "--format")) {
            std::string format;
            // Leaving the loop at once keeps the empty or missing format from reaching the
            // comparison below, which would replace the error with a less fitting one.
            if (!takeValue(args, i, "--format", format, a.error)) break;
            if (format == "csv")
                r.format = ExportFormat::Csv;
            else if (format == "json")
                r.format = ExportFormat::Json;
            else
                a.error = "option --format: '" + format + "' is neither csv nor json";
        } else if (names(arg, "--config")) {
            takeValue(args, i, "--config", a.configFile, a.error);
        } else if (names(arg, "--history")) {
            takeValue(args, i, "--history", a.historyFile, a.error);
        } else if (names(arg, "--output")) {
            takeValue(args, i, "--output", a.outputFile, a.error);
        } else if (!arg.empty() && arg[0] == '-') {
            a.error = "unknown option " + arg + " of export";
        } else {
            a.error = "unexpected argument " + arg;
        }
    }
    // Equal bounds are refused as well: the period runs from --from up to but not including --to,
    // so the same date twice would hold nothing. A bound that was not given takes part with its
    // default from ExportRequest. An earlier error is kept, since the bounds may then be
    // incomplete.
    if (a.error.empty() && r.fromMs >= r.toMs) a.error = "--from must lie before --to";
    return a;
}

// Nothing ties this text to the parser: an option, default or accepted word changed in
// parseExportArguments has to be changed here by hand. The adjacent literals join into one string,
// so each line needs its own \n.
std::string exportUsage() {
    return "Usage: quorlan-monitor export [--from TIME] [--to TIME] [--site ADDRESS] [--outages]\n"
           "                              [--format csv|json] [--config FILE] [--history FILE]\n"
           "                              [--output FILE]\n"
           "\n"
           "Writes what the history holds to standard output or FILE: every echo (time, address,\n"
           "location, address used, outcome, round trip in ms, TTL, evidence of a failure), or\n"
           "with --outages every time a site was DOWN (its first failed echo, the DOWN\n"
           "decision, Up at, duration in seconds, the failure that began it, the parent it\n"
           "was behind, its cause: own, behind or root cause beyond HOP). CSV with a\n"
           "header row, or one JSON array. Site after\n"
           "site, each oldest first; times are local, with their offset from UTC.\n"
           "\n"
           "  --from TIME      from TIME on (default: the oldest held)\n"
           "  --to TIME        before TIME (default: the newest held)\n"
           "                   TIME: 2026-12-21 (local midnight), 2026-12-21T08:30,\n"
           "                   2026-12-21T08:30:00.5, 2026-12-21T07:30:00Z, ...+01:00\n"
           "  --site ADDRESS   only the sites of ADDRESS, as the site list writes it\n"
           "  --outages        the outages instead of the echoes; an outage counts when\n"
           "                   any of it lies between --from and --to\n"
           "  --format FORMAT  csv (the default) or json\n"
           "  --config FILE    the settings file, as for the monitor\n"
           "  --history FILE   the history file, as for the monitor\n"
           "  --output FILE    FILE instead of standard output, written whole or not at all:\n"
           "                   it changes only once the export is complete\n"
           "\n"
           "Exit status: 0 written, 1 the history could not be read or the output written,\n"
           "2 a usage error or no history file.\n";
}

// Besides the options of parseMonitorArguments this lists the subcommands, whose own options are
// only hinted at. Scripts and cron jobs may depend on the exit statuses promised here, so text and
// program must change together.
std::string monitorUsage() {
    return "Usage: quorlan-monitor [--config FILE] [--history FILE] [--metrics ADDRESS:PORT]\n"
           "                       [--once] [--quiet]\n"
           "       quorlan-monitor export [--from TIME] [--to TIME] [--site ADDRESS] [--outages]\n"
           "                              [--format csv|json] (see quorlan-monitor export --help)\n"
           "       quorlan-monitor check [--config FILE]\n"
           "       quorlan-monitor explain ADDRESS [--config FILE] (see quorlan-monitor check --help)\n"
           "       quorlan-monitor report [--month YYYY-MM] [--format html|csv|json] ...\n"
           "                              (see quorlan-monitor report --help)\n"
           "       quorlan-monitor silence add|list|end ..., quorlan-monitor ack ADDRESS ...\n"
           "                              (see quorlan-monitor silence --help)\n"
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
           "  --once          visit every site once, and again a site whose rule has not\n"
           "                  decided it yet (DownAfter, UpAfter), wait for the traces of its\n"
           "                  DOWNs (30 s at most), print a summary on standard error, and\n"
           "                  exit: 0 all Up, 1 any DOWN\n"
           "  --quiet, -q     print only DOWN lines and degraded lines, no Up lines, traces\n"
           "                  or summary: for cron, which mails what a job prints\n"
           "  --help          show this text and exit\n"
           "  --version       show the version and exit\n"
           "\n"
           "Exit status: 0 done (or stopped by SIGINT or SIGTERM), 1 a site is DOWN (--once),\n"
           "2 a usage or configuration error, 3 pinging is not permitted.\n"
           "trov.ini, the site list and the rules file are followed on disk (SIGHUP reads\n"
           "them at once); the sites that stay keep their state.\n"
           "\n"
           "[Alerts] Command= of trov.ini names a program run on every change that is news,\n"
           "with the status, address, time and location as its arguments; its standard\n"
           "output goes to standard error, so that standard output holds log lines only.\n";
}

// Unlike the export, the period is kept in optionals, so that the checks at the end can tell a
// bound that was not given from one that was.
ReportArguments parseReportArguments(const std::vector<std::string>& args) {
    ReportArguments a;
    // A choice among words: the option's value must be one of them.
    auto choose = [&](std::size_t& i, const std::string& name, std::initializer_list<const char*> words) -> int {
        // Gives the position of the value in `words`, or -1 with a.error set when the value is
        // missing or not listed. i is a reference, so a separate value is skipped in the caller's
        // loop as well. The comparison is exact: "CSV" does not match "csv".
        std::string value;
        if (!takeValue(args, i, name, value, a.error)) return -1;
        int n = 0;
        for (const char* w : words) {
            if (value == w) return n;
            ++n;
        }
        // The accepted words are appended from the list itself: "--format=pdf" gives "option
        // --format: 'pdf' is not one of html csv json".
        a.error = "option " + name + ": '" + value + "' is not one of";
        for (const char* w : words) a.error += std::string(" ") + w;
        return -1;
    };
    for (std::size_t i = 0; i < args.size() && a.error.empty(); ++i) {
        const std::string& arg = args[i];
        // takeTime fills a plain integer while the fields are optionals, hence this go-between. It
        // is new in each round, so one bound cannot leak into the other.
        std::int64_t ms = 0;
        if (arg == "--help" || arg == "-h") {
            a.help = true;
        } else if (names(arg, "--month")) {
            std::string month;
            // Stored as typed; the form YYYY-MM is not checked at this point.
            if (takeValue(args, i, "--month", month, a.error)) a.month = month;
        } else if (names(arg, "--from")) {
            takeTime(args, i, "--from", ms, a.error);
            // Assigned even when takeTime failed, and then holds 0; a.error is set in that case,
            // and the check after the loop returns before the bounds are compared.
            a.fromMs = ms;
        } else if (names(arg, "--to")) {
            takeTime(args, i, "--to", ms, a.error);
            a.toMs = ms;
        } else if (names(arg, "--group")) {
            std::string group;
            if (takeValue(args, i, "--group", group, a.error)) a.group = group;
        } else if (names(arg, "--format")) {
            const int f = choose(i, "--format", {"html", "csv", "json"});
            // The numbers follow the order of the words one line up, 0 for html, 1 for csv, 2 for
            // json, so list and mapping must change together. With -1 the format stays as it was.
            if (f >= 0) a.format = f == 0 ? ReportFormat::Html : f == 1 ? ReportFormat::Csv : ReportFormat::Json;
        } else if (names(arg, "--planned")) {
            const int p = choose(i, "--planned", {"exclude", "include"});
            // The same pairing by position: 0 is "exclude", 1 is "include".
            if (p >= 0) a.method.planned = p == 0 ? PlannedTime::Exclude : PlannedTime::Include;
        } else if (arg == "--from-first-failure") {
            // This flag and --from-decision write the same field, so the one given last wins; with
            // neither, the default of ReportMethod stands.
            a.method.start = OutageStart::FirstFailure;
        } else if (arg == "--from-decision") {
            a.method.start = OutageStart::Decision;
        } else if (names(arg, "--output")) {
            takeValue(args, i, "--output", a.outputFile, a.error);
        } else if (names(arg, "--config")) {
            takeValue(args, i, "--config", a.configFile, a.error);
        } else if (names(arg, "--history")) {
            takeValue(args, i, "--history", a.historyFile, a.error);
        } else if (!arg.empty() && arg[0] == '-') {
            a.error = "unknown option " + arg + " of report";
        } else {
            a.error = "unexpected argument " + arg;
        }
    }
    // The first error is the one to report; the checks below would overwrite it.
    if (!a.error.empty()) return a;
    // The order of these tests matters. A month with either bound is refused first, then a lone
    // bound. At the last test both bounds are present or both absent, so testing a.fromMs is
    // enough before *a.toMs is read. Equal bounds are refused, as in the export. With no month and
    // no bounds nothing is set, and the caller has to choose the period.
    if (a.month && (a.fromMs || a.toMs))
        a.error = "--month and --from/--to name the period twice; give one";
    else if (a.fromMs.has_value() != a.toMs.has_value())
        a.error = "--from and --to go together";
    else if (a.fromMs && *a.fromMs >= *a.toMs)
        a.error = "--from must lie before --to";
    return a;
}

// The defaults named here live elsewhere: html in ReportArguments, the treatment of planned time
// and the start of an outage in ReportMethod. Changing one of them means changing this text too.
std::string reportUsage() {
    return "Usage: quorlan-monitor report [--month YYYY-MM | --from TIME --to TIME] [--group NAME]\n"
           "                              [--format html|csv|json] [--planned exclude|include]\n"
           "                              [--from-first-failure | --from-decision] [--output FILE]\n"
           "                              [--config FILE] [--history FILE]\n"
           "\n"
           "Writes an availability report from the history: per group and per site the\n"
           "availability to 3 decimals, downtime (planned and unplanned apart), outages, the\n"
           "longest, MTTR and MTBF, loss, round trip median and 95th percentile and the days\n"
           "degraded, then every outage clipped to the period with its cause and path. Time\n"
           "before a site was first monitored is left out of its availability.\n"
           "\n"
           "  --month YYYY-MM  that month in local time (default: the last whole month)\n"
           "  --from TIME, --to TIME\n"
           "                   the period [from, to), TIME as for export\n"
           "  --group NAME     only the sites of group NAME\n"
           "  --format FORMAT  html (the default: one page, no script), csv or json\n"
           "  --planned exclude|include\n"
           "                   leave maintenance out of the measured time (the default), or\n"
           "                   count it as any other time\n"
           "  --from-first-failure, --from-decision\n"
           "                   an outage lasts from its first failed echo (the default), or\n"
           "                   from the DOWN decision\n"
           "  --output FILE    write FILE whole or not at all (default: standard output)\n"
           "  --config FILE    the settings file, as for the monitor\n"
           "  --history FILE   the history file, as for the monitor\n"
           "\n"
           "Exit status: 0 written, 1 the history could not be read or the output written,\n"
           "2 a usage error or no history file.\n";
}

}  // namespace quorlan
