#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/NulFields.h"
#include "tests/programs/MonitorFixture.h"
#include "tests/support/HttpClient.h"
#include "tests/support/LoopbackPort.h"

namespace quorlan::test {
namespace {

using namespace std::chrono_literals;

using test::nulFields;

// A command of the test's own, as a user writes one: it records its arguments and the
// QUORLAN_* values, one file per run, and says something on its standard output.
class MonitorCommand : public MonitorProgram {
  protected:
    void SetUp() override {
        MonitorProgram::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the rest
        // would work on a fixture that was not fully set up.
        if (IsSkipped()) return;
        // The host has to answer at first, so that silencing it later is a change from Up to DOWN.
        filter.unsilence(Silent);
        std::filesystem::create_directory(dir.file("runs"));
        // The fields go into a .part file that gets its final name when complete, so a reader of
        // final names never meets half a run. $$ is the shell's process number and keeps runs
        // apart. Each field ends in NUL, which neither an argument nor a variable can contain, so
        // blanks and line breaks inside a field do no harm.
        dir.write(
            "record.sh",
            "#!/bin/sh\nout='" + dir.file("runs") + "'/run.$$\n" +
                "echo \"the command ran for $2\"\n"
                "printf '%s\\0' \"$@\" \"$QUORLAN_STATUS\" \"$QUORLAN_ADDRESS\" "
                "\"$QUORLAN_LOCATION\" \"$QUORLAN_TIME\" \"$QUORLAN_EVIDENCE\" > \"$out.part\"\n"
                "mv \"$out.part\" \"$out\"\n");
        ::chmod(dir.file("record.sh").c_str(), 0755);
        dir.write("trov.ini", trovIni(dir.file("sites.dat")) +
                                  "[Alerts]\r\nCommand=" + dir.file("record.sh") + "\r\n");
    }

    // The order is whatever the directory gives, so callers count the runs or sort them.
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.file("runs"))) {
            const std::string name = e.path().filename().string();
            if (name.find(".part") == std::string::npos)
                out.push_back(nulFields(dir.read("runs/" + name)));
        }
        return out;
    }
    bool runsReach(std::size_t count, std::chrono::milliseconds limit) const {
        for (auto end = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < end;) {
            if (runs().size() >= count) return true;
            std::this_thread::sleep_for(50ms);
        }
        // Looks once more after the time is up, because a run may have finished during the last
        // sleep.
        return runs().size() >= count;
    }
};

// The fields a run recorded: its four arguments, then the five variables.
std::vector<std::string> expectedRun(const std::string& status, const std::string& clockText,
                                     const std::string& evidence) {
    // The two halves differ in order: the arguments have the time before the location, the
    // variables the location before the time. The evidence is passed only as a variable.
    return {status, Silent,           clockText, "Charlie silent", status,
            Silent, "Charlie silent", clockText, evidence};
}

// The third field of a log line.
std::string clockOf(const std::string& line) {
    // In "Up\tA\t12:30\tX" the tabs are at 2, 4 and 10, so second is 4 and the field starts at 5
    // with length 10 - 4 - 1 = 5, which is "12:30".
    const std::size_t second = line.find('\t', line.find('\t') + 1);
    return line.substr(second + 1, line.find('\t', second + 1) - second - 1);
}

