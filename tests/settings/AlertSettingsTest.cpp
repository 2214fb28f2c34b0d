/*
 * Checks how the text of the [Alerts] section becomes settings, and how a change made while the
 * program runs is applied and saved. The parsing tests are tables of literal text handed straight
 * to the parse functions, with no file involved. The apply tests go through ApplyRun, which joins
 * a temporary folder, a simulated event loop, a fake window and a list of the settings passed to
 * the effect callback. There the callback is expected as soon as change() returns, while the file
 * and the window's messages are looked at only after loop.runReady().
 */
#include "settings/AlertSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/FakeWindow.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

// The four switches go in by position and share one type, so reordering them in AlertSettings
// would still compile and mix them up here.
AlertSettings settings(bool notifications, bool sound, bool tray, bool keepInTray, std::string command) {
    return {notifications, sound, tray, keepInTray, std::move(command)};
}

TEST(AlertSettings, TheAlertsSectionWithItsDefaults) {
    // Numbers follow the profile syntax: $10 is hexadecimal 16 and -1 is not 0, so both switch on.
    // Words are not interpreted: "off" leaves Notifications on and "yes" leaves KeepInTray off,
    // each at its default.
    const struct {
        const char* name;
        const char* ini;
        AlertSettings read;
    } cases[] = {
        {"nothing: all on but keeping in the tray", "", settings(true, true, true, false, "")},
        {"every key", "[Alerts]\nNotifications=0\nSound=0\nTray=0\nKeepInTray=1\nCommand=/usr/local/bin/page me\n",
         settings(false, false, false, true, "/usr/local/bin/page me")},
        {"any number but 0 is on", "[Alerts]\nKeepInTray=$10\nSound=-1\n", settings(true, true, true, true, "")},
        {"a value that is no number keeps the default", "[Alerts]\nNotifications=off\nKeepInTray=yes\n",
         settings(true, true, true, false, "")},
        {"names in any case, other sections alone", "[Ping]\nSound=0\n[alerts]\nsound=0\nCOMMAND=/bin/x\n",
         settings(true, false, true, false, "/bin/x")},
    };
    for (const auto& c : cases) EXPECT_EQ(parseAlertSettings(c.ini), c.read) << c.name;
}

// Degraded links are told by the window and run the command unless switched off.
TEST(AlertSettings, DegradedLinksAreToldUnlessSwitchedOff) {
    // The last case joins two rules: 2 counts as on because it is not 0, and x is no number, so
    // the default, also on, stays.
    const struct {
        const char* ini;
        bool notifications, command;
    } cases[] = {
        {"", true, true},
        {"[Alerts]\nDegradedNotifications=0\n", false, true},
        {"[Alerts]\nDegradedCommand=0\n", true, false},
        {"[Alerts]\ndegradedcommand=2\nDegradedNotifications=x\n", true, true},
    };
    for (const auto& c : cases) {
        const AlertSettings read = parseAlertSettings(c.ini);
        EXPECT_EQ(read.degradedNotifications, c.notifications) << c.ini;
        EXPECT_EQ(read.degradedCommand, c.command) << c.ini;
    }
}

