/*
 * Reads the settings file, the site list and the rules file into one ConfigurationRead, then
 * answers questions about it as lines of text with a status. checkConfiguration() reports every
 * problem it finds, while explainSite() shows which value each setting has for a site and where it
 * came from. Both build on configurationErrors() and addRulesProblems(), where status 1 stands for
 * a warning and 2 for an error.
 */
#include "settings/ConfigurationRead.h"

#include <algorithm>
#include <array>

#include "causes/ParentText.h"
#include "causes/SiteParents.h"
#include "rules/Selector.h"

namespace quorlan {

// The order matters: the settings may name both the site list and the rules file, and the rules
// are resolved against the list's entries.
ConfigurationRead readConfiguration(const std::string& settingsPath, const std::string& listPath) {
    ConfigurationRead read;
    read.settingsPath = settingsPath;
    read.settings = readProgramSettings(settingsPath);
    // A list named in the settings wins over the caller's listPath. If both are empty no list is
    // read, which configurationErrors() reports.
    read.listPath = read.settings.settings.datFile.empty() ? listPath : read.settings.settings.datFile;
    if (!read.listPath.empty()) read.list = ReadSiteList(read.listPath);
    read.rules = readRulesFile(rulesFileLocation(settingsPath, read.settings.settings.rulesFile));
    // Rules that did not parse are not resolved, so read.resolved keeps its initial state.
    if (read.rules.present && !read.rules.parse.hasErrors())
        read.resolved = resolveRules(read.rules.parse.document, read.list.entries);
    return read;
}

// Merges the skipped lines and those read as another text into one list in file order, followed by
// the totals of what the report counted but did not keep.
std::vector<std::string> loadReportLines(const SiteListRead& list) {
    struct Line {
        std::size_t number;
        std::string text;
    };
    std::vector<Line> lines;
    for (const auto& n : list.report.skipped) lines.push_back({n.line, list.path + ":" + std::to_string(n.line) + ": skipped: " + n.text});
    for (const auto& n : list.report.readAs) lines.push_back({n.line, list.path + ":" + std::to_string(n.line) + ": " + n.text});
    // Being stable, the sort keeps a skipped note ahead of a read-as note for the same line
    // number.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.number < b.number; });
    std::vector<std::string> out;
    for (Line& l : lines) out.push_back(std::move(l.text));
    const auto more = [&](std::size_t count, std::size_t shown, const char* what) {
        // The counts can exceed the notes kept: with 120 lines skipped and 100 notes, this adds
        // "and 20 more lines skipped".
        if (count > shown) out.push_back(list.path + ": and " + std::to_string(count - shown) + " more " + what);
    };
    more(list.report.skippedCount, list.report.skipped.size(), "lines skipped");
    more(list.report.readAsCount, list.report.readAs.size(), "lines read as another text");
    return out;
}

namespace {

// Only 1 takes the singular, so an empty list gives "0 sites".
std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string loadSummary(const SiteListRead& list) {
    return counted(list.entries.size(), "site", "sites") + " read from " + list.path + "; " +
           counted(list.report.skippedCount, "line", "lines") + " skipped";
}

namespace {

// The lines of what keeps the configuration from being used as a whole; empty when none.
std::vector<std::string> configurationErrors(const ConfigurationRead& read) {
    std::vector<std::string> out;
    // A settings file that cannot be read says why, and nothing of what it would have said.
    if (!read.settings.error.empty()) return {read.settings.error};
    // An empty path means there was nothing to open, so the missing setting is named instead of an
    // open error.
    if (read.listPath.empty()) out.push_back(read.settingsPath + " names no site list ([DatFile] DatFile=)");
    else if (!read.list.opened) out.push_back(read.list.openError);
    return out;
}

void addRulesProblems(const ConfigurationRead& read, CheckReport& report) {
    if (!read.rules.readError.empty()) {
        // A named file that is not there is a wrong value of trov.ini: the monitor goes on
        // without rules.
        report.lines.push_back(read.rules.location.named ? rulesReadProblem(read.rules, false) : read.rules.readError);
        report.status = std::max(report.status, read.rules.location.named ? 1 : 2);
    }
    // Problems of parsing come before those of resolving. An error raises the status to 2 and a
    // warning to 1; max keeps a later warning from lowering an earlier error.
    for (const std::vector<RulesProblem>* list :
         std::array<const std::vector<RulesProblem>*, 2>{&read.rules.parse.problems, &read.resolved.problems})
        for (const RulesProblem& p : *list) {
            report.lines.push_back(problemLine(read.rules.location.path, p));
            report.status = std::max(report.status, p.error ? 2 : 1);
        }
}

}  // namespace

// Goes on after an error, so that one run shows as many problems as possible: an unopened site
// list still lets the notes on the settings and the rules through.
CheckReport checkConfiguration(const ConfigurationRead& read) {
    CheckReport report;
    report.lines = configurationErrors(read);
    // Must be tested before any other line is added, as until then each line is an error.
    if (!report.lines.empty()) report.status = 2;
    for (const auto* notes : {&read.settings.settings.wrong, &read.settings.settings.ping.outsideSetup})
        for (const std::string& note : *notes) {
            report.lines.push_back(read.settingsPath + ": " + note);
            report.status = std::max(report.status, 1);
        }
    if (read.list.opened) {
        for (std::string& line : loadReportLines(read.list)) report.lines.push_back(std::move(line));
        report.lines.push_back(loadSummary(read.list));
        if (read.list.report.skippedCount > 0 || read.list.report.readAsCount > 0)
            report.status = std::max(report.status, 1);
    }
    addRulesProblems(read, report);
    // Closes with the fate of the rules file: not used, its counts, or no file at all. After a
    // read error neither branch applies, since addRulesProblems() has already told of it.
    if (read.rules.present && read.rules.readError.empty())
        report.lines.push_back(read.rules.parse.hasErrors() || read.resolved.hasErrors()
                                   ? read.rules.location.path + ": not used"
                                   : read.rules.location.path + ": " + counted(read.resolved.groups.size(), "group", "groups") +
                                         ", " + counted(read.rules.parse.document.sites.size(), "site entry", "site entries"));
    else if (!read.rules.present && read.rules.readError.empty())
        report.lines.push_back("no rules file (" + read.rules.location.path + ")");
    return report;
}

namespace {

// applyMonitorSettings() wants setup controls, and there is no window here: positions are dropped
// and the edit texts are empty.
struct NoSetupPage : SetupControls {
    void setPositions(const SetupPositions&) override {}
    SetupTexts editTexts() const override { return {}; }
};

// Names the place that gave setting k its value: a level of the rules with its line, the settings
// file, or "default" for a setting whose table entry has no field.
std::string originText(const ConfigurationRead& read, const SiteContext* c, std::size_t k) {
    if (!c || c->sources[k] == SettingSource::TrovIni) {
        if (kRuleSettings[k].field == nullptr) return "default";
        const std::size_t slash = read.settingsPath.rfind('/');
        // Only the file name is shown: "/home/ana/trov.ini" gives "trov.ini", and a path without a
        // slash is shown whole.
        return slash == std::string::npos ? read.settingsPath : read.settingsPath.substr(slash + 1);
    }
    // Any source other than TrovIni means that a level of the rules set the value, so values[k] is
    // expected to be filled; it is dereferenced unchecked.
    const int line = c->values[k]->mark.line;
    switch (c->sources[k]) {
        case SettingSource::Site: return "site, line " + std::to_string(line);
        case SettingSource::Group: return "group \"" + c->group + "\", line " + std::to_string(line);
        case SettingSource::Defaults: return "defaults, line " + std::to_string(line);
        case SettingSource::TrovIni: break;
    }
    return {};
}

void explainOne(const ConfigurationRead& read, const SiteEntry& site, const MonitorSettings& ini,
                const SiteParents& parents, std::vector<std::string>& out) {
    const auto it = read.resolved.sites.find(siteRulesKey(site.address, site.location));
    // Stays null for a site the rules say nothing about. The code below then reports no group and
    // no tags, and takes every value from the settings.
    const SiteContext* c = it == read.resolved.sites.end() ? nullptr : &it->second;
    out.push_back(site.address + "\t" + site.location);
    out.push_back(c && !c->group.empty()
                      ? "group \"" + c->group + "\" (line " + std::to_string(c->groupLine) + ")"
                      : "group none");
    std::string tags;
    if (c)
        for (const std::string& t : c->tags) tags += (tags.empty() ? "" : ", ") + t;
    out.push_back("tags " + (tags.empty() ? std::string("none") : tags));
    const auto parent = parents.parentOf({site.address, site.location});
    out.push_back(parent ? "parent " + parentDescription(*parent) : "parent none");
    const SiteSettings s = settingsOver(ini, c ? c->values : RuleValues{});
    // The order must match kRuleSettings, because the loop pairs value, key and source by the same
    // index. notify travels as 1 or 0 and is turned back into "true" or "false" by its missing
    // field.
    const std::int32_t values[] = {s.downAfter, s.upAfter, s.lossWarn, s.rttWarn, s.pingTimeout, s.packetsPerSite,
                                   s.notify ? 1 : 0};
    for (std::size_t k = 0; k < RuleSettingCount; ++k) {
        const std::string value = kRuleSettings[k].field ? std::to_string(values[k]) : (values[k] ? "true" : "false");
        out.push_back(std::string(kRuleSettings[k].key) + " " + value + " (" + originText(read, c, k) + ")");
    }
}

}  // namespace

CheckReport explainSite(const ConfigurationRead& read, const std::string& address,
                        const std::vector<StoredUsualPath>& usualPaths) {
    CheckReport report;
    report.lines = configurationErrors(read);
    // Remembered before the rules' problems are added, because those may be mere warnings and
    // would make the lines non-empty too.
    const bool unusable = !report.lines.empty();
    addRulesProblems(read, report);
    if (unusable || report.status == 2) {
        report.status = 2;
        return report;
    }
    report.lines.clear();  // warnings keep no rule out
    report.status = 0;
    // A state of its own, filled from the files just read, so the explanation does not depend on a
    // running monitor.
    ProgramState state;
    NoSetupPage page;
    // Comes before the rules are set up, as both SiteRules and explainOne() take state.settings as
    // the values beneath the rules.
    applyMonitorSettings(read.settings, state, page);
    // Parents as the monitor has them: named in the rules, else learned from the usual path.
    SiteRules rules(state.settings);
    applyResolvedRules(read.rules, read.resolved, rules);
    SiteParents parents(rules);
    std::vector<SiteKey> listed;
    for (const SiteEntry& site : read.list.entries) listed.push_back({site.address, site.location});
    parents.setSites(listed);
    for (const StoredUsualPath& usual : usualPaths)
        parents.setUsualPath(usual.site, routersOf(usual.trace), usual.atSeconds);
    const std::string wanted = lowerCase(address);
    for (const SiteEntry& site : read.list.entries) {
        // Letter case is ignored, and the loop does not stop at a match: an address listed at two
        // locations gets two explanations with an empty line between them.
        if (lowerCase(site.address) != wanted) continue;
        if (!report.lines.empty()) report.lines.push_back("");
        explainOne(read, site, state.settings, parents, report.lines);
    }
    // Works as a "not found" test only because the warnings were cleared above; every match adds
    // lines.
    if (report.lines.empty()) {
        report.lines.push_back(address + " is not in " + read.listPath);
        report.status = 1;
    }
    return report;
}

}  // namespace quorlan