TEST_F(MonitorCommand, SilencingOneHostRunsTheCommandOnceForDownAndUnsilencingOnceForUp) {
    ProgramRun run({Monitor, "--history", dir.file("history.sqlite")}, {dir.folder()});
    ASSERT_TRUE(run.waitForOutput(
        [](const std::string& out) { return hasLines(out, 0, kHosts.size()); }, 20s))
        << run.err();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(runs().empty()) << "a first Up is no news";

    filter.silence(Silent);
    ASSERT_TRUE(run.waitForOutput(
        [](const std::string& out) { return hasLines(out, 0, kHosts.size() + 1); }, 20s))
        << run.err();
    ASSERT_TRUE(runsReach(1, 10s)) << run.err();
    filter.unsilence(Silent);
    ASSERT_TRUE(run.waitForOutput(
        [](const std::string& out) { return hasLines(out, 0, kHosts.size() + 2); }, 20s))
        << run.err();
    ASSERT_TRUE(runsReach(2, 10s)) << run.err();
    std::this_thread::sleep_for(1s);  // room for a run too many
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 0) << run.err();

    const std::vector<std::string> lines = linesOf(run.out());
    ASSERT_EQ(lines.size(), kHosts.size() + 2) << run.out();
    std::vector<std::string> expected = expectedLines(kHosts);
    expected.erase(std::find(expected.begin(), expected.end(),
                             "DOWN\t" + Silent + "\t<clock>\tCharlie silent"));
    expected.push_back("Up\t" + Silent + "\t<clock>\tCharlie silent");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(linesWithoutClock(run.out().substr(0, run.out().find(lines[kHosts.size()]))),
              expected);
    EXPECT_EQ(withoutClock(lines[kHosts.size()]), "DOWN\t" + Silent + "\t<clock>\tCharlie silent");
    EXPECT_EQ(withoutClock(lines[kHosts.size() + 1]),
              "Up\t" + Silent + "\t<clock>\tCharlie silent");

    // The runs for the traces of both changes may or may not have ended by now.
    auto recorded = runs();
    std::erase_if(recorded, [](const std::vector<std::string>& r) { return !r.empty() && r[0] == "TRACE"; });
    ASSERT_EQ(recorded.size(), 2u);
    std::sort(recorded.begin(), recorded.end());  // "DOWN" before "Up"
    const std::string downClock = clockOf(lines[kHosts.size()]);
    const std::string upClock = clockOf(lines[kHosts.size() + 1]);
    ASSERT_EQ(recorded[0].size(), 9u);
    EXPECT_EQ(recorded[0], expectedRun("DOWN", downClock, recorded[0][8]));
    EXPECT_NE(recorded[0][8].find("timed out"), std::string::npos)
        << "evidence: " << recorded[0][8];
    EXPECT_EQ(recorded[1], expectedRun("Up", upClock, recorded[1][8]));

    // What the command printed went to standard error, beside nothing else.
    const std::vector<std::string> err = linesOf(withoutLoadReport(run.err()));
    EXPECT_GE(std::count(err.begin(), err.end(), "the command ran for " + Silent), 2) << run.err();
    for (const std::string& line : err)
        EXPECT_TRUE(line == "the command ran for " + Silent || line.rfind("trace " + Silent + ": ", 0) == 0) << line;
}

// The value of a site's series in a scrape; -1 when it is not there.
double seriesValue(const std::string& scrape, const std::string& name, const std::string& address) {
    const std::regex line("(^|\n)" + name + "\\{[^}]*address=\"" + std::regex_replace(address, std::regex("\\."), "\\.") +
                          "\"[^}]*\\} ([0-9.e+]+)");
    std::smatch m;
    return std::regex_search(scrape, m, line) ? std::stod(m[2].str()) : -1;
}