// A wrong value keeps the default and says so, one line each; the keys around it still count.
TEST(AlertSettings, AWrongValueKeepsTheDefaultAndSaysSo) {
    // Each message quotes the value as written and the default as a number, which is 0 for
    // KeepInTray and 1 for the other switches. AckEnds is stricter than a switch: 0 is a valid
    // "off" there but no valid number of seconds, and "10m" is refused as a whole rather than read
    // as 10.
    const struct {
        const char* ini;
        std::vector<std::string> wrong;
    } cases[] = {
        {"Notifications=0\nKeepInTray=1\nAckEnds=30\nDegradedCommand=0\n", {}},
        {"Notifications=off\nKeepInTray=yes\n",
         {"[Alerts] Notifications=off is not a number (0 for off, 1 for on); 1, the default, is used instead",
          "[Alerts] KeepInTray=yes is not a number (0 for off, 1 for on); 0, the default, is used instead"}},
        {"DegradedNotifications=x\nDegradedCommand=no\n",
         {"[Alerts] DegradedNotifications=x is not a number (0 for off, 1 for on); 1, the default, is used instead",
          "[Alerts] DegradedCommand=no is not a number (0 for off, 1 for on); 1, the default, is used instead"}},
        {"AckEnds=0", {"[Alerts] AckEnds=0 is not a whole number of seconds above 0; 600, the default, is used instead"}},
        {"AckEnds=10m", {"[Alerts] AckEnds=10m is not a whole number of seconds above 0; 600, the default, is used instead"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        // The list is optional. Parsing with and without it must give equal settings, so that
        // asking for messages never changes what is read.
        std::vector<std::string> wrong;
        const AlertSettings read = parseAlertSettings(std::string("[Alerts]\n") + c.ini, &wrong);
        EXPECT_EQ(wrong, c.wrong);
        EXPECT_EQ(read, parseAlertSettings(std::string("[Alerts]\n") + c.ini)) << "the same values, said or not";
    }
    // Wrong and right values mixed: Sound=yes keeps on, Tray=0 after it is still taken, and
    // AckEnds=0 gives 600.
    std::vector<std::string> wrong;
    const AlertSettings kept = parseAlertSettings("[Alerts]\nSound=yes\nTray=0\nAckEnds=0\n", &wrong);
    EXPECT_TRUE(kept.sound);
    EXPECT_FALSE(kept.tray);
    EXPECT_EQ(kept.ackEnds, 600);
}

// An Alertmanager address that is no http:// or https:// one is left out, and said.
TEST(AlertSettings, AlertmanagerKeepsOnlyHttpAddresses) {
    std::vector<std::string> wrong;
    // The value is split at commas and each address judged alone. The first loses its trailing
    // slash, am2:9093 has no scheme and drops out, and the rest are joined again with a comma and
    // a blank. The message still quotes the whole value as it was written.
    const AlertmanagerSettings s = parseAlertmanagerSettings(
        "[Alerts]\nAlertmanager=http://am:9093/, am2:9093, https://am3\n", "here", &wrong);
    EXPECT_EQ(s.urls, "http://am:9093, https://am3");
    EXPECT_EQ(wrong, std::vector<std::string>{"[Alerts] Alertmanager=http://am:9093/, am2:9093, https://am3 holds "
                                              "am2:9093, which is no http:// or https:// address; it is left out"});
}

// The callback captures this, so an ApplyRun must stay where it was built. apply is declared last
// and is therefore destroyed first, while the state, window, jobs and loop it was given still
// exist.
struct ApplyRun {
    test::TempDir dir;
    test::SimEventLoop loop;
    InlineBlockingJobs jobs{loop};
    test::FakeWindowShell window;
    ProgramState state;
    std::vector<AlertSettings> effects;
    std::unique_ptr<AlertSettingsApply> apply;

    // A folder passed in must end in a slash, as the file name is put right behind it. Without one
    // the temporary folder is used.
    explicit ApplyRun(std::string folder = {}) {
        state.programFolder = folder.empty() ? dir.folder() : folder;
        apply = std::make_unique<AlertSettingsApply>(
            AlertSettingsApplyDeps{state, window, jobs, [this](const AlertSettings& s) { effects.push_back(s); }},
            ReadAlertSettings(state));
    }
};

// A Vantage that is missing or empty gives way to the host name passed in. Blanks around a value
// and the CR of a CR LF line end do not become part of it.
TEST(AlertSettings, AlertmanagerUrlsAndTheVantageWhichIsTheHostWhenMissing) {
    const struct {
        const char* text;
        AlertmanagerSettings expected;
    } cases[] = {
        {"", {"", "host1"}},
        {"[Alerts]\r\nAlertmanager=http://am:9093, http://am2:9093\r\n", {"http://am:9093, http://am2:9093", "host1"}},
        {"[alerts]\nvantage= berlin \nALERTMANAGER=http://am:9093\n", {"http://am:9093", "berlin"}},
        {"[Alerts]\nVantage=\n", {"", "host1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseAlertmanagerSettings(c.text, "host1"), c.expected) << c.text;
}

TEST(AlertSettingsApply, AChangeTakesEffectAtOnceAndIsWrittenBesideTheOtherSettings) {
    ApplyRun run;
    // Written after the fixture has read its settings, so apply starts from the defaults and not
    // from this file.
    run.dir.write("trov.ini", "[Ping]\r\nPing1=4\r\n");
    const AlertSettings next = settings(false, true, true, true, "/opt/alert");
    run.apply->change(next);
    // Checked before the loop runs: the effect does not wait for the write.
    ASSERT_EQ(run.effects.size(), 1u);
    EXPECT_EQ(run.effects[0], next);
    run.loop.runReady();
    // The new section follows a blank line and takes over the CR LF line ends of the file, and
    // [Ping] stays byte for byte.
    EXPECT_EQ(run.dir.read("trov.ini"),
              "[Ping]\r\nPing1=4\r\n\r\n[Alerts]\r\nNotifications=0\r\nSound=1\r\nTray=1\r\nKeepInTray=1\r\n"
              "DegradedNotifications=1\r\nCommand=/opt/alert\r\n");
    EXPECT_EQ(ReadAlertSettings(run.state), next);

    // The same again changes and writes nothing.
    std::filesystem::remove(run.dir.file("trov.ini"));
    // With the file removed first, a needless write would show by creating it again.
    run.apply->change(next);
    run.loop.runReady();
    EXPECT_EQ(run.effects.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(run.dir.file("trov.ini")));
    EXPECT_TRUE(run.window.messages.empty());
}

TEST(AlertSettingsApply, AWriteThatFailsSaysWhereAndKeepsTheNewSettingsInUse) {
    test::TempDir dir;
    // The folder is never created, so the file cannot be written in it.
    ApplyRun run(dir.file("missing folder") + "/");
    run.apply->change(settings(true, false, true, false, ""));
    run.loop.runReady();
    EXPECT_EQ(run.effects.size(), 1u);
    // The failed write does not roll the change back.
    EXPECT_FALSE(run.apply->current().sound);
    ASSERT_EQ(run.window.messages.size(), 1u);
    const std::string& text = run.window.messages[0].first;
    // rfind with position 0 tests for a prefix; the system's reason after the colon is left open.
    EXPECT_EQ(text.rfind("The alert settings could not be saved to " + dir.file("missing folder") + "/trov.ini: ", 0),
              0u)
        << text;
    EXPECT_NE(text.find("They are in use until Quorlan is closed."), std::string::npos) << text;
}

}  // namespace
}  // namespace quorlan
