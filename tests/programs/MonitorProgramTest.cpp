#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "net/IcmpSocket.h"
#include "tests/programs/ProgramHistory.h"
#include "tests/support/NetworkFixture.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace quorlan::test {
namespace {

using namespace std::chrono_literals;

const std::string Monitor = QUORLAN_MONITOR_BIN;

struct Host {
    std::string address;
    std::string location;
};

const std::vector<Host> kHosts = {{"127.0.9.1", "Alpha"}, {"127.0.9.2", "Bravo"}, {"127.0.9.3", "Charlie silent"},
                                  {"127.0.9.4", "Delta"}, {"127.0.9.5", "Echo"}};
const std::string Silent = "127.0.9.3";

std::string datOf(const std::vector<Host>& hosts) {
    std::string text;
    for (const auto& h : hosts) text += h.address + "\t" + h.location + "\r\n";
    return text;
}

// Short delays so that a pass takes a few seconds; the silent host's visit is the longest
// (two packets of two 1 s tries).
std::string trovIni(const std::string& datFile) {
    return "[Ping]\r\nPing1=1\r\nPing2=2\r\nPing3=20\r\nPing4=0\r\nSitesAtOnce=5\r\n[DatFile]\r\nDatFile=" + datFile +
           "\r\n";
}

// The log line with its clock text checked and replaced, so that lines compare exactly.
std::string withoutClock(const std::string& line) {
    static const std::regex shape(R"(^(Up|DOWN)\t([0-9.]+)\t[A-Z][a-z]{2} [A-Z][a-z]{2} \d\d, \d{4} \d\d:\d\d:\d\d\t([^\t]*)$)");
    std::smatch m;
    if (!std::regex_match(line, m, shape)) return "not a log line: " + line;
    return m[1].str() + "\t" + m[2].str() + "\t<clock>\t" + m[3].str();
}

std::vector<std::string> linesWithoutClock(const std::string& out) {
    std::vector<std::string> lines;
    for (const auto& l : linesOf(out)) lines.push_back(withoutClock(l));
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> expectedLines(const std::vector<Host>& hosts) {
    std::vector<std::string> lines;
    for (const auto& h : hosts)
        lines.push_back(std::string(h.address == Silent ? "DOWN" : "Up") + "\t" + h.address + "\t<clock>\t" + h.location);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A private network with the five hosts on loopback, one of them silenced, and a folder
// holding trov.ini and the site list. Everything dies with the test's namespace.
class MonitorProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = enterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
        EchoFilter filter;
        if (const auto why = filter.create(); !why.empty()) GTEST_SKIP() << why;
        filter.silence(Silent);
        // Anyone may read the folder: one case runs the monitor as nobody.
        chmod(dir.folder().c_str(), 0777);
        dir.write("sites.dat", datOf(kHosts));
        dir.write("trov.ini", trovIni(dir.file("sites.dat")));
    }

    TempDir dir;
};

TEST_F(MonitorProgram, OncePrintsOneLogLinePerHostAndTheSummary) {
    ProgramRun run({Monitor, "--once", "--history", dir.file("history.sqlite")}, {dir.folder()});
    EXPECT_EQ(run.wait(), 1) << run.err();
    EXPECT_EQ(linesWithoutClock(run.out()), expectedLines(kHosts));
    EXPECT_TRUE(run.out().back() == '\n' && run.out().find('\r') == std::string::npos) << "each line ends in LF alone";
    EXPECT_TRUE(std::regex_search(run.err(), std::regex(R"(^5 sites: 4 Up, 1 DOWN in \d+\.\d s\n$)"))) << run.err();
    const HistoryFigures history = readHistoryFigures(dir.file("history.sqlite"));
    EXPECT_EQ(history.samplesByAddress.size(), kHosts.size());
    EXPECT_EQ(history.samplesByAddress.at(Silent), 4) << "two packets of two tries, all kept";
}

TEST_F(MonitorProgram, OnceExitStatusSaysWhatHappened) {
    std::vector<Host> answering = kHosts;
    answering.erase(answering.begin() + 2);
    dir.write("answering.dat", datOf(answering));
    dir.write("answering.ini", trovIni(dir.file("answering.dat")));
    dir.write("missing-list.ini", trovIni(dir.file("no-such.dat")));
    dir.write("no-list.ini", "[Ping]\r\nPing1=1\r\n");
    std::filesystem::create_directory(dir.file("folder.ini"));
    const std::string history = "--history=" + dir.file("h.sqlite");
    // As the service runs it: another user with nothing but the raw-socket capability.
    const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                               "--no-new-privs"};
    std::vector<std::string> withRawSocket = asNobody;
    for (const char* a : {"--inh-caps=+net_raw", "--ambient-caps=+net_raw", "--bounding-set=-all,+net_raw"})
        withRawSocket.push_back(a);
    const std::vector<std::string> noCapability = {"--inh-caps=-all", "--bounding-set=-all"};
    // A new namespace refuses ping sockets to every group; said here so the case does not
    // depend on it.
    ASSERT_EQ(run({"sysctl", "-q", "-w", "net.ipv4.ping_group_range=1 0"}), 0);