// A service restarted while a host is DOWN: the new run tells no one again. No DOWN line,
// no command run, no trace; its metrics go on with the first run's Since and count.
TEST_F(MonitorCommand, ARestartWhileAHostIsDownTellsNoOneAgain) {
    const int port = freeLoopbackPort();
    const std::vector<std::string> argv = {Monitor, "--history", dir.file("history.sqlite"), "--metrics",
                                           "127.0.0.1:" + std::to_string(port)};
    const auto scrape = [port] { return httpGet("127.0.0.1", port, "/metrics").body; };
    // The outage ledger, as `export --outages` gives it: its first failure and its DOWN.
    const auto outages = [this] {
        ProgramRun e({Monitor, "export", "--outages", "--format", "json", "--history", dir.file("history.sqlite")},
                     {dir.folder()});
        EXPECT_EQ(e.wait(30s), 0) << e.err();
        return nlohmann::json::parse(e.out().empty() ? "[]" : e.out());
    };
    double since = 0;
    nlohmann::json outagesBefore;
    {
        ProgramRun first(argv, {dir.folder()});
        ASSERT_TRUE(first.waitForOutput([](const std::string& out) { return hasLines(out, 0, kHosts.size()); }, 20s))
            << first.err();
        filter.silence(Silent);
        ASSERT_TRUE(first.waitForOutput([](const std::string& out) { return hasLines(out, 0, kHosts.size() + 1); }, 20s))
            << first.err();
        ASSERT_TRUE(runsReach(2, 20s)) << "the DOWN's run and its trace's: " << first.err();
        const std::string metrics = scrape();
        since = seriesValue(metrics, "quorlan_site_since_timestamp_seconds", Silent);
        EXPECT_EQ(seriesValue(metrics, "quorlan_site_state_changes_total", Silent), 1);
        first.signal(SIGTERM);
        ASSERT_EQ(first.wait(), 0) << first.err();
    }
    // The first failed echo came a try before the DOWN its packet decided.
    outagesBefore = outages();
    ASSERT_EQ(outagesBefore.size(), 1u) << outagesBefore.dump();
    ASSERT_TRUE(outagesBefore[0]["first_failure_at"].is_string()) << outagesBefore.dump();
    EXPECT_LT(outagesBefore[0]["first_failure_at"].get<std::string>(), outagesBefore[0]["down_at"].get<std::string>());
    const std::size_t runsBefore = runs().size();
    ProgramRun second(argv, {dir.folder()});
    // Its first visits are over once the silent host's status is served again.
    std::string metrics;
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
        metrics = scrape();
        if (seriesValue(metrics, "quorlan_site_up", Silent) == 0) break;
        std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(2s);  // room for a line, run or trace too many
    metrics = scrape();
    second.signal(SIGTERM);
    EXPECT_EQ(second.wait(), 0) << second.err();

    EXPECT_EQ(seriesValue(metrics, "quorlan_site_up", Silent), 0) << metrics;
    // The history keeps milliseconds.
    EXPECT_NEAR(seriesValue(metrics, "quorlan_site_since_timestamp_seconds", Silent), since, 0.001);
    EXPECT_EQ(seriesValue(metrics, "quorlan_site_state_changes_total", Silent), 1);
    EXPECT_EQ(second.out(), "") << "every host is as it was: no line";
    EXPECT_EQ(second.err().find(Silent), std::string::npos) << "no trace, storm or run of it: " << second.err();
    EXPECT_EQ(runs().size(), runsBefore);
    EXPECT_EQ(outages(), outagesBefore) << "the same outage from the same first failure";
}

// A DOWN that maintenance kept back was never told: after a restart with the maintenance
// over, the site still DOWN is told then, with one run of the command.
TEST_F(MonitorCommand, ADownKeptBackBeforeARestartIsToldOnceTheHoldIsGone) {
    filter.silence(Silent);
    const auto utc = [](std::time_t t) {
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%MZ", std::gmtime(&t));
        return std::string(text);
    };
    const std::time_t now = std::time(nullptr);
    dir.write("quorlan-rules.yaml", "maintenance:\n  - name: works\n    match: " + Silent + "\n    from: " +
                                        utc(now - 3600) + "\n    until: " + utc(now + 3600) + "\n");
    const std::vector<std::string> argv = {Monitor, "--history", dir.file("history.sqlite")};
    const auto downRuns = [this] {
        std::size_t n = 0;
        for (const auto& r : runs()) n += !r.empty() && r[0] == "DOWN";
        return n;
    };
    std::string firstErr;
    {
        ProgramRun first(argv, {dir.folder()});
        ASSERT_TRUE(first.waitForOutput([](const std::string& out) { return out.find("DOWN\t" + Silent) != std::string::npos; },
                                        20s))
            << first.err();
        first.waitForOutput([](const std::string&) { return false; }, 2s);  // room for a run too many
        first.signal(SIGTERM);
        ASSERT_EQ(first.wait(), 0) << first.err();
        firstErr = first.err();
    }
    EXPECT_EQ(downRuns(), 0u) << "held back by the maintenance: " << firstErr;
    std::filesystem::remove(dir.file("quorlan-rules.yaml"));
    ProgramRun second(argv, {dir.folder()});
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end && downRuns() == 0;)
        second.waitForOutput([](const std::string&) { return false; }, 100ms);
    second.waitForOutput([](const std::string&) { return false; }, 2s);
    second.signal(SIGTERM);
    EXPECT_EQ(second.wait(), 0) << second.err();
    EXPECT_EQ(downRuns(), 1u) << second.err();
}

