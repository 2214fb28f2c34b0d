#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "settings/Settings.h"
#include "platform/FileSync.h"
#include "platform/ProfileFile.h"
#include "platform/StrToInt.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using test::TempDir;

// Every complete settings file this test writes: all four timings equal to n, the rest defaults.
std::string settingsText(int n) {
    const std::string v = std::to_string(n);
    return "[Ping]\nPing1=" + v + "\nPing2=" + v + "\nPing3=" + v + "\nPing4=" + v +
           "\nSitesAtOnce=64\nDownAfter=1\nUpAfter=1\nLossWarn=10\nRttWarn=0\nEchoesPerSecond=1000\n\n"
           "[DatFile]\nDatFile=/srv/sites.dat\n";
}

// The n of a complete file, or -1 for anything else: a half-written file, an empty one.
int completeVersion(const std::string& text) {
    const ProfileText p(text);
    const IntResult n = StrToInt(p.readString("Ping", "Ping1"));
    return n.ok() && text == settingsText(n.value) ? n.value : -1;
}

ProgramState stateIn(const TempDir& dir, int n) {
    ProgramState state;
    state.programFolder = dir.folder();
    state.settings = {static_cast<std::int16_t>(n), static_cast<std::int16_t>(n),
                      static_cast<std::int16_t>(n), static_cast<std::int16_t>(n)};
    return state;
}

// Writes versions first, first + 1, ... until killed.
pid_t startWriter(const TempDir& dir, int first) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int n = first;; n = n < 30000 ? n + 1 : first)
            if (!WritePingSettings(stateIn(dir, n)).empty()) ::_exit(3);
    }
    return pid;
}

std::set<std::string> leftovers(const TempDir& dir) {
    std::set<std::string> names = dir.names();
    names.erase("trov.ini");
    return names;
}

// A writer killed while it holds the lock leaves the lock file; the next write removes it.
std::set<std::string> temporaries(const TempDir& dir) {
    std::set<std::string> names = leftovers(dir);
    names.erase("trov.ini.lock");
    return names;
}

TEST(SettingsWriteCrash, AKilledWriterLeavesTheOldFileOrACompleteNewOneAndNoPileOfTemporaries) {
    TempDir dir;
    dir.write("trov.ini", settingsText(1));
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delayUs(0, 12000);

    int last = 1;
    for (int kill = 0; kill < 200; ++kill) {
        const pid_t pid = startWriter(dir, last + 1);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;

        const int version = completeVersion(dir.read("trov.ini"));
        ASSERT_GE(version, last) << "after kill " << kill << " the file reads:\n" << dir.read("trov.ini");
        last = version;
        // A kill between creating the temporary file and renaming it may leave that one
        // file; the next write clears it away, so they never add up.
        ASSERT_LE(temporaries(dir).size(), 1u) << "after kill " << kill;
    }

    EXPECT_EQ(WritePingSettings(stateIn(dir, 7)), "");
    EXPECT_EQ(dir.read("trov.ini"), settingsText(7));
    EXPECT_EQ(leftovers(dir), std::set<std::string>{});
}

