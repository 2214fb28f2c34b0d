#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <random>

#include "settings/Settings.h"
#include "commands/SetupApply.h"
#include "net/AddressText.h"
#include "sites/DatReader.h"
#include "sites/SiteListLoader.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using test::TempDir;

struct Loaded {
    SiteGrid grid;
    test::FakeStatusPanels panels;

    std::string load(const std::string& path) { return LoadSiteList(path, grid, panels).openError; }

    std::string key(int row) const {
        return grid.cell(SiteGrid::Location, row) + "," + grid.cell(SiteGrid::Address, row);
    }
    // Site rows in strict order, each with an address the reader accepts, a location, and
    // nothing of a line end, a NUL or an earlier state in its cells.
    void expectSaneSortedRows() const {
        for (int r = 1; r < grid.rowCount(); ++r) {
            const std::string& address = grid.cell(SiteGrid::Address, r);
            const std::string& location = grid.cell(SiteGrid::Location, r);
            ASSERT_NE(classifyAddress(address).kind, AddressText::Kind::None) << "row " << r << ": " << address;
            ASSERT_FALSE(location.empty()) << "row " << r;
            ASSERT_EQ(location.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << "row " << r;
            ASSERT_EQ(grid.cell(SiteGrid::Status, r) + grid.cell(SiteGrid::Since, r), "") << "row " << r;
            if (r > 1) {
                ASSERT_LT(compareSiteKeys(key(r - 1), key(r)), 0) << "rows " << r - 1 << " and " << r;
            }
        }
        EXPECT_EQ(grid.fixedRows(), 1);
    }
};

std::string address(int i) {
    return "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
}

TEST(HostileDat, AMillionLinesLoadSortedWithDuplicatesCommentsAndJunkDropped) {
    // 600,000 distinct sites in scrambled order; after every third one the line before it
    // again in capitals (a duplicate, dropped), and comments, bad addresses and 50,000
    // host names (sites of their own) between them.
    constexpr int Sites = 600000;
    constexpr int Named = 50000;
    std::string dat;
    dat.reserve(40u * 1000000u);
    std::string previous;
    int lines = 0;
    for (int i = 0; i < Sites; ++i) {
        const std::string location = "Loc " + std::to_string((static_cast<long long>(i) * 7919) % Sites);
        const std::string line = address(i) + "\t" + location;
        dat += line + (i % 5 == 0 ? "\r\n" : "\n");
        if (i % 3 == 2) {
            std::string shouted = previous;
            std::transform(shouted.begin(), shouted.end(), shouted.begin(), ::toupper);
            dat += shouted + "\n";
        }
        if (i % 6 == 0) dat += ";" + line + "\n";
        if (i % 6 == 3) dat += (i % 12 == 3 ? "host" + std::to_string(i) : "256.0.0." + std::to_string(i % 200)) + "\tbad\n";
        lines += 1 + (i % 3 == 2) + (i % 6 == 0) + (i % 6 == 3);
        previous = line;
    }
    ASSERT_EQ(lines, 1000000);
    TempDir dir;
    dir.write("million.dat", dat);

    Loaded l;
    EXPECT_EQ(l.load(dir.file("million.dat")), "");

    ASSERT_EQ(l.grid.rowCount(), Sites + Named + 1);
    l.expectSaneSortedRows();
    for (int r = 1; r <= Sites + Named; ++r) {
        const bool named = l.grid.cell(SiteGrid::Address, r).rfind("host", 0) == 0;
        ASSERT_EQ(l.grid.cell(SiteGrid::Location, r).rfind(named ? "bad" : "Loc ", 0), 0u)
            << "row " << r << ": the first read stays";
    }
    EXPECT_EQ(l.panels.texts[2], "million.dat");
    // 200,000 repeats and 50,000 bad addresses are skipped; comments are not faults.
    const std::string& report = l.panels.toolTips[2];
    EXPECT_EQ(report.rfind("1000000 lines, 650000 sites; skipped: line ", 0), 0u) << report.substr(0, 200);
    EXPECT_NE(report.find(", and 249990 more"), std::string::npos) << report;
}

TEST(HostileDat, LinesOfTenThousandCharactersAreTakenWholeAndTheRestStillLoads) {
    const std::string longLocation(10000, 'L');
    TempDir dir;
    dir.write("long.dat", "10.0.0.1\t" + longLocation + "\n" + std::string(10000, '1') + "\tno address\n" +
                              std::string(10000, 'x') + "\n10.0.0.2\tafter the long lines");

    Loaded l;
    EXPECT_EQ(l.load(dir.file("long.dat")), "");

    ASSERT_EQ(l.grid.rowCount(), 3);
    EXPECT_EQ(l.grid.cell(SiteGrid::Address, 1), "10.0.0.2");
    EXPECT_EQ(l.grid.cell(SiteGrid::Location, 1), "after the long lines");
    EXPECT_EQ(l.grid.cell(SiteGrid::Address, 2), "10.0.0.1");
    EXPECT_EQ(l.grid.cell(SiteGrid::Location, 2), longLocation);
    l.expectSaneSortedRows();
}

TEST(HostileDat, BinaryJunkAndNulBytesGiveOnlyTheSitesTheyHold) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string dat;
    for (int k = 0; k < 200; ++k) {
        for (int i = 0; i < 300; ++i) dat += static_cast<char>(byte(random));
        dat += "\n192.168." + std::to_string(k) + ".1\tsite " + std::to_string(k) + "\n";
    }
    dat.erase(std::remove(dat.begin(), dat.end(), char(26)), dat.end());  // Ctrl-Z would end the data
    using namespace std::string_literals;
    dat += "10.9.9.1\tcut\0 at the NUL\n"
           "10.9.9.2\0\ttab after the NUL\n"
           "\0" "10.9.9.3\tNUL first\n"
           "10.9.9.4\t\0\n"
           "10.9.9.5\tkept\n"s;
    TempDir dir;
    dir.write("junk.dat", dat);

