/*
 * Checks the reading of the whole settings file into one ProgramSettings: what each section
 * yields, which values are refused, and the exact line that reports each refusal. Most tests give
 * literal text to parseProgramSettings; those about files that are missing, unreadable or
 * malformed go through readProgramSettings, which adds whether the file exists and an error for
 * the file as a whole. A wrong value and an unreadable file are kept apart: the first costs one
 * key or one run of keys and is listed in wrong, the second leaves all settings at their defaults.
 */
#include "settings/ProgramSettings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "settings/Settings.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

// Every part in one line, so that a case of the table says all it expects.
std::string describe(const ProgramSettings& s) {
    std::string text = "ping:";
    // ping.values runs parallel to kSettingRows, so one index serves both. A key without a value
    // is left out of the text, which lets a case show that it was not read, as opposed to read
    // with its default.
    for (std::size_t i = 0; i < kSettingRows.size(); ++i)
        if (s.ping.values[i]) text += std::string(" ") + kSettingRows[i].key + "=" + std::to_string(*s.ping.values[i]);
    if (s.ping.addressFamily) text += std::string(" family=") + addressFamilyText(*s.ping.addressFamily);
    text += " | dat:" + s.datFile;
    const AlertSettings& a = s.alerts;
    // The four digits are notifications, sound, tray and keepInTray, in that order. With no
    // command the text ends in a blank, so the defaults read "1110" followed by two blanks before
    // the next bar.
    text += " | alerts:" + std::to_string(a.notifications) + std::to_string(a.sound) + std::to_string(a.tray) +
            std::to_string(a.keepInTray) + " " + a.command;
    // A dash means the key gave no value; the history defaults are not filled in at this stage.
    const auto opt = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("-"); };
    text += " | history:" + opt(s.history.retentionDays) + "," + opt(s.history.rawDays) + "," + opt(s.history.maxMegabytes);
    text += " | metrics:" + s.metrics.listen;
    return text;
}