// A lossy link through the real program: one "degraded" line, quorlan_site_degraded
// {reason="loss"} 1, one run with status Degraded and the reason as its evidence. Restarted
// while it is still lossy, nothing is told again; once the loss stops, "recovered" and one
// run with status Recovered.
TEST_F(MonitorCommand, ALossyLinkIsToldDegradedOnceAcrossARestartAndThenRecovered) {
    const std::string lossy = "127.0.9.2";
    std::string ini = trovIni(dir.file("sites.dat"));
    ini.replace(ini.find("[Ping]\r\n"), 8, "[Ping]\r\nLossWarn=10\r\nDownAfter=6\r\n");
    dir.write("trov.ini", ini + "[Alerts]\r\nCommand=" + dir.file("record.sh") + "\r\n");
    filter.lose(lossy, 30);
    const int port = freeLoopbackPort();
    const std::vector<std::string> argv = {Monitor, "--history", dir.file("history.sqlite"), "--metrics",
                                           "127.0.0.1:" + std::to_string(port)};
    const auto degradedFor = [port, &lossy](const char* reason) {
        const std::string scrape = httpGet("127.0.0.1", port, "/metrics").body;
        const std::regex line("(^|\n)quorlan_site_degraded\\{address=\"" +
                              std::regex_replace(lossy, std::regex("\\."), "\\.") + "\"[^}]*,reason=\"" + reason +
                              "\"\\} ([0-9.]+)");
        std::smatch m;
        return std::regex_search(scrape, m, line) ? std::stod(m[2].str()) : -1;
    };
    const auto runsWith = [this](const std::string& status) {
        std::size_t n = 0;
        for (const auto& r : runs()) n += !r.empty() && r[0] == status;
        return n;
    };
    const auto degradedLines = [&lossy](const std::string& err) {
        std::size_t n = 0;
        for (const std::string& l : linesOf(err)) n += l.rfind("degraded " + lossy + ": ", 0) == 0;
        return n;
    };
    {
        ProgramRun first(argv, {dir.folder()});
        ASSERT_TRUE(first.waitForOutput([&](const std::string&) { return degradedLines(first.err()) > 0; }, 30s))
            << first.err();
        ASSERT_TRUE(runsReach(1, 20s)) << first.err();
        EXPECT_EQ(degradedFor("loss"), 1);
        EXPECT_EQ(degradedFor("rtt"), 0);
        first.signal(SIGTERM);
        ASSERT_EQ(first.wait(), 0) << first.err();
        EXPECT_EQ(degradedLines(first.err()), 1u) << first.err();
    }
    ASSERT_EQ(runs().size(), 1u);
    const std::vector<std::string> run = runs()[0];
    ASSERT_EQ(run.size(), 9u);
    EXPECT_EQ(run[0], "Degraded");
    EXPECT_EQ(run[1], lossy);
    EXPECT_EQ(run[3], "Bravo");
    EXPECT_EQ(run[4], "Degraded");
    EXPECT_TRUE(std::regex_match(run[8], std::regex(R"(\d+ % of the last \d+ echoes lost \(warning above 10 %\))")))
        << run[8];

    ProgramRun second(argv, {dir.folder()});
    for (auto end = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < end && degradedFor("loss") != 1;)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(degradedFor("loss"), 1) << "degraded again in the new run";
    second.waitForOutput([](const std::string&) { return false; }, 1s);  // room for a line or run too many
    EXPECT_EQ(degradedLines(second.err()), 0u) << second.err();
    EXPECT_EQ(runsWith("Degraded"), 1u);

    filter.unsilence(lossy);
    ASSERT_TRUE(second.waitForOutput(
        [&](const std::string&) { return second.err().find("recovered " + lossy + "\n") != std::string::npos; }, 60s))
        << second.err();
    ASSERT_TRUE(runsReach(2, 20s));
    EXPECT_EQ(degradedFor("loss"), 0);
    second.signal(SIGTERM);
    EXPECT_EQ(second.wait(), 0) << second.err();
    EXPECT_EQ(runsWith("Recovered"), 1u);
    EXPECT_EQ(runsWith("Degraded"), 1u);
}