    const auto cat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* name;
        std::vector<std::string> argv;
        int status;
        std::string errHas;
        std::string outStarts = "";
    } cases[] = {
        {"every host answers", {Monitor, "--once", "--config", dir.file("answering.ini"), history}, 0,
         "4 sites: 4 Up, 0 DOWN in "},
        {"one host silent", {Monitor, "--once", history}, 1, "5 sites: 4 Up, 1 DOWN in "},
        {"--help", {Monitor, "--help", "--once"}, 0, "", "Usage: quorlan-monitor [--config FILE]"},
        {"--version", {Monitor, "--version"}, 0, "", "quorlan-monitor 1.0\n"},
        {"unknown flag", {Monitor, "--once", "--fast"}, 2, "quorlan-monitor: unknown option --fast\n"},
        {"--config without a value", {Monitor, "--config"}, 2, "quorlan-monitor: option --config needs a value\n"},
        {"--config names no file", {Monitor, "--once", "--config", dir.file("gone.ini"), history}, 2,
         "quorlan-monitor: " + dir.file("gone.ini") + ": no such file\n"},
        {"--config names a folder", {Monitor, "--once", "--config", dir.file("folder.ini"), history}, 2,
         "quorlan-monitor: " + dir.file("folder.ini") + ": not a file\n"},
        {"the site list cannot be read", {Monitor, "--once", "--config", dir.file("missing-list.ini"), history}, 2,
         "quorlan-monitor: The site list could not be opened: "},
        {"no site list named", {Monitor, "--once", "--config", dir.file("no-list.ini"), history}, 2,
         "names no site list"},
        {"no permission to ping", cat(cat(asNobody, noCapability), {Monitor, "--once", history}), 3,
         "quorlan-monitor: " + echoUnavailableText(EACCES, EPERM, Monitor) + "\n"},
        {"another user with the raw-socket capability",
         cat(withRawSocket, {Monitor, "--once", "--config", dir.file("answering.ini"), history}), 0,
         "4 sites: 4 Up, 0 DOWN in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun p(c.argv, {dir.folder()});
        EXPECT_EQ(p.wait(), c.status) << p.err();
        EXPECT_NE(p.err().find(c.errHas), std::string::npos) << p.err();
        EXPECT_EQ(p.out().rfind(c.outStarts, 0), 0u) << p.out().substr(0, 200);
        if (c.status == 2 || c.status == 3) {
            EXPECT_EQ(p.out(), "") << "no log line without a monitor";
        }
    }

    // A trov.ini that cannot be read: a folder of that name where the program starts.
    TempDir other;
    std::filesystem::create_directory(other.file("trov.ini"));
    ProgramRun p({Monitor, "--once", history}, {other.folder()});
    EXPECT_EQ(p.wait(), 2) << p.err();
    EXPECT_NE(p.err().find("quorlan-monitor: Quorlan starts with the default settings. "), std::string::npos) << p.err();
}

