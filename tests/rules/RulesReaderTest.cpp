/*
 * Feeds YAML texts to parseRules and checks both sides of its result: the problems, with their
 * positions, and the document read from valid input. A table drives the problem cases, each
 * compared as a complete list of lines, so one unexpected extra message fails a case. Two further
 * tests check the parsed values and the size limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/RulesReader.h"

namespace quorlan {
namespace {

// Uses "r.yaml" as the file name in front of every line and keeps the parser's order, so the
// expected lists depend on that order too.
std::vector<std::string> problemsOf(const std::string& yaml) {
    std::vector<std::string> lines;
    for (const RulesProblem& p : parseRules(yaml).problems) lines.push_back(problemLine("r.yaml", p));
    return lines;
}

// An empty problems list means that the text must be accepted without a message.
struct ProblemCase {
    const char* name;
    const char* yaml;
    std::vector<std::string> problems;
};

class RulesReaderProblems : public testing::TestWithParam<ProblemCase> {};

TEST_P(RulesReaderProblems, NamesEachProblemWithItsLineAndColumn) {
    // Compares whole vectors: a missing, additional or reordered problem fails just as a changed
    // wording does.
    EXPECT_EQ(problemsOf(GetParam().yaml), GetParam().problems);
}

// Positions are line:column, both from 1. A bad value is marked where the value starts: in "
// down_after: 0" two spaces, the key, a colon and a space take 14 columns, so the 0 stands at 15.
// An unknown key or a key without a value is marked at the key, here column 3. Several cases hold
// more than one mistake, to show that reading goes on after the first: Maintenance expects ten
// lines from one text, two of them for the same window. Its 2200h is over the limit because 90
// days are 2,160 hours.
const ProblemCase kProblemCases[] = {
    {"Clean", "defaults:\n  down_after: 2\n  notify: false\ngroups:\n  - name: South\n    match: [10.99.2.0/24, "
              "'br-s*.wan.test', {location: 'South'}, gw.south.test]\n    parent: 10.99.0.1\n    tags: [branch]\n"
              "    rtt_warn: 400\nsites:\n  - address: 10.99.2.7\n    tags: satellite\n    echoes: 4\n",
     {}},
    {"EmptyFile", "", {}},
    {"OnlyAComment", "# nothing yet\n", {}},
    {"MisspeltKey", "defaults:\n  down_afer: 3\n",
     {"r.yaml:2:3: unknown key 'down_afer' in defaults (did you mean 'down_after'?)"}},
    {"UnknownTopKey", "group:\n  - name: a\n",
     {"r.yaml:1:1: unknown key 'group' in the rules file (did you mean 'groups'?)"}},
    {"UnknownKeyFarFromAny", "sites:\n  - address: a.test\n    colour: red\n",
     {"r.yaml:3:5: unknown key 'colour' in a site"}},
    {"DuplicateKey", "defaults:\n  rtt_warn: 100\n  rtt_warn: 200\n",
     {"r.yaml:3:3: duplicate key 'rtt_warn' (first on line 2)"}},
    {"Ranges", "defaults:\n  down_after: 0\n  up_after: 101\n  loss_warn: -1\n  rtt_warn: 10001\n  timeout: 61\n"
               "  echoes: two\n  notify: maybe\n",
     {"r.yaml:2:15: down_after must be a whole number from 1 to 100, not '0'",
      "r.yaml:3:13: up_after must be a whole number from 1 to 100, not '101'",
      "r.yaml:4:14: loss_warn must be a whole number from 0 to 100, not '-1'",
      "r.yaml:5:13: rtt_warn must be a whole number from 0 to 10000, not '10001'",
      "r.yaml:6:12: timeout must be a whole number from 1 to 60, not '61'",
      "r.yaml:7:11: echoes must be a whole number from 1 to 100, not 'two'",
      "r.yaml:8:11: notify must be true or false"}},
    {"MissingValue", "defaults:\n  timeout:\n", {"r.yaml:2:3: timeout must be a whole number from 1 to 60"}},
    {"TabIndent", "defaults:\n\tdown_after: 2\n", {"r.yaml:2:12: illegal map value"}},
    {"UnclosedFlow", "groups: [a, b\n", {"r.yaml:2:1: end of sequence flow not found"}},
    {"NotAMap", "- a\n- b\n", {"r.yaml:1:1: the rules file must be a map of defaults, groups, sites and maintenance"}},
    {"BadCidr", "groups:\n  - name: a\n    match: [10.99.2.0/33, 10.99.2.300/24, 10.99.2.1/24, 2001:db8::/129]\n",
     {"r.yaml:3:13: '10.99.2.0/33' is not a network: the prefix length is 0 to 32",
      "r.yaml:3:27: '10.99.2.300/24' is not a network: '10.99.2.300' is not an IPv4 or IPv6 address",
      "r.yaml:3:43: '10.99.2.1/24' has host bits set; write 10.99.2.0/24",
      "r.yaml:3:57: '2001:db8::/129' is not a network: the prefix length is 0 to 128"}},
    {"BadRegex", "groups:\n  - name: a\n    match: {location: 'South('}\n",
     {"r.yaml:3:12: 'South(' is not a regular expression: missing ): South("}},
    {"BadSelectorKinds", "groups:\n  - name: a\n    match: [{group: b}, {colour: red}, [x]]\n",
     {"r.yaml:3:13: a group's match cannot name a group: a site belongs to the first group that matches it",
      "r.yaml:3:25: unknown selector 'colour' (location, group or tag)",
      "r.yaml:3:40: a selector is an address, a name, a network, a glob, or one of {location: REGEX}, "
      "{group: NAME}, {tag: NAME}"}},
    {"GroupsWithoutNameOrMatchOrTwice",
     "groups:\n  - match: a.test\n  - name: b\n  - name: c\n    match: c.test\n  - name: c\n    match: d.test\n",
     {"r.yaml:2:5: a group needs a name", "r.yaml:3:5: group 'b' has no match",
      "r.yaml:6:5: a second group named 'c' (first on line 4)"}},
    {"SitesTwiceOrWithoutAddress", "sites:\n  - address: A.test\n  - tags: x\n  - address: a.TEST\n",
     {"r.yaml:3:5: a site needs an address", "r.yaml:4:5: a second entry for 'a.TEST' (first on line 2)"}},
    {"Maintenance",
     "maintenance:\n  - name: weekly\n    match: {tag: branch}\n    every: '0 2 * * sun'\n    for: 2h\n"
     "  - name: bad cron\n    match: a.test\n    every: '0 25 * * *'\n    for: 1h30m\n"
     "  - name: four fields\n    match: a.test\n    every: '0 2 * *'\n    for: 2x\n"
     "  - name: once\n    match: a.test\n    from: 2027-01-10T22:00Z\n    until: 2027-01-10T21:00+00:00\n"
     "  - name: both\n    match: a.test\n    every: '* * * * *'\n    from: 2027-01-10T22:00\n"
     "  - name: bad time\n    match: a.test\n    from: 2027-02-30T22:00\n    until: 2027-03-01T01:00\n"
     "  - name: none\n"
     "  - name: for ever\n    match: a.test\n    from: 2020-01-01T00:00Z\n    until: 2100-01-01T00:00Z\n"
     "  - name: a long season\n    match: a.test\n    every: '0 0 1 1 *'\n    for: 2200h\n",
     {"r.yaml:8:12: '25' is not a hour (0-23)",
      "r.yaml:12:12: '0 2 * *' is not cron's five fields (minute hour day-of-month month day-of-week)",
      "r.yaml:13:10: '2x' is not a duration such as 2h, 90m or 1h30m",
      "r.yaml:17:12: 'until' is not after 'from'",
      "r.yaml:20:5: a window is either 'every' with 'for' or 'from' with 'until'",
      "r.yaml:24:11: '2027-02-30T22:00' is not an ISO 8601 time such as 2027-01-10T22:00Z",
      "r.yaml:26:5: a maintenance window needs a match",
      "r.yaml:26:5: a window needs 'every' with 'for', or 'from' with 'until'",
      "r.yaml:30:12: 'until' is more than 90 days after 'from', the longest a window may last",
      "r.yaml:34:10: '2200h' is longer than 90 days, the longest a window may last"}},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores only, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Table, RulesReaderProblems, testing::ValuesIn(kProblemCases),
                         [](const testing::TestParamInfo<ProblemCase>& info) { return std::string(info.param.name); });

// Uses one valid text holding all the settings and every kind of selector a group's match accepts.
TEST(RulesReader, ReadsEveryKeyAndSelectorKind) {
    const RulesParse parsed = parseRules(
        "defaults: {down_after: 2, up_after: 3, loss_warn: 20, rtt_warn: 300, timeout: 4, echoes: 5, notify: FALSE}\n"
        "groups:\n"
        "  - name: Mixed\n"
        "    match: [10.0.0.1, GW.Test, 10.1.0.0/16, 'fd00::/8', 'br-*.test', {location: '^South'}, {tag: sat}]\n"
        "    parent: core\n"
        "    tags: [a, b, a]\n");
    ASSERT_FALSE(parsed.hasErrors()) << problemLine("r", parsed.problems.front());
    const RulesDocument& d = parsed.document;
    // In the order of kRuleSettings, by which the defaults are indexed; the last is notify, whose
    // FALSE is stored as 0. A new setting needs a value both here and in the text above.
    const std::vector<std::int32_t> defaults = {2, 3, 20, 300, 4, 5, 0};
    for (std::size_t i = 0; i < RuleSettingCount; ++i) {
        // Each default is optional, so its presence is asserted before it is dereferenced.
        ASSERT_TRUE(d.defaults[i]) << kRuleSettings[i].key;
        EXPECT_EQ(d.defaults[i]->value, defaults[i]) << kRuleSettings[i].key;
        // The defaults are written as a flow map on the first line, so every mark points there.
        EXPECT_EQ(d.defaults[i]->mark.line, 1);
    }
    ASSERT_EQ(d.groups.size(), 1u);
    const GroupRule& g = d.groups[0];
    EXPECT_EQ(g.parent, "core");
    // The repeated tag is dropped and the others keep the order of their first appearance.
    EXPECT_EQ(g.tags, (std::vector<std::string>{"a", "b"}));
    using K = Selector::Kind;
    // In the order written. Host names are lowered, GW.Test to gw.test, while the location pattern
    // keeps its capital because its case matters to the expression.
    const std::vector<std::pair<K, std::string>> want = {
        {K::Address, "10.0.0.1"}, {K::Address, "gw.test"}, {K::Cidr, "10.1.0.0/16"}, {K::Cidr, "fd00::/8"},
        {K::Glob, "br-*.test"},   {K::Location, "^South"}, {K::Tag, "sat"}};
    // Stops a shorter list here, before the loop indexes past its end.
    ASSERT_EQ(g.match.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(g.match[i].kind, want[i].first) << i;
        EXPECT_EQ(g.match[i].text, want[i].second) << i;
    }
    // Index 3 is fd00::/8, so the prefix length is also read for an IPv6 network.
    EXPECT_EQ(g.match[3].prefixLength, 8);
}

TEST(RulesReader, RefusesAFileOverTheLimitUnread) {
    // The same address is repeated throughout, which would bring a duplicate message for each
    // further entry if the text were read. The single expected problem therefore shows that the
    // size is checked before any parsing.
    std::string big = "sites:\n";
    while (big.size() <= 10 * 1024 * 1024) big += "  - address: 10.0.0.1\n    rtt_warn: 100\n";
    EXPECT_EQ(problemsOf(big), (std::vector<std::string>{"r.yaml:1:1: the file is larger than 4 MiB; it is not read"}));
    // A large file within the limit is read whole; its duplicates are found.
    std::string large = "sites:\n";
    for (int i = 0; large.size() < 3 * 1024 * 1024; ++i)
        large += "  - address: 10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
                 std::to_string(i % 256) + "\n    rtt_warn: 100\n";
    const RulesParse parsed = parseRules(large);
    EXPECT_FALSE(parsed.hasErrors());
    // An entry takes at most 44 bytes here, so 3 MiB hold more than 71,000 of them; a reader that
    // stopped early would fall below this bound.
    EXPECT_GT(parsed.document.sites.size(), 60000u);
}

}  // namespace
}  // namespace quorlan