// A hundred sites that cannot be reached, all DOWN within the first pass: standard error
// tells them as a storm, at most two lines as the window's notifications, while the
// command still runs once for each site.
TEST_F(MonitorCommand, AHundredSitesDownAtOnceAreAStormOnStandardErrorAndAHundredRuns) {
    std::vector<Host> hosts;
    // No route leads there from the test's network: every echo fails at once.
    for (int i = 1; i <= 100; ++i) hosts.push_back({"10.203.0." + std::to_string(i), "Site " + std::to_string(i)});
    dir.write("many.dat", datOf(hosts));
    dir.write("trov.ini", "[Ping]\r\nPing1=1\r\nPing2=1\r\nPing3=0\r\nPing4=1\r\nSitesAtOnce=100\r\n"
                          "[DatFile]\r\nDatFile=" + dir.file("many.dat") + "\r\n[Alerts]\r\nCommand=" +
                              dir.file("record.sh") + "\r\n");
    const auto changeRuns = [this] {
        auto recorded = runs();
        std::erase_if(recorded, [](const std::vector<std::string>& r) { return !r.empty() && r[0] == "TRACE"; });
        return recorded;
    };
    // The sites each storm line sums up.
    const auto stormSites = [](const std::string& err) {
        static const std::regex shape(R"(^storm: (\d+) sites DOWN, 0 Up: Site \d+(, Site \d+)*(, and \d+ more)?(, .*)?$)");
        std::vector<int> sites;
        for (const std::string& line : linesOf(err)) {
            std::smatch m;
            if (std::regex_match(line, m, shape)) sites.push_back(std::stoi(m[1].str()));
            else EXPECT_NE(line.rfind("storm", 0), 0u) << "a storm line of another shape: " << line;
        }
        return sites;
    };
    const auto summed = [](const std::vector<int>& sites) { return std::accumulate(sites.begin(), sites.end(), 0); };

    ProgramRun run({Monitor, "--history", dir.file("history.sqlite")}, {dir.folder()});
    ASSERT_TRUE(run.waitForOutput([&](const std::string& out) { return hasLines(out, 0, hosts.size()); }, 30s))
        << run.err();
    // The first summary tells what was held when the storm began, the second the rest.
    for (auto end = std::chrono::steady_clock::now() + 30s;
         (changeRuns().size() < hosts.size() || summed(stormSites(run.err())) < 90) &&
         std::chrono::steady_clock::now() < end;)
        run.waitForOutput([](const std::string&) { return false; }, 100ms);
    std::this_thread::sleep_for(1s);  // room for a run too many
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 0) << run.err();

    for (const std::string& line : linesOf(run.out())) EXPECT_EQ(line.rfind("DOWN\t10.203.0.", 0), 0u) << line;
    const auto recorded = changeRuns();
    EXPECT_EQ(recorded.size(), hosts.size()) << "the command merges nothing";
    for (const auto& r : recorded) EXPECT_EQ(r.empty() ? "" : r[0], "DOWN");
    const std::vector<int> storms = stormSites(run.err());
    EXPECT_GE(storms.size(), 1u) << run.err();
    EXPECT_LE(storms.size(), 2u) << run.err();
    // Only the first few changes, before the storm was seen, are told alone: by their log line.
    EXPECT_GE(summed(storms), 90) << run.err();
    EXPECT_LE(summed(storms), 99) << run.err();
}

}  // namespace
}  // namespace quorlan::test
