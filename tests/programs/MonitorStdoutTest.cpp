/*
 * Checks that quorlan-monitor keeps working when nobody reads its standard output. The test lists
 * 3000 loopback sites, sends the output into a FIFO it holds open without reading, and waits until
 * the monitor reports that it drops lines. Only then does it take figures from the history file
 * and the metrics, and it takes them again 15 s later to see both grow. Last, it stops the monitor
 * while the output is still stalled.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <regex>
#include <string>
#include <thread>

#include "tests/programs/MonitorFixture.h"
#include "tests/programs/ProgramHistory.h"
#include "tests/support/HttpClient.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/NetworkFixture.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace quorlan::test {
namespace {

using namespace std::chrono_literals;

// Adds up the samples of one metric over its label sets: samples of 3 and 4 give 7. A metric that
// is absent gives 0.
double sumOf(const std::string& scrape, const std::string& name) {
    double sum = 0;
    // The name has to start a line and be followed by labels or a space, so comment lines and
    // longer names do not match. The third group is the value.
    const std::regex line("(^|\n)" + name + "(\\{[^}]*\\})? ([0-9.e+]+)");
    for (auto it = std::sregex_iterator(scrape.begin(), scrape.end(), line); it != std::sregex_iterator(); ++it)
        sum += std::stod((*it)[3].str());
    return sum;
}

// Standard output is a FIFO that is opened for reading and never read: its buffer fills
// with the first pass's lines. The monitor goes on pinging, storing and serving metrics,
// drops the oldest lines it cannot hand on, says so, and stops at once on SIGTERM.
TEST(MonitorStdout, AReaderThatNeverReadsHoldsUpNothing) {
    if (const auto why = enterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    std::string list;
    for (int i = 0; i < 3000; ++i)
        list += "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "\tSite " + std::to_string(i) + "\r\n";
    dir.write("sites.dat", list);
    dir.write("trov.ini", "[Ping]\r\nPing1=1\r\nPing2=1\r\nPing3=0\r\nPing4=0\r\nSitesAtOnce=1000\r\n[DatFile]\r\nDatFile=" +
                              dir.file("sites.dat") + "\r\n");
    const std::string fifo = dir.file("out.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer that has not been started. O_CLOEXEC
    // keeps the reading end out of the child.
    const int unread = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(unread, 0);
    const int port = freeLoopbackPort();
    const std::string history = dir.file("history.sqlite");
    // The shell takes Monitor as $0 and the rest as its arguments. exec replaces the shell, so the
    // signal and the exit status below are the monitor's own.
    ProgramRun run({"/bin/sh", "-c", "exec \"$0\" \"$@\" > " + fifo, Monitor, "--history", history, "--metrics",
                    "127.0.0.1:" + std::to_string(port)},
                   {dir.folder()});
    const bool dropping = run.waitForOutput(
        [&](const std::string&) { return run.err().find("standard output is not read fast enough") != std::string::npos; },
        30s);
    ASSERT_TRUE(dropping) << run.err();

    // Taken after the first dropped lines, so what is gained from here on was done with the output
    // blocked.
    const HistoryFigures before = readHistoryFigures(history);
    const double requestsBefore = sumOf(httpGet("127.0.0.1", port, "/metrics").body, "quorlan_echo_requests_total");
    std::this_thread::sleep_for(15s);
    const HistoryFigures after = readHistoryFigures(history);
    const std::string scrape = httpGet("127.0.0.1", port, "/metrics").body;
    // 10 s of new samples are asked for out of 15 s slept, which leaves room for a slow machine.
    EXPECT_GE(after.lastSampleMs, before.lastSampleMs + 10'000) << "echoes went on being stored";
    EXPECT_GT(after.samples, before.samples + 3000);
    EXPECT_GT(sumOf(scrape, "quorlan_echo_requests_total"), requestsBefore + 3000) << "the metrics went on";
    EXPECT_GT(sumOf(scrape, "quorlan_stdout_dropped_lines_total"), 0) << scrape.substr(0, 300);

    const auto signalled = std::chrono::steady_clock::now();
    run.signal(SIGTERM);
    // The reading end stays open until the monitor has ended; closing it earlier would make writes
    // fail and end the stall under test.
    const int status = run.wait(5s);
    const auto stopMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled).count();
    std::cout << "quorlan-monitor ended " << stopMs << " ms after SIGTERM with standard output stalled\n";
    RecordProperty("stop_ms", static_cast<int>(stopMs));
    ::close(unread);
    EXPECT_EQ(status, 0) << run.err();
    EXPECT_TRUE(std::regex_search(run.err(), std::regex("quorlan-monitor: \\d+ line\\(s\\) of standard output were "
                                                        "dropped: the reader did not take them\\.\n")))
        << run.err();
}

}  // namespace
}  // namespace quorlan::test
