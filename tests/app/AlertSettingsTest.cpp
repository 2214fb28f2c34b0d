/*
 * Checks how ReadAlertSettings turns the trov.ini of the program folder into switches and a
 * command, with a new temporary folder for each case.
 */
#include "app/AlertSettings.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

TEST(AlertSettings, SwitchesReadAsNumbersAndKeepTheirDefaultsOtherwise) {
    // Section names match in any case. An empty or non-numeric value keeps the default; $0 is
    // hexadecimal zero and switches off, and -1 switches on because it is not zero. The command
    // loses its outer blanks but keeps the inner one.
    const struct {
        const char* name;
        const char* text;
        AlertSettings want;
    } cases[] = {
        {"no file", nullptr, {true, true, true, false, ""}},
        {"no section", "[Ping]\nPing1=2\n", {true, true, true, false, ""}},
        {"all set", "[alerts]\nNotifications=0\nSound=0\nTray=0\nKeepInTray=1\nCommand= /opt/my alert/run \n",
         {false, false, false, true, "/opt/my alert/run"}},
        {"not numbers", "[Alerts]\nTray=off\nKeepInTray=yes\nSound=\n", {true, true, true, false, ""}},
        {"hexadecimal and negative", "[Alerts]\nTray=$0\nKeepInTray=-1\n", {true, true, false, true, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // Null writes no file at all, which differs from a file without the section.
        if (c.text) dir.write("trov.ini", c.text);
        ProgramState state;
        state.programFolder = dir.folder();
        const AlertSettings got = ReadAlertSettings(state);
        EXPECT_EQ(got.notifications, c.want.notifications);
        EXPECT_EQ(got.sound, c.want.sound);
        EXPECT_EQ(got.tray, c.want.tray);
        EXPECT_EQ(got.keepInTray, c.want.keepInTray);
        EXPECT_EQ(got.command, c.want.command);
    }
}

}  // namespace
}  // namespace quorlan
