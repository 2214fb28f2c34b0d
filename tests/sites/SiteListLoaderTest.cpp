/*
 * Loads small site lists through LoadSiteList, from fixture files and from files written to a
 * temporary folder, and checks what reaches the grid and the status panels. Each test works on a
 * Loaded, which owns the grid and the fake panels the loader writes to. A second load on the same
 * object therefore shows what the loader clears and what it keeps. A good load, an empty list and
 * a failed open differ in the row count, the fixed title row and the text of panel 2.
 */
#include "sites/SiteListLoader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/FakeWindow.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

std::string fixture(const std::string& name) { return std::string(QUORLAN_FIXTURES) + "/" + name; }

struct Loaded {
    SiteGrid grid;
    test::FakeStatusPanels panels;
    int notifications = 0;

    Loaded() {
        const char* titles[] = {"IP Address", "Location", "Status", "Since"};
        for (int c = 0; c < 4; ++c) grid.setCell(c, 0, titles[c]);
        // The observer captures this, so a Loaded has to stay where it was built.
        grid.setObserver([this](int, int) { ++notifications; });
    }

    std::string load(const std::string& path) {
        // Counts start afresh here, so changes a test makes to the grid between two loads are not
        // taken for the loader's.
        notifications = 0;
        return LoadSiteList(path, grid, panels).openError;
    }

    // Every site row's address and location; Status and Since must be empty.
    Rows rows() const {
        // Row 0 holds the titles. The checks are EXPECT and not ASSERT because a fatal assertion
        // cannot be used in a function that returns a value.
        Rows out;
        for (int r = 1; r < grid.rowCount(); ++r) {
            EXPECT_EQ(grid.cell(SiteGrid::Status, r), "") << "row " << r;
            EXPECT_EQ(grid.cell(SiteGrid::Since, r), "") << "row " << r;
            out.emplace_back(grid.cell(SiteGrid::Address, r), grid.cell(SiteGrid::Location, r));
        }
        return out;
    }
};

const Rows kFixtureRows = {
    {"10.0.0.8", ";semicolon location"},
    {"10.0.0.1", "Branch office"},
    {"10.0.0.10", "Depot, north wing"},
    {"10.0.0.9", "Depot, north wing"},
    {"10.0.0.1", "Head office"},
    {"10.0.0.21", "Hundred fifty" + std::string(127, 'y')},
    {"10.0.0.12", "Last line without line end"},
    {"router.example", "Named host"},
    {"10.0.0.20", "Seventy-nine" + std::string(57, 'x')},
    {"10.0.0.2", "Yard\tgate 2"},
};

TEST(LoadSiteList, LfAndCrLfFilesGiveTheSameSortedRows) {
    // Both files are held to one list, so a carriage return left at the end of a location would
    // fail the second pass.
    for (const char* name : {"sites-lf.dat", "sites-crlf.dat"}) {
        Loaded l;
        EXPECT_EQ(l.load(fixture(name)), "");
        EXPECT_EQ(l.rows(), kFixtureRows) << name;
        // Ten sites and the title row.
        EXPECT_EQ(l.grid.rowCount(), 11) << name;
        EXPECT_EQ(l.grid.fixedRows(), 1) << name;
        EXPECT_EQ(l.grid.cell(SiteGrid::Location, 0), "Location") << name;
        EXPECT_EQ(l.panels.texts[2], name);
        EXPECT_EQ(l.notifications, 1) << "one refresh for the whole load";
    }
}

TEST(LoadSiteList, TakesBytesAsReadUpToCtrlZ) {
    Loaded l;
    l.load(fixture("ctrl-z.dat"));
    EXPECT_EQ(l.rows(), (Rows{{"10.0.0.1", "Before the end mark"}}));

    // The bytes must arrive undecoded. The order also shows that they compare as unsigned values:
    // 0x80 comes after 'M' (0x4D), while as a signed char it would be -128 and come first.
    l.load(fixture("cp1252.dat"));
    EXPECT_EQ(l.rows(), (Rows{{"10.0.0.1", "M\xfcnchen B\xfcro"}, {"10.0.0.2", "\x80 Caf\xe9"}}));
}