TEST(ProgramSettings, OneReadGivesEverySection) {
    // Two kinds of keys meet here. Ping1 to Ping4 are read in sequence: Ping2=x stops before
    // Ping3, while AddressFamily and [History] are still read. They are also cut to 16 bits, so
    // 70000 becomes 70000 - 65536 = 4464. The other [Ping] keys are checked against a range, and
    // DownAfter=0 gives way to 1.
    const struct {
        const char* name;
        const char* ini;
        const char* read;
    } cases[] = {
        {"nothing: every default", "", "ping: | dat: | alerts:1110  | history:-,-,- | metrics:"},
        {"every section",
         "[Ping]\nPing1=5\nPing2=3\nPing3=250\nPing4=2\nSitesAtOnce=8\nDownAfter=2\nUpAfter=3\nLossWarn=20\n"
         "RttWarn=150\nEchoesPerSecond=500\nAddressFamily=ipv6\n[DatFile]\nDatFile=/srv/sites.dat\n"
         "[Alerts]\nNotifications=0\nSound=0\nTray=0\nKeepInTray=1\nCommand=/usr/local/bin/page\n"
         "[History]\nDays=90\nRawDays=2\nMaxMegabytes=64\n[Metrics]\nListen=127.0.0.1:9184\n",
         "ping: Ping1=5 Ping2=3 Ping3=250 Ping4=2 SitesAtOnce=8 DownAfter=2 UpAfter=3 LossWarn=20 RttWarn=150 "
         "EchoesPerSecond=500 family=IPv6 | dat:/srv/sites.dat | alerts:0001 /usr/local/bin/page | history:90,2,64 "
         "| metrics:127.0.0.1:9184"},
        {"a Ping value that is no number ends that section alone",
         "[Ping]\nPing1=5\nPing2=x\nPing3=100\nAddressFamily=IPv4\n[History]\nDays=9\n",
         "ping: Ping1=5 family=IPv4 | dat: | alerts:1110  | history:9,-,- | metrics:"},
        {"the seed's keys wrap to 16 bits, this program's out of range give way to their defaults",
         "[Ping]\nPing3=70000\nDownAfter=0\nEchoesPerSecond=20001\nAddressFamily=IPv5\n",
         "ping: Ping3=4464 DownAfter=1 EchoesPerSecond=1000 family=Any | dat: | alerts:1110  | history:-,-,- | metrics:"},
        {"names in any case, CR LF, blanks around values",
         "[ping]\r\nping4 = 7 \r\n[DATFILE]\r\ndatfile= /a b.dat \r\n[metrics]\r\nLISTEN=:9100\r\n",
         "ping: Ping4=7 | dat:/a b.dat | alerts:1110  | history:-,-,- | metrics::9100"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(parseProgramSettings(c.ini)), c.read) << c.name;
}

// Each wrong value of this program's keys is one line naming the key, the value, the range
// and what is used instead; a seed key outside the Setup page's range is taken as it is, and
// said to be outside it.
TEST(ProgramSettings, AWrongValueSaysWhatIsUsedInstead) {
    // The two message columns differ in outcome. With a text in wrong, used is the default; with
    // one in outsideSetup, used is the value from the file, as with Ping2=1000. The wording also
    // separates a number out of range from text that is no whole number, such as 1.5.
    // SitesAtOnce=65535 is judged before any cut to 16 bits, so the message shows it in full, and
    // 1024 shows that the upper limit itself is allowed.
    const struct {
        const char* ini;
        const char* key;
        int used;
        const char* wrong;
        const char* outsideSetup;
    } cases[] = {
        {"SitesAtOnce=0", "SitesAtOnce", 64, "[Ping] SitesAtOnce=0 is outside 1 to 1024; 64, the default, is used instead", ""},
        {"SitesAtOnce=-1", "SitesAtOnce", 64, "[Ping] SitesAtOnce=-1 is outside 1 to 1024; 64, the default, is used instead", ""},
        {"SitesAtOnce=65535", "SitesAtOnce", 64,
         "[Ping] SitesAtOnce=65535 is outside 1 to 1024; 64, the default, is used instead", ""},
        {"SitesAtOnce=lots", "SitesAtOnce", 64,
         "[Ping] SitesAtOnce=lots is not a whole number from 1 to 1024; 64, the default, is used instead", ""},
        {"EchoesPerSecond=0", "EchoesPerSecond", 1000,
         "[Ping] EchoesPerSecond=0 is outside 1 to 20000; 1000, the default, is used instead", ""},
        {"EchoesPerSecond=20001", "EchoesPerSecond", 1000,
         "[Ping] EchoesPerSecond=20001 is outside 1 to 20000; 1000, the default, is used instead", ""},
        {"DownAfter=0", "DownAfter", 1, "[Ping] DownAfter=0 is outside 1 to 100; 1, the default, is used instead", ""},
        {"UpAfter=101", "UpAfter", 1, "[Ping] UpAfter=101 is outside 1 to 100; 1, the default, is used instead", ""},
        {"LossWarn=-1", "LossWarn", 10, "[Ping] LossWarn=-1 is outside 0 to 100; 10, the default, is used instead", ""},
        {"RttWarn=1.5", "RttWarn", 0,
         "[Ping] RttWarn=1.5 is not a whole number from 0 to 10000; 0, the default, is used instead", ""},
        {"SitesAtOnce=1024", "SitesAtOnce", 1024, "", ""},
        {"Ping2=1000", "Ping2", 1000, "",
         "[Ping] Ping2=1000 is outside the Setup page's range of Packets Per Site, 1 to 100; it is used as it is"},
        {"Ping4=0", "Ping4", 0, "",
         "[Ping] Ping4=0 is outside the Setup page's range of Inter-Site Delay (sec), 1 to 60; it is used as it is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        const PingPart ping = parseProgramSettings(std::string("[Ping]\n") + c.ini + "\n").ping;
        // Looks up the row of the key. A key in the table must be spelled exactly as in
        // kSettingRows, since a match is the only thing that ends the loop.
        std::size_t row = 0;
        while (std::string(kSettingRows[row].key) != c.key) ++row;
        ASSERT_TRUE(ping.values[row]);
        EXPECT_EQ(*ping.values[row], c.used);
        // Tests the first character: an empty text in the table stands for an empty list, not for
        // a list with one empty line.
        EXPECT_EQ(ping.wrong, *c.wrong ? std::vector<std::string>{c.wrong} : std::vector<std::string>{});
        EXPECT_EQ(ping.outsideSetup, *c.outsideSetup ? std::vector<std::string>{c.outsideSetup} : std::vector<std::string>{});
    }
    // The address family has a field of its own outside the rows, so the table above cannot cover
    // it.
    const PingPart family = parseProgramSettings("[Ping]\nAddressFamily=IPv5\n").ping;
    EXPECT_EQ(family.addressFamily, AddressFamily::Any);
    EXPECT_EQ(family.wrong,
              std::vector<std::string>{"[Ping] AddressFamily=IPv5 is not Any, IPv4 or IPv6; Any, the default, is used instead"});

    // Every section's wrong values in one list, [Ping]'s first; the other keys still count.
    const ProgramSettings all =
        parseProgramSettings("[History]\nDays=a year\nRawDays=3\nMaxMegabytes=1G\n[Ping]\nUpAfter=0\n");
    // [History] stands first in the text and still comes second in the list: the order is that of
    // the sections as the program reads them, not of the file.
    EXPECT_EQ(all.wrong, (std::vector<std::string>{
                             "[Ping] UpAfter=0 is outside 1 to 100; 1, the default, is used instead",
                             "[History] Days=a year is not a whole number; 400, the default, is used instead",
                             "[History] MaxMegabytes=1G is not a whole number; 1024, the default, is used instead"}));
    EXPECT_EQ(all.history.rawDays, 3);
    // Stays unset although the message names 400: that default is filled in by whoever uses the
    // value, as ReadHistorySettings does.
    EXPECT_FALSE(all.history.retentionDays);
}

// [Paths]: each key alone, within its range, else the default with a line that says so.
TEST(ProgramSettings, PathsKeysOutsideTheirRangeGiveWayToTheDefault) {
    // Both ends of each range are allowed: Refresh=720, Share=0 and Share=50 are kept. A refused
    // key does not touch its neighbour, so Refresh=0 falls back to 6 while Share=12 stands. Here
    // the default is already in the field, unlike the history values.
    const struct {
        const char* ini;
        int refresh, share;
        std::vector<std::string> wrong;
    } cases[] = {
        {"", 6, 5, {}},
        {"Refresh=24\nShare=0", 24, 0, {}},
        {"Refresh=720\nShare=50", 720, 50, {}},
        {"Refresh=0\nShare=12", 6, 12,
         {"[Paths] Refresh=0 is outside 1 to 720 hours; 6, the default, is used instead"}},
        {"Refresh=2\nShare=51", 2, 5, {"[Paths] Share=51 is outside 0 to 50 percent; 5, the default, is used instead"}},
        {"Share=five", 6, 5,
         {"[Paths] Share=five is not a whole number from 0 to 50 percent; 5, the default, is used instead"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        const ProgramSettings read = parseProgramSettings(std::string("[Paths]\n") + c.ini + "\n");
        EXPECT_EQ(read.paths.refreshHours, c.refresh);
        EXPECT_EQ(read.paths.sharePercent, c.share);
        EXPECT_EQ(read.wrong, c.wrong);
    }
}

// A file that cannot be read as a whole is not read at all, and says why in one line.
TEST(ProgramSettings, AFileThatCannotBeReadAsAWholeIsNotReadAtAll) {
    test::TempDir dir;
    const std::string path = dir.file("trov.ini");
    // Valid keys stand at the front, so a reader that stopped at the limit and kept the beginning
    // would be caught by its datFile.
    const std::string list = "[DatFile]\nDatFile=/srv/sites.dat\n[Ping]\nSitesAtOnce=8\n";
    const struct {
        const char* name;
        // A std::string with a given length, because a plain C string would end at the NUL and the
        // case would lose what follows it. The size case adds 2 << 20 = 2097152 characters, twice
        // the limit of 1 MiB.
        std::string text;
        std::string error;
    } cases[] = {
        {"too large", list + std::string(2 << 20, ';'), "Cannot read " + path + ": larger than 1 MiB"},
        {"CR-only line ends", "[DatFile]\rDatFile=/srv/sites.dat\r",
         "Cannot read " + path + ": its lines end in CR alone, so it would read as one line"},
        {"a NUL in a key", std::string("[DatFile]\nDat\0File=/srv/sites.dat\n", 32),
         "Cannot read " + path + ": it holds a NUL byte, which no settings file does"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("trov.ini", c.text);
        const SettingsRead read = readProgramSettings(path);
        EXPECT_EQ(read.error, c.error);
        EXPECT_EQ(read.settings.datFile, "");
    }
    // The same list without the padding is read, so it was the size that had it refused.
    dir.write("trov.ini", list);
    EXPECT_EQ(readProgramSettings(path).error, "");
}

TEST(ProgramSettings, AFileThatCannotBeReadGivesTheDefaultsAndSaysWhy) {
    test::TempDir dir;
    // A missing file is the normal state of a first start: exists is false and there is no error
    // to show.
    const SettingsRead missing = readProgramSettings(dir.file("trov.ini"));
    EXPECT_FALSE(missing.exists);
    EXPECT_TRUE(missing.error.empty());

    // A folder in the file's place cannot be read even by root, for whom taking away permissions
    // would change nothing.
    std::filesystem::create_directory(dir.file("trov.ini"));
    const SettingsRead unreadable = readProgramSettings(dir.file("trov.ini"));
    EXPECT_FALSE(unreadable.error.empty());
    EXPECT_EQ(describe(unreadable.settings), describe(ProgramSettings{}));
}

TEST(ProgramSettings, TheStatusPageIsPublicOnlyForPublicEqualsOne) {
    // A missing key, 0 and a word such as yes all leave the page private.
    const struct {
        const char* ini;
        bool publicView;
    } cases[] = {{"", false}, {"[Status]\nPublic=1\n", true}, {"[status]\npublic = 1 \n", true},
                 {"[Status]\nPublic=0\n", false}, {"[Status]\nPublic=yes\n", false}};
    for (const auto& c : cases) EXPECT_EQ(parseProgramSettings(c.ini).status.publicView, c.publicView) << c.ini;
}

}  // namespace
}  // namespace quorlan

namespace quorlan {
namespace {

TEST(ProgramSettings, BucketsAreARisingListOfMillisecondsOrTheDefaultsWithAWord) {
    // Each entry must be a finite number above 0 and greater than the one before, so "1, 1" fails
    // as "2, 1" does. Blanks around an entry are allowed; a unit or an empty entry is not. One bad
    // entry drops the whole list: "1,,2" gives no buckets rather than 1 and 2.
    const struct {
        const char* text;
        std::vector<double> buckets;
        bool error;
    } cases[] = {
        {"", {}, false},
        {"0.5, 1,2 ,  750", {0.5, 1, 2, 750}, false},
        {"5", {5}, false},
        {"1, 1", {}, true},
        {"2, 1", {}, true},
        {"0, 1", {}, true},
        {"1,,2", {}, true},
        {"1 ms, 2", {}, true},
        {"-1", {}, true},
        {"1, inf", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ProgramSettings s = parseProgramSettings(std::string("[Metrics]\nBuckets=") + c.text + "\n");
        EXPECT_EQ(s.metrics.bucketsMs, c.buckets);
        // An empty list is the result both for no text and for a refused one; only bucketsError
        // tells them apart.
        EXPECT_EQ(!s.metrics.bucketsError.empty(), c.error) << s.metrics.bucketsError;
    }
}

}  // namespace
}  // namespace quorlan
