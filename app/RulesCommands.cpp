/*
 * Supplies a starter rules file and checks rules text against a list of sites. The starter is
 * written only where the path holds nothing yet. The check parses, then resolves, and returns text
 * ready to print: a line for each problem, or one summary line when there are none.
 */
#include "app/RulesCommands.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/FileReplace.h"
#include "rules/RulesReader.h"
#include "rules/RulesResolver.h"

namespace quorlan {

std::string exampleRulesText() {
    return R"(# Quorlan's rules file: groups, tags, parents and settings per site, beside the site list.
# Every line below is a comment; remove the "# " of the lines you want. The help (F1)
# explains each key. Settings a site has no value for come from its group, then from
# defaults, then from trov.ini.
#
# defaults: {down_after: 2}
#
# groups:                        # a site joins the first group that matches it
#   - name: Core
#     match: [10.99.0.0/24]      # an address, a name, a CIDR, a glob, {location: REGEX}, {tag: NAME}
#     tags: [core]
#   - name: South region
#     match: ["br-s*.wan.test", {location: "South"}]
#     parent: Core               # the site (or group's first site) these sit behind
#     tags: [branch, south]
#     down_after: 3              # also up_after, loss_warn, rtt_warn, timeout, echoes, notify
#
# sites:
#   - address: 10.99.2.7
#     tags: [satellite]
#     rtt_warn: 700
#
# maintenance:                   # read and checked; nothing acts on it yet
#   - name: Sunday backups
#     match: [{group: South region}]
#     every: "0 2 * * 0"
#     for: 2h
#     reason: weekly backups
)";
}

std::string createRulesFileIfMissing(const std::string& path) {
    std::error_code ec;
    // With ec passed, exists does not throw: a check that fails counts as missing, and the write
    // below then reports its own error.
    if (std::filesystem::exists(path, ec)) return {};
    if (const int error = replaceWholeFile(path, exampleRulesText()); error != 0)
        return "The rules file " + path + " could not be created: " + std::strerror(error);
    return {};
}

std::string checkRulesText(const std::string& path, std::string_view text, const std::vector<SiteEntry>& sites) {
    const RulesParse parse = parseRules(text);
    ResolvedRules resolved;
    // After a parse error, resolved stays empty and only the parse problems are listed.
    if (!parse.hasErrors()) resolved = resolveRules(parse.document, sites);
    std::string out;
    for (const std::vector<RulesProblem>* problems : std::array<const std::vector<RulesProblem>*, 2>{&parse.problems, &resolved.problems})
        for (const RulesProblem& p : *problems) out += problemLine(path, p) + "\n";
    // A problem of either step replaces the summary, even one that did not count as a parse error.
    if (!out.empty()) return out;
    std::size_t grouped = 0;
    for (const auto& [key, context] : resolved.sites)
        if (!context.group.empty()) ++grouped;
    // Two groups and five listed sites, three of them in a group, give "No problems: 2 groups,
    // holding 3 of the 5 listed sites."
    return "No problems: " + std::to_string(resolved.groups.size()) + (resolved.groups.size() == 1 ? " group" : " groups") +
           ", holding " + std::to_string(grouped) + " of the " + std::to_string(sites.size()) + " listed sites.\n";
}

}  // namespace quorlan
