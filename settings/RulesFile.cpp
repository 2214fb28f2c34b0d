/*
 * Locates, reads and applies the rules file. readRulesFile loads and parses it without touching
 * the rules in force; applyRules then resolves it over the sites and passes it to
 * applyResolvedRules, where SiteRules is changed. A read ends in one of three ways that the
 * applying step keeps apart: a read error, no file (`present` false and no error), or a file with
 * its parse results.
 */
#include "settings/RulesFile.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/ReadFile.h"

namespace quorlan {

namespace {

// The slash is kept so that a name can be appended: "/etc/q/trov.ini" gives "/etc/q/", while a
// bare "trov.ini" gives "" and leaves names relative to the current folder.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

RulesFileLocation rulesFileLocation(const std::string& settingsPath, const std::string& named) {
    const std::string folder = folderOf(settingsPath);
    if (named.empty()) return {folder + DefaultRulesFileName, false};
    return {named.front() == '/' ? named : folder + named, true, named, settingsPath};
}

std::string rulesReadProblem(const RulesRead& read, bool inForce) {
    if (read.readError.empty()) return {};
    if (!read.location.named) return (inForce ? "The rules stay as they were: " : "No rules are in force: ") + read.readError;
    return read.location.settingsPath + ": [Rules] File=" + read.location.namedAs + " cannot be read (" +
           read.readError + "); " + (inForce ? "the rules read before stay in force" : "no rules are used instead");
}

RulesRead readRulesFile(const RulesFileLocation& location) {
    RulesRead read;
    read.location = location;
    // One byte over the limit is enough to tell the reader that the file is too large.
    FileBytes file = readRegularFile(location.path, MaxRulesFileBytes + 1);
    if (!file.opened) {
        // A file that is too large counts as present with a problem of its own, not as a read
        // error. A missing file that was not named matches neither branch and leaves `present`
        // false, which later means no rules.
        if (file.error == EFBIG) {
            read.present = true;
            read.parse.problems.push_back(tooLargeProblem());
        } else if (location.named || file.error != ENOENT) {
            read.readError = file.errorText;
        }
        return read;
    }
    read.present = true;
    read.parse = parseRules(file.bytes);
    return read;
}

RulesApplied applyRules(const RulesRead& read, const std::vector<SiteEntry>& sites, SiteRules& rules) {
    ResolvedRules resolved;
    // Otherwise `resolved` stays empty, and applyResolvedRules handles those reads before it would
    // put anything in force.
    if (read.readError.empty() && read.present && !read.parse.hasErrors())
        resolved = resolveRules(read.parse.document, sites);
    return applyResolvedRules(read, std::move(resolved), rules);
}

RulesApplied applyResolvedRules(const RulesRead& read, ResolvedRules resolved, SiteRules& rules) {
    RulesApplied applied;
    if (!read.readError.empty()) {
        applied.errors = true;
        applied.problems.push_back(read.readError);
        applied.message = rulesReadProblem(read, rules.inForce()) + ".";
        return applied;
    }
    if (!read.present) {
        // Asked before clear(), since it records whether there were rules to drop.
        applied.put = rules.inForce();
        rules.clear();
        return applied;
    }
    for (const std::vector<RulesProblem>* list : std::array<const std::vector<RulesProblem>*, 2>{&read.parse.problems, &resolved.problems})
        for (const RulesProblem& p : *list) {
            applied.problems.push_back(problemLine(read.location.path, p));
            (p.error ? applied.errors : applied.warnings) = true;
        }
    if (applied.errors) {
        // An error flag is set only after a line was added, so the subtraction cannot wrap and
        // front() exists. Three problems give "(and 2 more; ...", warnings included.
        const std::size_t more = applied.problems.size() - 1;
        applied.message = (rules.inForce() ? "The rules stay as they were: " : "No rules are in force: ") +
                          applied.problems.front() +
                          (more ? " (and " + std::to_string(more) + " more; see quorlan-monitor check)" : "") + ".";
        return applied;
    }
    rules.put(std::move(resolved), read.location.path);
    applied.put = true;
    return applied;
}

std::vector<SiteEntry> listedSites(const SiteGrid& grid) {
    std::vector<SiteEntry> sites;
    // Fewer rows than fixed rows would give a negative difference, which the cast would turn into
    // a huge size.
    sites.reserve(static_cast<std::size_t>(std::max(grid.rowCount() - grid.fixedRows(), 0)));
    grid.forEachRow(grid.fixedRows(), [&sites](int, const SiteGrid::RowTexts& t) {
        sites.push_back({*t[SiteGrid::Address], *t[SiteGrid::Location]});
    });
    return sites;
}

}  // namespace quorlan
