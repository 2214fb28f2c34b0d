// Settings that say when they are wrong: quorlan-monitor check and the monitor's start-up
// give the same line for a wrong value, and one line for a trov.ini it cannot read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/programs/MonitorFixture.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace quorlan::test {
namespace {

// Output is kept whole here: the test picks out the lines it wants and prints the rest when it
// fails.
struct Ran {
    int status;
    std::string out;
    std::string err;
};

Ran runIn(const TempDir& dir, std::vector<std::string> argv) {
    argv.insert(argv.begin(), Monitor);
    ProgramRun program(argv, {dir.folder()});
    const int status = program.wait(std::chrono::seconds(60));
    return {status, program.out(), program.err()};
}

// Each case is run twice on the same trov.ini, once through check, read from standard output, and
// once through a real start of the monitor, read from standard error. One list of lines serves
// both, so the two cannot drift apart in wording unnoticed.
TEST(SettingsCheck, CheckAndTheMonitorSayWhatIsWrongAndWhatIsUsed) {
    TempDir dir;
    dir.write("sites.dat", "127.0.0.1\tHere\n");
    const std::string ini = dir.file("trov.ini");
    const struct {
        const char* name;
        std::string text;
        // 1 where the settings can still be used, with a default or the odd value itself; 2 where
        // trov.ini cannot be read.
        int checkStatus;
        std::vector<std::string> lines;  // of check, and of the monitor's stderr with its prefix
    } cases[] = {
        {"this program's keys out of range and of the wrong form",
         "[Ping]\nSitesAtOnce=0\nEchoesPerSecond=fast\n[DatFile]\nDatFile=sites.dat\n", 1,
         {ini + ": [Ping] SitesAtOnce=0 is outside 1 to 1024; 64, the default, is used instead",
          ini + ": [Ping] EchoesPerSecond=fast is not a whole number from 1 to 20000; 1000, the default, is used instead"}},
        {"a seed key outside the Setup page's range", "[Ping]\nPing2=1000\n[DatFile]\nDatFile=sites.dat\n", 1,
         {ini + ": [Ping] Ping2=1000 is outside the Setup page's range of Packets Per Site, 1 to 100; it is used as it is"}},
        {"[Alerts] keys and a rules file that is not there",
         "[DatFile]\nDatFile=sites.dat\n[Alerts]\nTray=on\nAckEnds=0\nDegradedCommand=yes\n[Rules]\nFile=gone.yaml\n", 1,
         {ini + ": [Alerts] Tray=on is not a number (0 for off, 1 for on); 1, the default, is used instead",
          ini + ": [Alerts] DegradedCommand=yes is not a number (0 for off, 1 for on); 1, the default, is used instead",
          ini + ": [Alerts] AckEnds=0 is not a whole number of seconds above 0; 600, the default, is used instead",
          ini + ": [Rules] File=gone.yaml cannot be read (" + dir.file("gone.yaml") +
              ": No such file or directory); no rules are used instead"}},
        {"CR-only line ends", "[Ping]\rSitesAtOnce=2\r[DatFile]\rDatFile=sites.dat\r", 2,
         {"Cannot read " + ini + ": its lines end in CR alone, so it would read as one line"}},
    };
    // The folder is shared by the cases: trov.ini is overwritten each time, while h.sqlite stays
    // from one monitor run to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("trov.ini", c.text);
        const Ran check = runIn(dir, {"check"});
        EXPECT_EQ(check.status, c.checkStatus) << check.err;
        std::vector<std::string> said;
        // check reports on sites.dat as well, so only lines that start with the path of trov.ini
        // are kept. The unreadable file needs the second condition, as its line starts with
        // "Cannot read".
        for (const std::string& line : linesOf(check.out))
            if (line.rfind(ini + ": ", 0) == 0 || line.find("Cannot read") != std::string::npos) said.push_back(line);
        // Whole lists are compared, so a missing, extra or reordered line fails. The order is the
        // program's, not the file's: DegradedCommand is reported before AckEnds, though it is
        // written after it.
        EXPECT_EQ(said, c.lines) << check.out;

        // The monitor says the same at its start, before it runs (or as it stops at once).
        ProgramRun monitor({Monitor, "--history", dir.file("h.sqlite")}, {dir.folder()});
        // The condition is never true, so this only gives the monitor up to 1.5 s to write its
        // warnings.
        monitor.waitForOutput([](const std::string&) { return false; }, std::chrono::milliseconds(1500));
        monitor.signal(SIGTERM);
        // The exit status is not compared, since the cases differ in whether the monitor can run
        // at all; waiting makes sure its standard error is complete.
        monitor.wait();
        std::vector<std::string> told;
        for (const std::string& line : linesOf(monitor.err()))
            if (line.rfind("quorlan-monitor: " + ini + ": ", 0) == 0 || line.find("Cannot read") != std::string::npos)
                told.push_back(line);
        std::vector<std::string> expected;
        // The monitor's line is check's line with the program's name before it and a full stop
        // after it.
        for (const std::string& line : c.lines) expected.push_back("quorlan-monitor: " + line + ".");
        EXPECT_EQ(told, expected) << monitor.err();
    }
}

}  // namespace
}  // namespace quorlan::test
