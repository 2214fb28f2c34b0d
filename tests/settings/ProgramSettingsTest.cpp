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
    for (std::size_t i = 0; i < kSettingRows.size(); ++i)
        if (s.ping.values[i]) text += std::string(" ") + kSettingRows[i].key + "=" + std::to_string(*s.ping.values[i]);
    if (s.ping.addressFamily) text += std::string(" family=") + addressFamilyText(*s.ping.addressFamily);
    text += " | dat:" + s.datFile;
    const AlertSettings& a = s.alerts;
    text += " | alerts:" + std::to_string(a.notifications) + std::to_string(a.sound) + std::to_string(a.tray) +
            std::to_string(a.keepInTray) + " " + a.command;
    const auto opt = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("-"); };
    text += " | history:" + opt(s.history.retentionDays) + "," + opt(s.history.rawDays) + "," + opt(s.history.maxMegabytes);
    text += " | metrics:" + s.metrics.listen;
    return text;
}

TEST(ProgramSettings, OneReadGivesEverySection) {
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
        {"the first keys wrap to 16 bits, the later ones out of range are skipped",
         "[Ping]\nPing3=70000\nDownAfter=0\nEchoesPerSecond=20001\nAddressFamily=IPv5\n",
         "ping: Ping3=4464 | dat: | alerts:1110  | history:-,-,- | metrics:"},
        {"names in any case, CR LF, blanks around values",
         "[ping]\r\nping4 = 7 \r\n[DATFILE]\r\ndatfile= /a b.dat \r\n[metrics]\r\nLISTEN=:9100\r\n",
         "ping: Ping4=7 | dat:/a b.dat | alerts:1110  | history:-,-,- | metrics::9100"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(parseProgramSettings(c.ini)), c.read) << c.name;
}

TEST(ProgramSettings, AFileThatCannotBeReadGivesTheDefaultsAndSaysWhy) {
    test::TempDir dir;
    const SettingsRead missing = readProgramSettings(dir.file("trov.ini"));
    EXPECT_FALSE(missing.exists);
    EXPECT_TRUE(missing.error.empty());

    std::filesystem::create_directory(dir.file("trov.ini"));
    const SettingsRead unreadable = readProgramSettings(dir.file("trov.ini"));
    EXPECT_FALSE(unreadable.error.empty());
    EXPECT_EQ(describe(unreadable.settings), describe(ProgramSettings{}));
}

TEST(ProgramSettings, TheStatusPageIsPublicOnlyForPublicEqualsOne) {
    const struct {
        const char* ini;
        bool publicView;
    } cases[] = {{"", false}, {"[Status]\nPublic=1\n", true}, {"[status]\npublic = 1 \n", true},
                 {"[Status]\nPublic=0\n", false}, {"[Status]\nPublic=yes\n", false}};
    for (const auto& c : cases) EXPECT_EQ(parseProgramSettings(c.ini).status.publicView, c.publicView) << c.ini;
}

}  // namespace
}  // namespace quorlan
