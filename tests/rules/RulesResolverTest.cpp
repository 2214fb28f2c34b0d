/*
 * Checks how a rules file, given as YAML text, becomes one resolved context for each listed site:
 * its group, tags, parent and settings, with the source of every setting. The helpers parse the
 * text, resolve it against a fixed site list, and then either look up one site by address and
 * location or turn the resolver's problems into printable lines. Several tests start from the same
 * block of groups and append further sections to it. Two tests go on to the holder, which is given
 * resolved rules, answers from them and tells its subscribers when they change.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/RulesReader.h"
#include "rules/RulesResolver.h"
#include "rules/SiteRules.h"

namespace quorlan {
namespace {

// Tests refer to these sites by row, counted from 0, so reordering them breaks the expected
// numbers. A new row also has to be added wherever a selector below would match it: another name
// ending in .test, for example, joins rows 4 and 7 under '*.test'.
const std::vector<SiteEntry> kSites = {
    {"10.99.0.1", "Core switch"},        {"10.99.1.1", "North router"},     {"10.99.2.1", "South router"},
    {"10.99.2.7", "Branch 7 South"},     {"br-s12.wan.test", "Branch 12"},  {"012.98.0.2", "Old form"},
    {"2001:db8:7::1", "Branch v6"},      {"gw.north.test", "North gateway"}, {"10.50.0.9", "Satellite South"},
};

// Only the parsed document goes on to the resolver, so the problems in the result are the
// resolver's own. A parse error fails the test but does not stop it, because ASSERT cannot be used
// in a function that returns a value.
ResolvedRules resolve(const std::string& yaml, const std::vector<SiteEntry>& sites = kSites) {
    const RulesParse parsed = parseRules(yaml);
    // The streamed message is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_FALSE(parsed.hasErrors()) << problemLine("r.yaml", parsed.problems.front());
    return resolveRules(parsed.document, sites);
}

std::vector<std::string> problemsOf(const std::string& yaml, const std::vector<SiteEntry>& sites = kSites) {
    std::vector<std::string> lines;
    // The loop's reference to the problems member keeps the whole temporary result alive until the
    // loop ends.
    for (const RulesProblem& p : resolve(yaml, sites).problems) lines.push_back(problemLine("r.yaml", p));
    return lines;
}

// The key takes both address and location. at() throws for a site without a context, and the
// reference returned points into rules, which must outlive it.
const SiteContext& contextOf(const ResolvedRules& rules, const SiteEntry& site) {
    return rules.sites.at(siteRulesKey(site.address, site.location));
}

const char* const kGroups =
    "groups:\n"
    "  - name: Core\n"                                   // 2
    "    match: 10.99.0.1\n"
    "  - name: South\n"                                  // 4
    "    match: [10.99.2.0/24, 'BR-S*.wan.test', {location: 'South$'}]\n"
    "    parent: 10.99.2.1\n"
    "    tags: [branch, south]\n"
    "    down_after: 3\n"                                // 8
    "  - name: Everything\n"
    "    match: [0.0.0.0/0, '::/0', '*']\n"
    "    parent: Core\n"
    "  - name: Old\n"                                    // 12
    "    match: 10.98.0.0/16\n";

TEST(RulesResolver, EachSiteJoinsTheFirstGroupThatSelectsIt) {
    const ResolvedRules rules = resolve(std::string(kGroups) + "sites:\n  - address: 10.50.0.9\n    tags: satellite\n");
    const std::vector<std::pair<std::size_t, const char*>> want = {
        {0, "Core"},       {1, "Everything"}, {2, "South"},      {3, "South"},     {4, "South"},
        {5, "Everything"}, {6, "Everything"}, {7, "Everything"}, {8, "South"}};
    for (const auto& [row, group] : want) EXPECT_EQ(contextOf(rules, kSites[row]).group, group) << kSites[row].address;
    EXPECT_EQ(rules.groups, (std::vector<std::string>{"Core", "South", "Everything", "Old"}));
    // The group's tags come first, the site's own after them.
    EXPECT_EQ(contextOf(rules, kSites[8]).tags, (std::vector<std::string>{"branch", "south", "satellite"}));
    // Everything has no tags and row 1 has no entry of its own, so there is nothing to join.
    EXPECT_TRUE(contextOf(rules, kSites[1]).tags.empty());
    // Old matches only through the octal form read as 10.98.0.2, and Everything comes first.
    EXPECT_EQ(problemsOf(kGroups), (std::vector<std::string>{"r.yaml:12:5: warning: group 'Old' matches no listed site"}));
}

TEST(RulesResolver, EverySelectorKindSelects) {
    struct Case {
        const char* selector;
        std::vector<std::size_t> rows;
    };
    // Each case lists the rows its selector must pick, in ascending order. '*.test' picks
    // br-s12.wan.test too, so the star also runs across dots.
    const Case cases[] = {
        {"10.99.2.7", {3}},
        {"GW.North.Test", {7}},
        {"10.99.2.0/24", {2, 3}},
        {"10.98.0.0/16", {5}},  // 012.98.0.2 is octal: 10.98.0.2
        {"'2001:db8::/32'", {6}},
        {"'br-s*.wan.test'", {4}},
        {"'*.test'", {4, 7}},
        {"{location: 'South$'}", {3, 8}},
        {"{location: '(?i)^branch'}", {3, 4, 6}},
        {"{tag: sat}", {8}},
        {"[10.99.0.1, {location: Core}]", {0}},
    };
    for (const Case& c : cases) {
        // The sites entry gives row 8 the tag that the {tag: sat} case looks for. In the other
        // cases it must make no difference.
        const ResolvedRules rules = resolve(std::string("groups:\n  - name: G\n    match: ") + c.selector +
                                            "\nsites:\n  - address: 10.50.0.9\n    tags: sat\n");
        std::vector<std::size_t> rows;
        // Every site is looked up, so the ones left out of G need a context as well.
        for (std::size_t i = 0; i < kSites.size(); ++i)
            if (contextOf(rules, kSites[i]).group == "G") rows.push_back(i);
        EXPECT_EQ(rows, c.rows) << c.selector;
    }
}

TEST(RulesResolver, SettingsResolveSiteThenGroupThenDefaultsThenTrovIni) {
    // One value is followed through all four levels: down_after is 5 in the entry of row 3, 3 in
    // South, 2 in the defaults and 1 in the ini settings. Each row asked about loses one more
    // level, from 5 down to 2.
    const ResolvedRules rules = resolve(std::string(kGroups) +
                                        "defaults: {down_after: 2, rtt_warn: 150}\n"
                                        "sites:\n  - address: 10.99.2.7\n    down_after: 5\n    notify: false\n");
    MonitorSettings ini;
    ini.downAfter = 1;
    ini.rttWarn = 0;
    ini.lossWarn = 33;
    const auto settings = [&](std::size_t row) {
        return settingsOver(ini, contextOf(rules, kSites[row]).values);
    };
    EXPECT_EQ(settings(3).downAfter, 5);  // its own entry
    EXPECT_FALSE(settings(3).notify);
    EXPECT_EQ(settings(2).downAfter, 3);  // South
    EXPECT_TRUE(settings(2).notify);
    EXPECT_EQ(settings(1).downAfter, 2);  // defaults
    EXPECT_EQ(settings(1).rttWarn, 150);
    EXPECT_EQ(settings(1).lossWarn, 33);  // trov.ini
    const SiteContext& c = contextOf(rules, kSites[3]);
    // Sources and values are arrays indexed by the setting's enum value, so the cast turns a
    // setting into its slot.
    const auto slot = [](RuleSetting s) { return static_cast<std::size_t>(s); };
    EXPECT_EQ(c.sources[slot(RuleSetting::DownAfter)], SettingSource::Site);
    EXPECT_EQ(c.sources[slot(RuleSetting::RttWarn)], SettingSource::Defaults);
    EXPECT_EQ(c.sources[slot(RuleSetting::LossWarn)], SettingSource::TrovIni);
    EXPECT_EQ(contextOf(rules, kSites[2]).sources[slot(RuleSetting::DownAfter)], SettingSource::Group);
    // A resolved value keeps the mark of the line it was written on, here the down_after line of
    // South.
    EXPECT_EQ(contextOf(rules, kSites[2]).values[slot(RuleSetting::DownAfter)]->mark.line, 8);

    // The holder reads trov.ini's value of the moment, and nothing for an unlisted site.
    SiteRules held(ini);
    // Before any rules are put, the ini value 1 stands; after put, the defaults raise it to 2.
    EXPECT_EQ(held.settingsOf("10.99.1.1", "North router").downAfter, 1);
    held.put(rules, "r.yaml");
    ini.lossWarn = 44;
    EXPECT_EQ(held.settingsOf("10.99.1.1", "North router").downAfter, 2);
    EXPECT_EQ(held.settingsOf("10.99.1.1", "North router").lossWarn, 44);
    // The address is listed but the location is not, and the two together identify a site.
    EXPECT_EQ(held.contextOf("10.99.1.1", "elsewhere"), nullptr);
}

TEST(RulesResolver, ParentsNameAListedSiteOrAGroupsFirstMember) {
    const ResolvedRules rules = resolve(std::string(kGroups) + "sites:\n  - address: 10.99.2.7\n    parent: GW.north.test\n");
    // The parent is given as the site list spells it, not with the capitals of the rules file.
    EXPECT_EQ(contextOf(rules, kSites[3]).parent.address, "gw.north.test");  // its own entry wins
    EXPECT_EQ(contextOf(rules, kSites[8]).parent.address, "10.99.2.1");      // South's parent
    // South's parent is also a member of South. It gets no parent, and this is not reported,
    // unlike a site whose own entry names itself.
    EXPECT_EQ(contextOf(rules, kSites[2]).parent.address, "");               // South's parent itself
    EXPECT_EQ(contextOf(rules, kSites[1]).parent.address, "10.99.0.1");      // Everything: Core's first member
    EXPECT_EQ(contextOf(rules, kSites[1]).parent.location, "Core switch");
    EXPECT_EQ(contextOf(rules, kSites[0]).parent.address, "");
}

TEST(RulesResolver, ParentProblems) {
    const std::string core = "groups:\n  - name: Core\n    match: 10.99.0.1\n";
    struct Case {
        const char* name;
        std::string yaml;
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {"not listed", "sites:\n  - address: 10.99.2.7\n    parent: 10.99.9.9\n",
         {"r.yaml:3:13: parent '10.99.9.9' is not in the site list"}},
        {"own parent", "sites:\n  - address: 10.99.2.7\n    parent: 10.99.2.7\n",
         {"r.yaml:3:13: '10.99.2.7' cannot be its own parent"}},
        {"cycle", "sites:\n  - address: 10.99.0.1\n    parent: 10.99.1.1\n  - address: 10.99.1.1\n    parent: 10.99.2.1\n"
                  "  - address: 10.99.2.1\n    parent: 10.99.0.1\n",
         {"r.yaml:3:13: parents form a cycle: 10.99.0.1 -> 10.99.1.1 -> 10.99.2.1 -> 10.99.0.1"}},
        {"group told once", "groups:\n  - name: All\n    match: '*'\n    parent: nowhere.test\n",
         {"r.yaml:4:13: parent 'nowhere.test' is not in the site list"}},
        {"empty group", core + "  - name: None\n    match: 10.1.1.1\n  - name: All\n    match: '*'\n    parent: None\n",
         {"r.yaml:4:5: warning: group 'None' matches no listed site",
          "r.yaml:8:13: parent 'None' is a group without members"}},
        {"entry for no site", "sites:\n  - address: 10.1.1.1\n",
         {"r.yaml:2:5: warning: '10.1.1.1' is not in the site list"}},
        {"maintenance of no group", "maintenance:\n  - match: {group: Nope}\n    every: '0 2 * * *'\n    for: 1h\n",
         {"r.yaml:2:12: no group is named 'Nope'"}},
    };
    for (const Case& c : cases) EXPECT_EQ(problemsOf(c.yaml), c.problems) << c.name;
}

TEST(RulesResolver, HolderTellsItsListenersOfEachChange) {
    MonitorSettings ini;
    SiteRules held(ini);
    int told = 0;
    std::string seenGroup;
    const std::size_t id = held.subscribe([&] {
        ++told;
        // The listener asks the holder from inside the notification. After clear() there is no
        // context, and the null pointer becomes an empty name.
        const SiteContext* c = held.contextOf("10.99.0.1", "Core switch");
        seenGroup = c ? c->group : "";
    });
    held.clear();  // nothing was in force
    EXPECT_EQ(told, 0);
    held.put(resolve(kGroups), "r.yaml");
    EXPECT_EQ(told, 1);
    EXPECT_EQ(seenGroup, "Core");  // the new rules are in place when it is told
    // Old is counted although no site belongs to it.
    EXPECT_EQ(held.groups().size(), 4u);
    held.clear();
    EXPECT_EQ(told, 2);
    EXPECT_EQ(seenGroup, "");
    held.unsubscribe(id);
    // The holder was empty, so this is a real change, and the count stays at 2 only because the
    // listener is gone.
    held.put(resolve(kGroups), "r.yaml");
    EXPECT_EQ(told, 2);
}

}  // namespace
}  // namespace quorlan
