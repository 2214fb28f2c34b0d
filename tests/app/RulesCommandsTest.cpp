/*
 * Checks the rules text commands against a fixed list of three sites, using the returned strings
 * alone as the verdict. The built-in example is checked twice, as shipped and with its entries
 * uncommented, so the example stays a valid rules file. File creation runs in a temporary folder,
 * where an empty result means success and a text names the failure.
 */
#include "app/RulesCommands.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

// The "3 listed sites" in the expected summaries are these; the example's two groups must hold all
// of them, the host name included.
const std::vector<SiteEntry> kSites{{"10.99.0.1", "Core router"}, {"10.99.2.7", "South satellite"}, {"br-s1.wan.test", "South branch"}};

// The example's lines with their "# " taken away, from the first entry on.
std::string uncommented(const std::string& example) {
    std::istringstream lines(example);
    std::string line, out;
    bool entries = false;
    while (std::getline(lines, line)) {
        // The switch comes before the copy, so "# defaults:" itself comes out as "defaults:",
        // while prose above it is dropped.
        if (line.rfind("# defaults:", 0) == 0) entries = true;
        if (entries && line.rfind("# ", 0) == 0) out += line.substr(2) + "\n";
    }
    return out;
}

TEST(RulesCommands, TheExampleChangesNothingAsWrittenAndIsCleanUncommented) {
    const std::string example = exampleRulesText();
    EXPECT_EQ(checkRulesText("r.yaml", example, kSites), "No problems: 0 groups, holding 0 of the 3 listed sites.\n");
    const std::string rules = uncommented(example);
    ASSERT_NE(rules.find("maintenance:"), std::string::npos);
    EXPECT_EQ(checkRulesText("r.yaml", rules, kSites), "No problems: 2 groups, holding 3 of the 3 listed sites.\n") << rules;
}

TEST(RulesCommands, ProblemsComeAsFileLineColumnALine) {
    const std::string out = checkRulesText("/etc/q/r.yaml", "defaults:\n  down_afer: 2\nsites:\n  - address: 10.0.0.9\n    parent: 10.0.0.8\n", kSites);
    // rfind(text, 0) == 0 is a prefix test. Two spaces before down_afer on the second line give
    // 2:3, both counted from 1.
    EXPECT_EQ(out.rfind("/etc/q/r.yaml:2:3: ", 0), 0u) << out;
    EXPECT_NE(out.find("down_afer"), std::string::npos) << out;
    // A parent outside the list is only seen against the list, once the file reads clean.
    const std::string parent = checkRulesText("r.yaml", "sites:\n  - address: 10.99.0.1\n    parent: 10.0.0.8\n", kSites);
    EXPECT_EQ(parent.rfind("r.yaml:3:", 0), 0u) << parent;
}

TEST(RulesCommands, AMissingFileIsCreatedFromTheExampleAndAPresentOneIsLeftAlone) {
    test::TempDir dir;
    EXPECT_EQ(createRulesFileIfMissing(dir.file("quorlan-rules.yaml")), "");
    EXPECT_EQ(dir.read("quorlan-rules.yaml"), exampleRulesText());
    // This text differs from the example, so overwriting it would show in the read below.
    dir.write("quorlan-rules.yaml", "defaults: {down_after: 3}\n");
    EXPECT_EQ(createRulesFileIfMissing(dir.file("quorlan-rules.yaml")), "");
    EXPECT_EQ(dir.read("quorlan-rules.yaml"), "defaults: {down_after: 3}\n");
    const std::string failed = createRulesFileIfMissing(dir.file("no-such-folder/quorlan-rules.yaml"));
    EXPECT_EQ(failed.rfind("The rules file " + dir.file("no-such-folder/quorlan-rules.yaml") + " could not be created: ", 0), 0u)
        << failed;
}

}  // namespace
}  // namespace quorlan