TEST(LoadSiteList, NoPathOrNoValidEntryGivesTheLoopbackRow) {
    test::TempDir dir;
    dir.write("empty.dat", "");
    for (const std::string& path : {std::string(), fixture("comments-only.dat"), dir.file("empty.dat")}) {
        Loaded l;
        l.panels.texts[2] = "previous.dat";
        // Row 5 lies beyond the two rows this load leaves, so rows() would not see a leftover
        // there; the test reads the cell directly below.
        l.grid.setStatus(5, SiteStatus::Down);
        EXPECT_EQ(l.load(path), "");
        EXPECT_EQ(l.rows(), (Rows{{"127.0.0.1", "loopback"}})) << path;
        EXPECT_EQ(l.grid.fixedRows(), 1);
        EXPECT_EQ(l.panels.texts[2], "") << path;
        EXPECT_EQ(l.grid.cell(SiteGrid::Status, 5), "") << "nothing of the last list stays";
    }
}

// Unlike an empty path or a list without sites, a failed open gives no loopback row and leaves no
// row fixed.
TEST(LoadSiteList, AFileThatCannotBeOpenedLeavesTheTitleRowAloneUnfixed) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.file("folder.dat"));
    ASSERT_EQ(::mkfifo(dir.file("fifo.dat").c_str(), 0600), 0);
    for (const std::string& path : {dir.file("missing.dat"), dir.file("folder.dat"), dir.file("fifo.dat")}) {
        Loaded l;
        // A good load comes first, so that there are old rows to clear and a panel text to keep.
        l.load(fixture("sites-lf.dat"));
        const std::string reason = l.load(path);  // a FIFO without a writer must not hang here
        EXPECT_NE(reason.find(path), std::string::npos) << reason;
        EXPECT_EQ(l.grid.rowCount(), 1) << path;
        EXPECT_EQ(l.grid.fixedRows(), 0) << path;
        EXPECT_EQ(l.grid.cell(SiteGrid::Address, 1), "") << "the old rows are gone, even out of sight";
        EXPECT_EQ(l.grid.cell(SiteGrid::Address, 0), "IP Address");
        EXPECT_EQ(l.panels.texts[2], "sites-lf.dat") << "the panel keeps its text";
    }
}

TEST(LoadSiteList, ReloadingClearsStatusAndSince) {
    Loaded l;
    l.load(fixture("ctrl-z.dat"));
    l.grid.setStatus(1, SiteStatus::Down);
    l.grid.setCell(SiteGrid::Since, 1, "Tue Dec 15, 1998 14:03:07");
    // The same site comes back at the same row, yet its state must not. The check for that sits
    // inside rows(), which expects Status and Since to be empty.
    l.load(fixture("ctrl-z.dat"));
    EXPECT_EQ(l.rows(), (Rows{{"10.0.0.1", "Before the end mark"}}));
}

TEST(LoadSiteList, ThePanelShowsTheNameAfterTheLastSlashUpTo100Characters) {
    test::TempDir dir;
    const auto times = [](int n, const std::string& s) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // The cut counts characters as the panel shows them: code points of UTF-8, else bytes
    // shown as Latin-1. It never splits a character, so the name keeps its decoding.
    const struct {
        const char* name;
        // Linux allows 255 bytes in a file name, which bounds the repeat counts: 120 two-byte or
        // 80 three-byte characters with ".dat" make 244 bytes.
        std::string file;
        // The 80 three-byte characters and ".dat" are 84 characters, so that name stays whole
        // although it has 244 bytes. In Utf8At100Characters the last character shown takes bytes
        // 100 and 101, so a cut at 100 bytes would split it.
        std::string shown;
    } names[] = {
        {"Ascii", std::string(120, 'n') + ".dat", std::string(100, 'n')},
        {"Utf8", times(120, "\xc3\xbc") + ".dat", times(100, "\xc3\xbc")},
        {"Utf8ThreeBytes", times(80, "\xe2\x82\xac") + ".dat", times(80, "\xe2\x82\xac") + ".dat"},
        {"Utf8At100Characters", std::string(99, 'a') + "\xc3\xbc.dat", std::string(99, 'a') + "\xc3\xbc"},
        {"Latin1", std::string(120, '\xfc') + ".dat", std::string(100, '\xfc')},
    };
    Loaded l;
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        dir.write(n.file, "10.0.0.1\tA\n");
        l.load(dir.file(n.file));
        EXPECT_EQ(l.panels.texts[2], n.shown);
    }

    // A path without a slash is a name in the current folder, shown whole.
    ASSERT_EQ(::chdir(dir.folder().c_str()), 0);
    dir.write("here.dat", "10.0.0.1\tA\n");
    l.load("here.dat");
    EXPECT_EQ(l.panels.texts[2], "here.dat");
    ASSERT_EQ(::chdir("/"), 0);
}

}  // namespace
}  // namespace quorlan
