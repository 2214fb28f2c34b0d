#include <gtest/gtest.h>

#include <sqlite3.h>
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
#include "tests/programs/MonitorFixture.h"
#include "tests/programs/ProgramHistory.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/NetworkFixture.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace quorlan::test {
namespace {

using namespace std::chrono_literals;

TEST_F(MonitorProgram, OncePrintsOneLogLinePerHostAndTheSummary) {
    ProgramRun run({Monitor, "--once", "--history", dir.file("history.sqlite")}, {dir.folder()});
    EXPECT_EQ(run.wait(), 1) << run.err();
    EXPECT_EQ(linesWithoutClock(run.out()), expectedLines(kHosts));
    EXPECT_TRUE(run.out().back() == '\n' && run.out().find('\r') == std::string::npos) << "each line ends in LF alone";
    // The silent host's trace is waited for: its verdict comes before the summary.
    EXPECT_TRUE(std::regex_search(
        withoutLoadReport(run.err()), std::regex(R"(^trace 127\.0\.9\.3: no hop answered\n5 sites: 4 Up \(0 degraded\), 1 DOWN in \d+\.\d s\n$)")))
        << run.err();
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
    dir.write("no-metrics.ini", trovIni(dir.file("answering.dat")) + "[Metrics]\r\nListen=nowhere\r\n");
    const HeldLoopbackPort taken;
    const std::string takenAddress = "127.0.0.1:" + std::to_string(taken.port());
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
         "4 sites: 4 Up (0 degraded), 0 DOWN in "},
        {"one host silent", {Monitor, "--once", history}, 1, "5 sites: 4 Up (0 degraded), 1 DOWN in "},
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
        {"--metrics on a port in use", {Monitor, "--once", "--metrics", takenAddress, history}, 2,
         "quorlan-monitor: Cannot serve metrics on " + takenAddress + ": Address already in use.\n"},
        {"[Metrics] Listen= of --config FILE is no address", {Monitor, "--once", "--config", dir.file("no-metrics.ini"), history},
         2, "quorlan-monitor: Cannot serve metrics on \"nowhere\": "},
        {"--metrics on port 0", {Monitor, "--once", "--metrics", "127.0.0.1:0", history}, 2,
         "quorlan-monitor: Cannot serve metrics on 127.0.0.1:0: port 0 is no port a scraper can find; name one from 1 "
         "to 65535.\n"},
        {"--metrics wins over [Metrics] Listen=",
         {Monitor, "--once", "--config", dir.file("no-metrics.ini"), "--metrics=127.0.0.1:19184", history}, 0,
         "4 sites: 4 Up (0 degraded), 0 DOWN in "},
        {"another user with the raw-socket capability",
         cat(withRawSocket, {Monitor, "--once", "--config", dir.file("answering.ini"), history}), 0,
         "4 sites: 4 Up (0 degraded), 0 DOWN in "},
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
    // One line that says why, and no claim of going on with the defaults.
    EXPECT_EQ(p.err(), "quorlan-monitor: Cannot read " + other.file("trov.ini") + ": Is a directory.\n");
}


TEST_F(MonitorProgram, SigtermStopsItWithTheLastSamplesInTheHistory) {
    ProgramRun run({Monitor, "--history", dir.file("history.sqlite")}, {dir.folder()});
    ASSERT_TRUE(run.waitForOutput([](const std::string& out) { return hasLines(out, 0, kHosts.size()); }, 20s))
        << run.err();
    ASSERT_TRUE(waitForNextBatch(dir.file("history.sqlite"), 20s)) << run.err();
    std::this_thread::sleep_for(500ms);  // the silent host's next tries in flight, not yet written
    const HistoryFigures before = readHistoryFigures(dir.file("history.sqlite"));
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
    // stop what came since the last write (half a second's, here) would be missing. Compared
    // with the file just before the signal, not with a clock a loaded machine would stretch.
    EXPECT_GT(history.samples, before.samples) << "the samples of the last moments were written";
    EXPECT_GT(history.lastSampleMs, before.lastSampleMs);
}

// `quorlan-monitor | head -5`: the reader goes while nothing changes, and the monitor ends
// as on SIGTERM instead of running on unseen, or dying at its next line with its history.
TEST_F(MonitorProgram, AReaderThatGoesAwayEndsItWithTheHistoryWritten) {
    ProgramRun run({Monitor, "--history", dir.file("history.sqlite")}, {dir.folder()});
    ASSERT_TRUE(run.waitForOutput([](const std::string& out) { return hasLines(out, 0, kHosts.size()); }, 20s))
        << run.err();
    // Leaves time for samples that are not yet written, with no log line due that would make the
    // program notice the closed pipe by itself.
    std::this_thread::sleep_for(300ms);
    const std::int64_t closedMs = wallNowMs();
    run.closeOutput();
    // No signal is sent, so the program has to find out on its own that its reader has gone.
    EXPECT_EQ(run.wait(10s), 0) << run.err();
    // The last sample may be up to 100 ms older than the close, which leaves room for several of
    // the 20 ms steps between samples.
    EXPECT_GE(readHistoryFigures(dir.file("history.sqlite")).lastSampleMs, closedMs - 100);
}

// Another program keeps the history file locked past the 5 s that closing tries: what is
// given up is told once, on stderr, with its count, and the monitor still ends.
TEST_F(MonitorProgram, ClosingAgainstALockedHistoryFileTellsWhatItGaveUpOnce) {
    const std::string path = dir.file("history.sqlite");
    ProgramRun run({Monitor, "--history", path}, {dir.folder()});
    ASSERT_TRUE(run.waitForOutput([](const std::string& out) { return hasLines(out, 0, kHosts.size()); }, 20s))
        << run.err();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 10000);  // the monitor may be writing a batch just then
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::this_thread::sleep_for(300ms);  // samples that will meet the lock
    run.signal(SIGTERM);
    const int status = run.wait(30s);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(status, 0) << run.err();
    const std::regex told("^quorlan-monitor: \\d+ samples?( and \\d+ state changes?)? of history could not be "
                          "written to " +
                          std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                          " before closing \\(database is locked\\) and (is|are) lost\\.\n$");
    EXPECT_TRUE(std::regex_search(withoutLoadReport(run.err()), told)) << run.err();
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
    // Nothing but the verdicts of the silent hosts' traces, and what each read of the list
    // found: at start-up and at the SIGHUP.
    const std::vector<std::string> err = linesOf(run.err());
    EXPECT_EQ(std::count(err.begin(), err.end(), "5 sites read from " + dir.file("sites.dat") + "; 0 lines skipped"), 1)
        << run.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), "3 sites read from " + dir.file("next.dat") + "; 0 lines skipped"), 1)
        << run.err();
    for (const std::string& line : linesOf(withoutLoadReport(run.err())))
        EXPECT_EQ(line.rfind("trace 127.0.9.", 0), 0u) << line;
}

}  // namespace
}  // namespace quorlan::test