    Loaded l;
    EXPECT_EQ(l.load(dir.file("junk.dat")), "");

    l.expectSaneSortedRows();
    std::map<std::string, std::string> rows;
    for (int r = 1; r < l.grid.rowCount(); ++r) rows[l.grid.cell(SiteGrid::Location, r)] = l.grid.cell(SiteGrid::Address, r);
    for (int k = 0; k < 200; ++k) EXPECT_EQ(rows["site " + std::to_string(k)], "192.168." + std::to_string(k) + ".1");
    EXPECT_EQ(rows["cut"], "10.9.9.1");
    EXPECT_EQ(rows["kept"], "10.9.9.5");
    for (const auto& [location, addr] : rows)
        EXPECT_TRUE(addr != "10.9.9.2" && addr != "10.9.9.3" && addr != "10.9.9.4") << addr << " " << location;

    // Telling what it did changes nothing of what the reader takes.
    DatReadReport report;
    const auto reported = ReadDatEntries(dat, report);
    const auto plain = ReadDatEntries(dat);
    ASSERT_EQ(reported.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(reported[i].address, plain[i].address);
        EXPECT_EQ(reported[i].location, plain[i].location);
    }
    EXPECT_LE(report.skipped.size(), DatReadReport::MaxNotes);
    EXPECT_LE(plain.size() + report.skippedCount, report.contentLines);
}

// Paths that are no file to read, beyond the folder and the FIFO the loader's own tests
// cover: each is refused at once with a reason, and the grid is left as an open failure
// leaves it.
TEST(HostileDat, EndlessDevicesAndLinkLoopsAreRefusedWithoutWaiting) {
    TempDir dir;
    std::filesystem::create_symlink(dir.file("loop-b.dat"), dir.file("loop-a.dat"));
    std::filesystem::create_symlink(dir.file("loop-a.dat"), dir.file("loop-b.dat"));
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.dat"));
    for (const std::string& path : {std::string("/dev/zero"), dir.file("zero.dat"), dir.file("loop-a.dat")}) {
        SCOPED_TRACE(path);
        Loaded l;
        l.panels.texts[2] = "before.dat";
        auto load = std::async(std::launch::async, [&] { return l.load(path); });
        if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            std::fprintf(stderr, "loading %s does not return\n", path.c_str());
            std::_Exit(1);
        }
        const std::string reason = load.get();
        EXPECT_NE(reason.find(path), std::string::npos) << reason;
        EXPECT_EQ(l.grid.rowCount(), 1);
        EXPECT_EQ(l.grid.fixedRows(), 0);
        EXPECT_EQ(l.panels.texts[2], "before.dat");
    }
}

