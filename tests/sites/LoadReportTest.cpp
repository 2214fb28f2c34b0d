/*
 * Runs site lists through the loader and checks what it reports about them. The table test writes
 * a list to a temporary file, loads it into a grid with LoadSiteList, and compares four results:
 * the rows, the tooltip of panel 2, the open error and the reason why no site was found. Two
 * further tests pass text straight to ReadDatEntries and look at its report, with no file, grid or
 * panel involved. One test loads a path that does not exist. Grids, panels and reports are made
 * anew for every load, so no result carries over.
 */
#include "sites/LoadReport.h"

#include <gtest/gtest.h>

#include "sites/SiteListLoader.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// The newline is added after each repeat, so a line that itself contains one counts twice:
// lines(6, "a\nb") gives twelve lines. The expected line numbers in the table rely on this.
std::string lines(int n, const std::string& line) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line + "\n";
    return out;
}

// The reading rules are unchanged; the load now tells in panel 2's tooltip what it did,
// and says once when a file with lines to read gave no site.
TEST(LoadReport, Panel2TellsWhatTheLoadDid) {
    // The rows expected when a list yields no site, whether its lines were bad, were comments or
    // were absent.
    const Rows loopback = {{"127.0.0.1", "loopback"}};
    const struct {
        const char* name;
        std::string file;
        // The expected rows in grid order, which is the sorted order and not that of the file.
        Rows sites;
        std::string toolTip;
        std::string message;  // the start of it; "" for none
    } cases[] = {
        {"tabs", "10.0.0.1\tHead office\r\n10.0.0.2\tYard\r\n",
         {{"10.0.0.1", "Head office"}, {"10.0.0.2", "Yard"}},
         "2 lines, 2 sites",
         ""},
        {"spaces instead of tabs", "10.0.0.1    Head office\n10.0.0.2 Yard\n", loopback,
         "2 lines, 0 sites; skipped: line 1 (no tab), line 2 (no tab)",
         "No site could be read from FILE, so the loopback row is monitored instead: line 1 (no tab), "
         "line 2 (no tab).\nEach line needs an IPv4 address, a tab (not spaces) and a location."},
        {"a host name and a spaces line", "127.0.0.1\tHead office\n10.0.0.3    Depot\ngw1\tGateway\n",
         {{"gw1", "Gateway"}, {"127.0.0.1", "Head office"}},
         "3 lines, 2 sites; skipped: line 2 (no tab)",
         ""},
        {"a host name among bad lines", "gw1\tGateway\n\t\n10.0.0.9\t\n\tNo address\nsites\n",
         {{"gw1", "Gateway"}},
         "5 lines, 1 site; skipped: line 2 (nothing after the tab), line 3 (nothing after the tab), "
         "line 4 (no address before the tab), line 5 (no tab)",
         ""},
        {"all bad", "gw_1\tGateway\n\t\n10.0.0.9\t\n\tNo address\nsites\n", loopback,
         "5 lines, 0 sites; skipped: line 1 ('gw_1' is not an IPv4 address), line 2 (nothing after the tab), "
         "line 3 (nothing after the tab), line 4 (no address before the tab), line 5 (no tab)",
         "No site could be read from FILE, so the loopback row is monitored instead: line 1 ('gw_1' is not an "
         "IPv4 address), line 2 (nothing after the tab), line 3 (nothing after the tab), and 2 more."},
        {"comments and empty lines only", "; the sites of the north\n;10.0.0.1\tcommented out\n\n", loopback,
         "3 lines, 0 sites",
         ""},
        {"empty file", "", loopback, "0 lines, 0 sites", ""},
        {"a repeated site", "10.0.0.1\tDepot\n10.0.0.2\tYard\n10.0.0.1\tDEPOT\n",
         {{"10.0.0.1", "Depot"}, {"10.0.0.2", "Yard"}},
         "3 lines, 2 sites; skipped: line 3 (repeats line 1)",
         ""},
        {"repeats listed by line, not by sort order", "10.0.0.2\tB\n10.0.0.1\tA\n" + lines(6, "10.0.0.2\tB\n10.0.0.1\tA"),
         {{"10.0.0.1", "A"}, {"10.0.0.2", "B"}},
         "14 lines, 2 sites; skipped: line 3 (repeats line 1), line 4 (repeats line 2), line 5 (repeats line 1), "
         "line 6 (repeats line 2), line 7 (repeats line 1), line 8 (repeats line 2), line 9 (repeats line 1), "
         "line 10 (repeats line 2), line 11 (repeats line 1), line 12 (repeats line 2), and 2 more",
         ""},
        {"addresses read as another host",
         "127.0.0.011\tOctal\n127.1\tShort\n127.0.0.3 old router\tTrailing\n0x7f.0.0.2\tHex\n127.0.0.4\tPlain\n",
         {{"0x7f.0.0.2", "Hex"}, {"127.0.0.011", "Octal"}, {"127.0.0.4", "Plain"}, {"127.1", "Short"},
          {"127.0.0.3 old router", "Trailing"}},
         "5 lines, 5 sites; line 1: '127.0.0.011' is read as 127.0.0.9; line 2: '127.1' is read as 127.0.0.1; "
         "line 3: '127.0.0.3 old router' is read as 127.0.0.3; line 4: '0x7f.0.0.2' is read as 127.0.0.2",
         ""},
        {"at most ten listed", "10.0.0.1\tOne\n" + lines(12, "nothing here") + lines(11, "010.0.0.1\tOld"),
         {{"010.0.0.1", "Old"}, {"10.0.0.1", "One"}},
         "24 lines, 2 sites; skipped: line 2 (no tab), line 3 (no tab), line 4 (no tab), line 5 (no tab), "
         "line 6 (no tab), line 7 (no tab), line 8 (no tab), line 9 (no tab), line 10 (no tab), line 11 (no "
         "tab), and 12 more; line 14: '010.0.0.1' is read as 8.0.0.1; line 15: '010.0.0.1' is read as "
         "8.0.0.1; line 16: '010.0.0.1' is read as 8.0.0.1; line 17: '010.0.0.1' is read as 8.0.0.1; line 18: "
         "'010.0.0.1' is read as 8.0.0.1; line 19: '010.0.0.1' is read as 8.0.0.1; line 20: '010.0.0.1' is "
         "read as 8.0.0.1; line 21: '010.0.0.1' is read as 8.0.0.1; line 22: '010.0.0.1' is read as 8.0.0.1; "
         "line 23: '010.0.0.1' is read as 8.0.0.1; and 1 more read as another text",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // The text goes in with its line ends as the case gives them, so the CR LF case differs
        // from the LF ones.
        dir.write("sites.dat", c.file);
        const std::string path = dir.file("sites.dat");
        SiteGrid grid;
        test::FakeStatusPanels panels;
        const SiteListLoad load = LoadSiteList(path, grid, panels);

        Rows rows;
        // Row 0 is the title row, so the sites start at row 1.
        for (int r = 1; r < grid.rowCount(); ++r)
            rows.emplace_back(grid.cell(SiteGrid::Address, r), grid.cell(SiteGrid::Location, r));
        EXPECT_EQ(rows, c.sites);
        EXPECT_EQ(panels.toolTips[2], c.toolTip);
        // A file that opens but holds no usable line is not an open error; that outcome is told
        // through noSiteReason.
        EXPECT_EQ(load.openError, "");
        std::string message = c.message;
        // The temporary path is known only at run time, so the table writes FILE in its place; 4
        // is the length of that word.
        if (const auto at = message.find("FILE"); at != std::string::npos) message.replace(at, 4, path);
        // An empty expectation demands an empty reason, because a prefix check against "" would
        // pass for any text. Otherwise the start is compared, and a reason shorter than expected
        // still fails, as substr then returns less than the message.
        if (message.empty())
            EXPECT_EQ(load.noSiteReason, "");
        else
            EXPECT_EQ(load.noSiteReason.substr(0, message.size()), message);
    }
}

// A long address is cut in the report, never inside a UTF-8 sequence.
TEST(LoadReport, ALongAddressIsCutWhole) {
    // The name has 39 + 2 + 20 = 61 bytes, and the two-byte character takes bytes 40 and 41. A cut
    // after 40 bytes would leave half of it, so the expected text stops after the 39 letters and
    // adds the dots.
    DatReadReport report;
    const std::string name = std::string(39, 'a') + "\xc3\xa9" + std::string(20, 'b');  // é across byte 40
    ReadDatEntries(name + "\tSite\n", report);
    // This must stop the test on failure, since the next line reads the first element.
    ASSERT_EQ(report.skipped.size(), 1u);
    EXPECT_EQ(report.skipped[0].text, "'" + std::string(39, 'a') + "...' is not an IPv4 address");
}

// A failed open puts the same text in the returned error and in the tooltip, and leaves the title
// row as the grid's one row. The old tooltip is set first so that the test notices if it is not
// replaced. The expected reason is the system's message for a missing file, placed after the path
// and a colon.
TEST(LoadReport, AFileThatCannotBeOpenedSaysWhyInTheTooltip) {
    SiteGrid grid;
    test::FakeStatusPanels panels;
    panels.setPanelToolTip(2, "2 lines, 2 sites");  // from the load before
    const SiteListLoad load = LoadSiteList("/nonexistent-quorlan/sites.dat", grid, panels);
    EXPECT_EQ(load.openError, "/nonexistent-quorlan/sites.dat: No such file or directory");
    EXPECT_EQ(panels.toolTips[2], load.openError);
    EXPECT_EQ(grid.rowCount(), 1);
}

// Addresses in four plain decimal parts must not be flagged, or ordinary lists would fill the
// tooltip with notes. The second group holds other spellings, which must be counted once apiece:
// leading zeros, a missing part, a trailing space or vertical tab, a hexadecimal part and a single
// number. 16909060 is 1 * 16777216 + 2 * 65536 + 3 * 256 + 4, thus 1.2.3.4.
TEST(LoadReport, ThePlainDottedFormIsNeverReportedAsReadOtherwise) {
    for (const char* address : {"0.0.0.0", "1.2.3.4", "10.0.0.10", "192.168.100.200", "255.255.255.254"}) {
        // A new report for every address ties the count to that one line.
        DatReadReport report;
        ReadDatEntries(std::string(address) + "\tSite\n", report);
        EXPECT_EQ(report.readAsCount, 0u) << address;
    }
    for (const char* address : {"01.2.3.4", "1.2.3", "1.2.3.4 ", "1.2.3.4\v", "1.2.3.0x4", "1.02.3.4", "16909060"}) {
        DatReadReport report;
        ReadDatEntries(std::string(address) + "\tSite\n", report);
        EXPECT_EQ(report.readAsCount, 1u) << address;
    }
}

}  // namespace
}  // namespace quorlan