bool hasLines(const std::string& out, std::size_t from, std::size_t count) {
    return linesOf(out.substr(std::min(from, out.size()))).size() >= count;
}

TEST_F(MonitorProgram, SigtermStopsItWithTheLastSamplesInTheHistory) {
    ProgramRun run({Monitor, "--history", dir.file("history.sqlite")}, {dir.folder()});
    ASSERT_TRUE(run.waitForOutput([](const std::string& out) { return hasLines(out, 0, kHosts.size()); }, 20s))
        << run.err();
    std::this_thread::sleep_for(500ms);  // the silent host's next tries in flight
    const std::int64_t signalledMs = wallNowMs();
    const auto signalled = std::chrono::steady_clock::now();
    run.signal(SIGTERM);
    const int status = run.wait();
    const auto stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    std::cout << "quorlan-monitor ended " << stopMs.count() << " ms after SIGTERM\n";
    RecordProperty("stop_ms", static_cast<int>(stopMs.count()));

    EXPECT_EQ(status, 0) << run.err();
    EXPECT_EQ(linesWithoutClock(run.out()), expectedLines(kHosts));
    const HistoryFigures history = readHistoryFigures(dir.file("history.sqlite"));
    EXPECT_EQ(history.samplesByAddress.size(), kHosts.size());
    // Samples come every 20 ms; the store writes once a second, so without the flush at the
    // stop up to a second of them would be missing.
    EXPECT_GE(history.lastSampleMs, signalledMs - 100) << "the samples of the last moments were written";
}

// `quorlan-monitor | head -5`: the reader goes while nothing changes, and the monitor ends
// as on SIGTERM instead of running on unseen, or dying at its next line with its history.
TEST_F(MonitorProgram, AReaderThatGoesAwayEndsItWithTheHistoryWritten) {
    ProgramRun run({Monitor, "--history", dir.file("history.sqlite")}, {dir.folder()});
    ASSERT_TRUE(run.waitForOutput([](const std::string& out) { return hasLines(out, 0, kHosts.size()); }, 20s))
        << run.err();
    std::this_thread::sleep_for(300ms);
    const std::int64_t closedMs = wallNowMs();
    run.closeOutput();
    EXPECT_EQ(run.wait(10s), 0) << run.err();
    EXPECT_GE(readHistoryFigures(dir.file("history.sqlite")).lastSampleMs, closedMs - 100);
}

TEST_F(MonitorProgram, SighupMonitorsTheListThatTrovIniNowNames) {
    ProgramRun run({Monitor, "--history", dir.file("history.sqlite")}, {dir.folder()});
    ASSERT_TRUE(run.waitForOutput([](const std::string& out) { return hasLines(out, 0, kHosts.size()); }, 20s))
        << run.err();
    const std::vector<Host> next = {{"127.0.10.1", "Foxtrot"}, {"127.0.10.2", "Golf"}, {Silent, "Hotel silent"}};
    dir.write("next.dat", datOf(next));
    dir.write("trov.ini", trovIni(dir.file("next.dat")));
    const std::size_t before = run.out().size();
    run.signal(SIGHUP);
    ASSERT_TRUE(run.waitForOutput([&](const std::string& out) { return hasLines(out, before, next.size()); }, 20s))
        << run.err();
    std::this_thread::sleep_for(1s);
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 0) << run.err();

    EXPECT_EQ(linesWithoutClock(run.out().substr(before)), expectedLines(next))
        << "a first line for each new site and nothing of the old list";
    EXPECT_EQ(run.err(), "");
}

}  // namespace
}  // namespace quorlan::test