TEST(SettingsWriteCrash, OnlyTemporariesOfNoLiveWriterAreCleanedUp) {
    TempDir dir;
    dir.write("trov.ini", settingsText(1));
    dir.write("trov.ini.backup", "mine");
    dir.write("trov.ini.tmp-Dead01", "[Ping]\nPing1=");
    dir.write("trov.ini.tmp-Live01", "[Ping]\nPi");
    // Held as a writer holds its own, on an open file of its own.
    const int live = ::open(dir.file("trov.ini.tmp-Live01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    EXPECT_EQ(WritePingSettings(stateIn(dir, 2)), "");
    ::close(live);

    EXPECT_EQ(dir.read("trov.ini"), settingsText(2));
    EXPECT_EQ(leftovers(dir), (std::set<std::string>{"trov.ini.backup", "trov.ini.tmp-Live01"}));
    EXPECT_EQ(dir.read("trov.ini.backup"), "mine");
}

// A writer's sync that tells the test it has begun, then takes its time.
int inSyncSignal = -1;
int signallingSlowSync(int fd) {
    if (inSyncSignal >= 0 && ::write(inSyncSignal, "s", 1) == 1) {
        ::close(inSyncSignal);
        inSyncSignal = -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return ::fsync(fd);
}

// Two programs in one folder: one applies Setup while its disk is slow, the other picks a
// DAT file meanwhile. The second waits for the first and writes onto its result.
TEST(SettingsWriteCrash, TwoWritersOfDifferentKeysBothLandWhenTheFirstIsSlow) {
    TempDir dir;
    dir.write("trov.ini", "[Ping]\nPing1=2\n");
    int inSync[2];
    ASSERT_EQ(::pipe(inSync), 0);
    const pid_t slow = ::fork();
    ASSERT_GE(slow, 0);
    if (slow == 0) {
        ::close(inSync[0]);
        inSyncSignal = inSync[1];
        const ScopedFileSync slowDisk(&signallingSlowSync);
        ::_exit(WritePingSettings(stateIn(dir, 7)).empty() ? 0 : 1);
    }
    ::close(inSync[1]);
    char signal = 0;
    ASSERT_EQ(::read(inSync[0], &signal, 1), 1) << "the slow writer never reached its sync";
    ::close(inSync[0]);

    ProgramState other = stateIn(dir, 0);
    other.dataFilePath = "/srv/other.dat";
    EXPECT_EQ(WriteDatFileSetting(other), "");
    int status = 0;
    ASSERT_EQ(::waitpid(slow, &status, 0), slow);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const ProfileText result(dir.read("trov.ini"));
    EXPECT_EQ(result.readString("Ping", "Ping1"), "7");
    EXPECT_EQ(result.readString("DatFile", "DatFile"), "/srv/other.dat");
    EXPECT_EQ(leftovers(dir), std::set<std::string>{});
}

// Root ignores permissions, so a folder that is a regular file and a file-size limit stand
// in for a settings file that cannot be written.
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }
    rlimit saved{};
    void (*oldHandler)(int) = nullptr;
};

TEST(SettingsWriteCrash, AnUnwritableSettingsFileGivesAReasonAndStaysAsItWas) {
    TempDir dir;
    dir.write("plain-file", "not a folder");
    ProgramState underFile = stateIn(dir, 5);
    underFile.programFolder = dir.file("plain-file") + "/";
    const std::string notFolder = WritePingSettings(underFile);
    EXPECT_NE(notFolder.find(dir.file("plain-file") + "/trov.ini"), std::string::npos) << notFolder;
    underFile.dataFilePath = "/x.dat";
    EXPECT_NE(WriteDatFileSetting(underFile), "");
    EXPECT_EQ(dir.read("plain-file"), "not a folder");

    dir.write("trov.ini", settingsText(1));
    std::string tooBig;
    {
        FileSizeLimit limit(20);
        tooBig = WritePingSettings(stateIn(dir, 12345));
    }
    EXPECT_NE(tooBig.find(dir.file("trov.ini")), std::string::npos) << tooBig;
    EXPECT_EQ(dir.read("trov.ini"), settingsText(1));
    EXPECT_EQ(leftovers(dir), (std::set<std::string>{"plain-file"}));
}

// A FIFO without a writer in the settings file's place: reading must not wait for one, and
// writing must not replace it.
TEST(SettingsWriteCrash, AFifoInPlaceOfTheSettingsFileIsNeitherWaitedForNorReplaced) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("trov.ini").c_str(), 0600), 0);
    ProgramState state = stateIn(dir, 9);
    test::FakeSetupControls setup;
    ReadSettings(state, setup);
    EXPECT_EQ(setup.positions, (SetupPositions{9, 9, 9, 9, 64, 1, 1, 10, 0, 1000}));

    const std::string error = WritePingSettings(state);
    EXPECT_NE(error.find(dir.file("trov.ini")), std::string::npos) << error;
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file("trov.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(leftovers(dir), std::set<std::string>{});
}

}  // namespace
}  // namespace quorlan
