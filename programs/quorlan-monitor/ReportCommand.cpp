/*
 * Builds a report from the history file for one period and writes it to a file or to standard
 * output. runReport settles the period first, then loads trov.ini, the site list and the rules to
 * get thresholds and groups, and only then opens the history. The rules reach buildReport as two
 * callbacks in the context. The finished text is held in memory before the first byte goes out, so
 * a failed read leaves the output untouched.
 */
#include "programs/quorlan-monitor/ReportCommand.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "settings/HistorySettingsFile.h"
#include "settings/ProgramSettings.h"
#include "settings/RulesFile.h"
#include "settings/Settings.h"
#include "sites/SiteListLoader.h"
#include "platform/FileReplace.h"
#include "programs/quorlan-monitor/ConsoleWindow.h"
#include "programs/quorlan-monitor/HeadlessMonitor.h"
#include "reports/ReportPeriods.h"

namespace quorlan {

namespace {

constexpr int ReportFailed = 1;

// The report's thresholds are the monitor's: a day is degraded as a link is.
class NoSetupPage : public SetupControls {
public:
    void setPositions(const SetupPositions&) override {}
    SetupTexts editTexts() const override { return {}; }
};

int failed(std::FILE* err, const std::string& why, int status) {
    std::fprintf(err, "%s%s\n", ConsoleWindow::MessagePrefix, why.c_str());
    return status;
}

}  // namespace

int runReport(const ReportArguments& args, const std::string& currentFolder, std::int64_t nowMs, std::FILE* out,
              std::FILE* err) {
    ReportRequest request;
    request.nowMs = nowMs;
    request.group = args.group;
    request.method = args.method;
    request.version = QUORLAN_VERSION;
    // A month wins over a from/to pair, and the pair counts only when both ends are given;
    // otherwise the last whole month before nowMs is used.
    if (args.month) {
        const auto span = monthSpan(*args.month);
        if (!span) return failed(err, "option --month: '" + *args.month + "' is not a month (2026-12)", UsageError);
        request.period = *span;
    } else if (args.fromMs && args.toMs) {
        request.period = {*args.fromMs, *args.toMs};
    } else {
        request.period = lastWholeMonth(nowMs);
    }

    // The sites' groups and thresholds are those of the rules in force for the list that
    // trov.ini names; a list or rules file that cannot be read leaves every site ungrouped.
    ProgramState state;
    // The folder gets a closing slash unless it is empty, where a slash would turn it into the
    // root.
    state.programFolder = currentFolder.empty() || currentFolder.back() == '/' ? currentFolder : currentFolder + "/";
    state.settingsFile = args.configFile;
    const std::string settingsPath = settingsFilePath(state);
    const SettingsRead read = readProgramSettings(settingsPath);
    // applyMonitorSettings also sets a setup page; this one ignores what it is given.
    NoSetupPage setup;
    applyMonitorSettings(read, state, setup);
    request.lossWarnPercent = state.settings.lossWarn;
    request.rttWarnMs = state.settings.rttWarn;
    // Built after applyMonitorSettings, so the rules start from the thresholds that trov.ini sets.
    SiteRules rules(state.settings);
    const RulesRead rulesRead = readRulesFile(rulesFileLocation(settingsPath, read.settings.rulesFile));
    if (rulesRead.present && !state.dataFilePath.empty()) {
        const RulesApplied applied = applyRules(rulesRead, ReadSiteList(state.dataFilePath).entries, rules);
        // Used for its message only: the status is discarded and the report goes on.
        if (!applied.message.empty()) failed(err, applied.message + " The report shows no groups.", 0);
    }
    SiteContextReads context;
    if (rules.inForce()) {
        // Both callbacks hold `rules` by reference, so it must live until buildReport has
        // returned. A site without a context gets an empty group.
        context.groupOf = [&rules](const SiteKey& site) {
            const SiteContext* c = rules.contextOf(site.address, site.location);
            return c ? c->group : std::string();
        };
        context.degradedOf = [&rules](const SiteKey& site) {
            const SiteSettings s = rules.settingsOf(site.address, site.location);
            return DegradedAbove{s.lossWarn, s.rttWarn};
        };
    }

    const std::string path = historySettingsFor(currentFolder, args.configFile, args.historyFile).path;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return failed(err, "no history file at " + path, UsageError);
    HistoryDatabase db;
    if (const auto s = db.openForReading(path); !s.ok())
        return failed(err, "cannot read the history file " + path + ": " + s.reason, UsageError);
    const ReportData data = buildReport(db, request, context);
    if (!data.readFailure.empty())
        return failed(err, "cannot read the history file " + path + ": " + data.readFailure, ReportFailed);
    // Without --group an empty report is a valid one; with it, no sites means the name matched
    // nothing.
    if (args.group && data.sites.empty())
        return failed(err, "no site of the history is in group \"" + *args.group + "\"", UsageError);
    const std::string text = reportText(data, args.format);

    if (!args.outputFile.empty()) {
        // The result is an errno value, with 0 for success, so it goes to strerror directly.
        if (const int e = replaceWholeFile(args.outputFile, text); e != 0)
            return failed(err, "cannot write " + args.outputFile + ": " + std::strerror(e), ReportFailed);
        return 0;
    }
    // The flush belongs to the test because fwrite may only fill the buffer, and the write then
    // fails later.
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
        if (errno == EPIPE) return 0;  // a reader that went away wanted no more
        return failed(err, std::string("standard output: ") + std::strerror(errno), ReportFailed);
    }
    return 0;
}

}  // namespace quorlan
