// Feeds arbitrary bytes to the rules file's reader and, where it finds no error, resolves
// the rules over a small list: every problem must have a place in the file, and the
// resolution must give every site a context that holds together (a known group, a listed
// parent that is not the site itself, no cycle of parents, settings within their ranges).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rules/RulesReader.h"
#include "rules/RulesResolver.h"
#include "rules/SiteRules.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "rules_file_fuzz: %s\n", what);
    std::abort();
}

const std::vector<quorlan::SiteEntry> kSites = {
    {"10.0.0.1", "Core"},      {"10.0.2.7", "Branch South"}, {"012.0.2.8", "Octal"},
    {"br-s1.wan.test", "Name"}, {"2001:db8::1", "Six"},       {"10.0.2.7", "Same address"},
};

void checkProblems(const std::vector<quorlan::RulesProblem>& problems, std::size_t lines) {
    for (const quorlan::RulesProblem& p : problems) {
        if (p.message.empty()) fail("a problem without words");
        if (p.mark.line < 1 || p.mark.column < 1) fail("a problem without a place");
        if (static_cast<std::size_t>(p.mark.line) > lines + 1) fail("a problem past the end of the file");
    }
}

void checkResolved(const quorlan::ResolvedRules& resolved) {
    const std::set<std::string> groups(resolved.groups.begin(), resolved.groups.end());
    for (const quorlan::SiteEntry& site : kSites) {
        const auto it = resolved.sites.find(quorlan::siteRulesKey(site.address, site.location));
        if (it == resolved.sites.end()) fail("a listed site without a context");
        const quorlan::SiteContext& c = it->second;
        if (!c.group.empty() && !groups.contains(c.group)) fail("a site in a group the file does not have");
        for (std::size_t k = 0; k < quorlan::RuleSettingCount; ++k)
            if (c.values[k] && (c.values[k]->value < quorlan::kRuleSettings[k].min ||
                                c.values[k]->value > quorlan::kRuleSettings[k].max))
                fail("a setting outside its range");
        if (resolved.hasErrors()) continue;
        // Without errors, each chain of parents ends, at listed sites only.
        std::set<std::string> seen{quorlan::siteRulesKey(site.address, site.location)};
        for (const quorlan::SiteContext* at = &c; !at->parent.address.empty();) {
            const std::string key = quorlan::siteRulesKey(at->parent.address, at->parent.location);
            const auto parent = resolved.sites.find(key);
            if (parent == resolved.sites.end()) fail("a parent that is not listed");
            if (!seen.insert(key).second) fail("a cycle of parents passed as no error");
            at = &parent->second;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n' || c == '\r' ? 1 : 0;
    const quorlan::RulesParse parsed = quorlan::parseRules(text);
    checkProblems(parsed.problems, lines);
    if (parsed.hasErrors()) return 0;
    const quorlan::ResolvedRules resolved = quorlan::resolveRules(parsed.document, kSites);
    checkProblems(resolved.problems, lines);
    checkResolved(resolved);
    quorlan::MonitorSettings ini;
    quorlan::SiteRules rules(ini);
    rules.put(resolved, "r.yaml");
    for (const quorlan::SiteEntry& site : kSites) {
        const quorlan::SiteSettings s = rules.settingsOf(site.address, site.location);
        if (s.downAfter < 1 || s.pingTimeout < 1 || s.packetsPerSite < 1) fail("a setting in effect below its range");
    }
    return 0;
}