// The sanitizers' shadow memory takes terabytes of address space.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

// A large text of empty lines (any text file picked through "All Files") costs the loader
// no memory beyond the file itself, and a list too large for memory is refused like an
// unreadable one instead of escaping as an exception that would leave the monitor stopped.
// The address space this process uses now, in bytes.
std::size_t addressSpaceInUse() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Runs `check` in a child process whose address space has room for the files of the test
// and little more. Returns what the check found wrong, or "".
std::string underMemoryLimit(const std::function<std::string()>& check) {
    constexpr std::size_t MiB = 1u << 20;
    int report[2];
    if (pipe(report) != 0) return "no pipe";
    const pid_t child = fork();
    if (child < 0) return "no child process";
    if (child == 0) {
        close(report[0]);
        std::string why = "an exception escaped";
        try {
            const rlim_t room = addressSpaceInUse() + 400 * MiB;
            const rlimit limit{room, room};
            setrlimit(RLIMIT_AS, &limit);
            why = check();
        } catch (...) {
        }
        if (!why.empty() && write(report[1], why.data(), why.size()) < 0) _exit(4);
        _exit(0);
    }
    close(report[1]);
    std::string why;
    char buf[256];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) why.append(buf, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child died instead of returning: " + why;
    return why;
}

TEST(HostileDat, ManyEmptyLinesNeedNoMemoryPerLineAndOutOfMemoryIsAReason) {
    if (kUnderSanitizer) GTEST_SKIP() << "an address-space limit cannot be set under a sanitizer";
    TempDir dir;
    constexpr std::size_t MiB = 1u << 20;
    dir.write("blank.dat", std::string(64 * MiB, '\n'));
    dir.write("huge.dat", std::string(600 * MiB, 'x'));  // more than the limit allows
    // The same bytes as a settings file, which start-up reads before anything else.
    ASSERT_EQ(link(dir.file("huge.dat").c_str(), dir.file("trov.ini").c_str()), 0);

    const struct {
        const char* name;
        std::function<std::string()> check;
    } rows[] = {
        {"EmptyLinesGiveTheLoopbackRow",
         [&] {
             Loaded blank;
             const bool loopback = blank.load(dir.file("blank.dat")).empty() && blank.grid.rowCount() == 2 &&
                                   blank.grid.cell(SiteGrid::Address, 1) == "127.0.0.1";
             return loopback ? "" : "empty lines were refused or did not give the loopback row";
         }},
        {"AListTooLargeForMemoryIsRefusedWithAReason",
         [&] {
             Loaded huge;
             const std::string why = huge.load(dir.file("huge.dat"));
             return why.find("too large") != std::string::npos && huge.grid.rowCount() == 1
                        ? ""
                        : "a list too large for memory was not refused with a reason";
         }},
        {"ASettingsFileTooLargeGivesTheDefaultsAndTheMonitorResumes",
         [&]() -> std::string {
             ProgramState state;
             state.programFolder = dir.folder();
             test::FakeSetupControls setup;
             const std::string why = ReadSettings(state, setup);
             if (why.find("larger than 1 MiB") == std::string::npos) return "read without a reason: " + why;
             if (setup.positions != positionsOf(MonitorSettings{})) return "not the defaults";

             // Setup apply: the write is refused, the monitor resumes, the user is told.
             test::SimEventLoop loop;
             WindowTimers timers(loop);
             InlineBlockingJobs jobs(loop);
             test::FakeWindowShell window;
             std::vector<std::string> calls;
             SetupApply apply({state, setup, timers, window, [&] { calls.push_back("stop"); },
                               [&] { calls.push_back("resume"); }, jobs});
             setup.texts = {"5", "2", "100", "3", "1", "1", "1", "10", "0", "1000"};
             apply.valueChanged();
             apply.pageChanged();
             loop.runReady();
             if (calls != std::vector<std::string>{"stop", "resume"}) return "the monitor did not resume";
             if (window.messages.size() != 1 || window.messages[0].first.find("larger than 1 MiB") == std::string::npos)
                 return "the refused write was not reported";
             return "";
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(underMemoryLimit(row.check), "");
    }
    EXPECT_EQ(std::filesystem::file_size(dir.file("trov.ini")), 600 * MiB) << "the settings file was replaced";
}

}  // namespace
}  // namespace quorlan
