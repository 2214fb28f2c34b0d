#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rules/RulesDocument.h"
#include "sites/DatReader.h"

namespace quorlan {

// Which part of the rules gave a site's setting.
enum class SettingSource { TrovIni, Defaults, Group, Site };

// One listed site in the context the rules give it.
struct SiteContext {
    std::string group;              // the first group that matches it; "" for none
    std::vector<std::string> tags;  // its group's, then its own entry's
    SiteEntry parent;               // the listed site it sits behind; an empty address for none
    RuleValues values;              // site over group over defaults; an empty slot is trov.ini's
    std::array<SettingSource, RuleSettingCount> sources{};  // where each value came from
    int groupLine = 0;              // the line of its group
};

// The rules applied to one site list.
struct ResolvedRules {
    std::vector<std::string> groups;  // every group's name, in the file's order
    std::unordered_map<std::string, SiteContext> sites;  // by siteRulesKey
    std::vector<RulesProblem> problems;  // what only the list shows: parents, entries for no site
    bool hasErrors() const;
};

// The key of a listed site in ResolvedRules::sites.
std::string siteRulesKey(std::string_view address, std::string_view location);

// Each listed site's group, tags, parent and settings. A site belongs to the first group
// whose match selects it. A parent names a listed site by its address or name, or a group
// (its first member in the list); one that names no listed site, a site that is its own
// parent and a cycle of parents are errors. A group's member that is the group's parent
// has none from the group: it is the site the others sit behind.
ResolvedRules resolveRules(const RulesDocument& document, const std::vector<SiteEntry>& sites);

}  // namespace quorlan
