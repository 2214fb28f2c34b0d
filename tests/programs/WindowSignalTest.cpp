#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "tests/programs/ProgramHistory.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace quorlan::test {
namespace {

using namespace std::chrono_literals;

// The real window, offscreen, monitoring 127.0.0.1 with an echo every 20 ms; a signal
// closes it as Data > Exit does. The history file is where the XDG data folder says.
TEST(WindowProgram, EndsCleanlyOnTermIntAndHupWithTheHistoryWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "echo requests from the window need root (a raw ICMP socket) here";
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        dir.write("sites.dat", "127.0.0.1\tHere\r\n");
        dir.write("trov.ini", "[Ping]\r\nPing1=1\r\nPing2=2\r\nPing3=20\r\nPing4=0\r\n[DatFile]\r\nDatFile=" +
                                  dir.file("sites.dat") + "\r\n");
        const std::string history = dir.file("data/quorlan/history.sqlite");
        ProgramRun window({QUORLAN_WINDOW_BIN},
                          {dir.folder(), {"QT_QPA_PLATFORM=offscreen", "XDG_DATA_HOME=" + dir.file("data")}});
        // The store's first batch is written a second after the first echo.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (readHistoryFigures(history).samples == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
        ASSERT_GT(readHistoryFigures(history).samples, 0) << window.err();
        std::this_thread::sleep_for(300ms);  // echoes the next batch has not written yet

        const HistoryFigures before = readHistoryFigures(history);
        const auto signalled = std::chrono::steady_clock::now();
        window.signal(sig);
        EXPECT_EQ(window.wait(), 0) << window.err();
        std::cout << strsignal(sig) << ": the window ended "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled)
                         .count()
                  << " ms after the signal\n";
        // Without the close what came since the last batch would be lost: compared with the
        // file just before the signal, not with a clock a loaded machine would stretch.
        const HistoryFigures after = readHistoryFigures(history);
        EXPECT_GT(after.samples, before.samples);
        EXPECT_GT(after.lastSampleMs, before.lastSampleMs);
    }
}

// History that could not be written is told at closing; a signal's close must not wait for
// anyone to click that box away. The history folder is a file here, so everything is in memory.
TEST(WindowProgram, ASignalEndsItThoughClosingHasLostHistoryToTell) {
    if (geteuid() != 0) GTEST_SKIP() << "echo requests from the window need root (a raw ICMP socket) here";
    TempDir dir;
    dir.write("sites.dat", "127.0.0.1\tHere\r\n");
    dir.write("trov.ini", "[Ping]\r\nPing1=1\r\nPing2=2\r\nPing3=20\r\nPing4=0\r\n[DatFile]\r\nDatFile=" +
                              dir.file("sites.dat") + "\r\n");
    std::filesystem::create_directory(dir.file("data"));
    dir.write("data/quorlan", "a file where the history folder would be");
    ProgramRun window({QUORLAN_WINDOW_BIN},
                      {dir.folder(), {"QT_QPA_PLATFORM=offscreen", "XDG_DATA_HOME=" + dir.file("data")}});
    std::this_thread::sleep_for(2s);  // echoes held in memory
    window.signal(SIGTERM);
    EXPECT_EQ(window.wait(20s), 0) << window.err();
    EXPECT_NE(window.err().find("of history could not be written to " + dir.file("data/quorlan/history.sqlite") +
                                " before closing"),
              std::string::npos)
        << window.err();
}

}  // namespace
}  // namespace quorlan::test
