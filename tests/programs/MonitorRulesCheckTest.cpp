/*
 * Runs quorlan-monitor's check and explain as child processes on files written to a temporary
 * folder, and compares exit status and report text. The fixture writes a valid trov.ini and
 * sites.dat; a test then adds or overwrites files and runs the program again, so a write holds for
 * the runs after it until the file is written anew. Line and column numbers in the expected text
 * are counted in the strings written before the run. The last test also stores a traced path
 * through HistoryDatabase, for explain to read back.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "history/HistoryDatabase.h"
#include "platform/Inet.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScriptedPathTracer.h"
#include "tests/support/TempDir.h"

namespace quorlan::test {
namespace {

const std::string Monitor = QUORLAN_MONITOR_BIN;

// Standard output is split into lines so that a test can compare a whole report, or count from its
// end; standard error stays one text, for searches and failure messages.
struct Ran {
    int status;
    std::vector<std::string> out;
    std::string err;
};

// check and explain read files only: no network is needed.
Ran run(const TempDir& dir, std::vector<std::string> argv) {
    // Callers give only the subcommand and its options; the program itself has to come first.
    argv.insert(argv.begin(), Monitor);
    ProgramRun program(argv, {dir.folder()});
    const int status = program.wait(std::chrono::seconds(30));
    return {status, linesOf(program.out()), program.err()};
}

class RulesCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // DownAfter is the one [Ping] key set here, yet explain marks up_after, loss_warn, timeout
        // and echoes with trov.ini too: that label also covers values the file leaves out.
        dir.write("trov.ini", "[Ping]\nDownAfter=2\n[DatFile]\nDatFile=sites.dat\n");
        dir.write("sites.dat", "10.99.0.1\tCore\n10.99.2.1\tSouth router\n10.99.2.7\tBranch 7 South\n");
    }
    // This trov.ini has no [Rules] section, so this is the name the program looks for by itself.
    // Messages give it with its folder, while sites.dat appears as trov.ini spells it.
    std::string rules() const { return dir.file("quorlan-rules.yaml"); }
    TempDir dir;
};

TEST_F(RulesCheck, ExitStatusSaysCleanWarningsOrErrors) {
    const std::string south = "groups:\n  - name: South region\n    match: 10.99.2.0/24\n    parent: 10.99.2.1\n";
    dir.write("quorlan-rules.yaml", south);
    Ran r = run(dir, {"check"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, (std::vector<std::string>{"3 sites read from sites.dat; 0 lines skipped",
                                               rules() + ": 1 group, 0 site entries"}));

    // A skipped line and a line read as another host are warnings, as an empty group is.
    dir.write("sites.dat", "10.99.2.1\tSouth router\n10.99.0.1 Core\n012.99.2.7\tOctal\n");
    dir.write("quorlan-rules.yaml", south + "  - name: Empty\n    match: 10.1.0.0/16\n");
    r = run(dir, {"check"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, (std::vector<std::string>{
                         "sites.dat:2: skipped: no tab", "sites.dat:3: '012.99.2.7' is read as 10.99.2.7",
                         "2 sites read from sites.dat; 1 line skipped",
                         rules() + ":5:5: warning: group 'Empty' matches no listed site",
                         rules() + ": 2 groups, 0 site entries"}));

    // A misspelt key is an error, at its line and column, named in another file by trov.ini.
    dir.write("trov.ini", "[DatFile]\nDatFile=sites.dat\n[Rules]\nFile=wan.yaml\n");
    dir.write("wan.yaml", "groups:\n  - name: South region\n    match: 10.99.2.0/24\n    down_afer: 3\n");
    r = run(dir, {"check", "--config", dir.file("trov.ini")});
    EXPECT_EQ(r.status, 2) << r.err;
    // Without this check, size() - 2 on a shorter report would wrap round to a huge index.
    ASSERT_GE(r.out.size(), 2u);
    // Counted from the end, because sites.dat still has its two faulty lines and they may be
    // reported first.
    EXPECT_EQ(r.out[r.out.size() - 2],
              dir.file("wan.yaml") + ":4:5: unknown key 'down_afer' in a group (did you mean 'down_after'?)");
    EXPECT_EQ(r.out.back(), dir.file("wan.yaml") + ": not used");

    // A named file that is missing is a wrong value of trov.ini: the monitor goes on without rules.
    dir.write("trov.ini", "[DatFile]\nDatFile=sites.dat\n[Rules]\nFile=gone.yaml\n");
    r = run(dir, {"check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.back(), dir.file("trov.ini") + ": [Rules] File=gone.yaml cannot be read (" + dir.file("gone.yaml") +
                                ": No such file or directory); no rules are used instead");
}

TEST_F(RulesCheck, ExplainTellsEachSettingAndWhereItCameFrom) {
    dir.write("quorlan-rules.yaml",
              "defaults:\n  rtt_warn: 100\n"
              "groups:\n  - name: South region\n    match: 10.99.2.0/24\n    parent: 10.99.2.1\n"
              "    tags: [branch]\n    down_after: 3\n"
              "sites:\n  - address: 10.99.2.7\n    tags: satellite\n    rtt_warn: 700\n    notify: false\n");
    Ran r = run(dir, {"explain", "10.99.2.7"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, (std::vector<std::string>{"10.99.2.7\tBranch 7 South", "group \"South region\" (line 4)",
                                               "tags branch, satellite", "parent 10.99.2.1 (South router)",
                                               "down_after 3 (group \"South region\", line 8)",
                                               "up_after 1 (trov.ini)", "loss_warn 10 (trov.ini)",
                                               "rtt_warn 700 (site, line 12)", "timeout 2 (trov.ini)",
                                               "echoes 2 (trov.ini)", "notify false (site, line 13)"}));
    r = run(dir, {"explain", "10.99.9.9"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, (std::vector<std::string>{"10.99.9.9 is not in sites.dat"}));
    r = run(dir, {"explain"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("explain needs an address"), std::string::npos) << r.err;
    // A parent cycle keeps the rules out: explain says why instead.
    dir.write("quorlan-rules.yaml", "sites:\n  - address: 10.99.0.1\n    parent: 10.99.0.1\n");
    r = run(dir, {"explain", "10.99.0.1"});
    EXPECT_EQ(r.status, 2);
    // The position is that of the value, not of its key: four spaces, "parent:" and a space put
    // the address at column 13.
    EXPECT_EQ(r.out, (std::vector<std::string>{rules() + ":3:13: '10.99.0.1' cannot be its own parent"}));
}

}  // namespace
}  // namespace quorlan::test

namespace quorlan::test {
namespace {

// With no parent in the rules, explain names the one learned from the usual path the
// history file holds, and when that path was traced; without the file, none.
TEST_F(RulesCheck, ExplainNamesTheParentLearnedFromTheUsualPath) {
    // No rules file is written in this test, so a parent can come from the history alone.
    const std::string history = dir.file("history.sqlite");
    PathTrace usual = ScriptedPathTracer::pathTo(IpAddress::v4(InetAddr("10.99.2.7")), 3, TraceEnd::Reached, "reached");
    usual.hops[0].from = IpAddress::v4(InetAddr("10.99.0.1"));
    usual.hops[1].from = IpAddress::v4(InetAddr("10.99.2.1"));
    const std::int64_t at = 1'800'000'000;
    {
        // The block destroys the database object before the program opens the same file.
        HistoryDatabase db;
        ASSERT_TRUE(db.open(history).ok());
        ASSERT_TRUE(db.keepUsualPath({"10.99.2.7", "Branch 7 South"}, at, usual).ok());
    }
    // The hour shown depends on the time zone, so the expected text is worked out in local time,
    // not written as a constant.
    const std::time_t t = at;
    std::tm local{};
    localtime_r(&t, &local);
    char hhmm[8];
    std::strftime(hhmm, sizeof hhmm, "%H:%M", &local);

    Ran r = run(dir, {"explain", "10.99.2.7", "--history", history});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_GE(r.out.size(), 4u);
    // The parent is the fourth line, after the address, the group and the tags, and stays there
    // when no rules apply.
    EXPECT_EQ(r.out[3], std::string("parent 10.99.2.1 (South router), learned from the path at ") + hhmm);
    r = run(dir, {"explain", "10.99.2.7", "--history", dir.file("none.sqlite")});
    ASSERT_GE(r.out.size(), 4u);
    EXPECT_EQ(r.out[3], "parent none");
}

}  // namespace
}  // namespace quorlan::test
