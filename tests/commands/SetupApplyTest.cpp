/*
 * Checks how edits on the setup page become the settings in use. A page change has an effect only
 * after a value change: it then either refuses all the texts with one message, or stops the cycle,
 * takes the values into the state, the timers and trov.ini, and resumes. The fixture shares these
 * between its members, so a test can follow the effects of one apply. ReadSettings goes the other
 * way, from the file to the state and the page.
 */
#include "commands/SetupApply.h"

#include <gtest/gtest.h>

#include "settings/Settings.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using test::FakeSetupControls;
using test::FakeWindowShell;

class SetupApplyTest : public ::testing::Test {
protected:
    // loop is declared before timers, which are built from it. The intervals match the default
    // delays, 3 s and 1000 ms, so a refused change can be seen to leave them alone.
    SetupApplyTest() : timers(loop) {
        state.programFolder = dir.folder();
        setup.setPositions(positionsOf(state.settings));
        timers.siteTimer->setInterval(3000);
        timers.packetTimer->setInterval(1000);
    }

    // The two callbacks only note their names in calls, so a test can check that stop came before
    // resume, or that neither ran.
    SetupApply makeApply() {
        return SetupApply({state, setup, timers, window, [this] { calls.push_back("stop"); },
                           [this] { calls.push_back("resume"); }, jobs});
    }

    bool settingsFileExists() const { return dir.names().count("trov.ini") != 0; }

    test::TempDir dir;
    test::SimEventLoop loop;
    ProgramState state;
    WindowTimers timers;
    FakeSetupControls setup;
    FakeWindowShell window;
    InlineBlockingJobs jobs{loop};
    std::vector<std::string> calls;
};

TEST_F(SetupApplyTest, APageChangeWithoutAnArrowClickAppliesNothingEvenAfterTyping) {
    auto apply = makeApply();
    // The texts are, in order: time out, packets per site, inter-packet delay, inter-site delay,
    // sites at once, down after, up after, loss warning, RTT warning, echoes per second. All ten
    // are valid, so only the missing valueChanged() holds them back.
    setup.texts = {"45", "7", "500", "9", "5", "1", "1", "10", "0", "1000"};
    apply.pageChanged();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(state.settings.pingTimeout, 2);
    EXPECT_FALSE(settingsFileExists());
}

TEST_F(SetupApplyTest, AClickThenAPageChangeAppliesAndWritesAllFourThenASecondChangeDoesNothing) {
    auto apply = makeApply();
    state.currentRow = 5;
    setup.texts = {"45", "2", "$64", "9", "300", "1", "1", "10", "0", "10000"};  // the platform's hexadecimal form is taken too
    apply.valueChanged();
    apply.pageChanged();

    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "resume"}));
    EXPECT_FALSE(state.settingsTouched);
    EXPECT_EQ(state.settings.pingTimeout, 45);
    EXPECT_EQ(state.settings.packetsPerSite, 2);
    EXPECT_EQ(state.settings.interPacketDelay, 100);
    EXPECT_EQ(state.settings.interSiteDelay, 9);
    EXPECT_EQ(state.settings.sitesAtOnce, 300);
    EXPECT_EQ(state.settings.echoesPerSecond, 10000);
    EXPECT_EQ(state.currentRow, 4);
    // The packet delay is in milliseconds already, $64 being 100; the site delay is in seconds, so
    // 9 becomes 9000.
    EXPECT_EQ(timers.packetTimer->interval(), 100u);
    EXPECT_EQ(timers.siteTimer->interval(), 9000u);
    EXPECT_EQ(dir.read("trov.ini"),
              "[Ping]\nPing1=45\nPing2=2\nPing3=100\nPing4=9\nSitesAtOnce=300\nDownAfter=1\nUpAfter=1\nLossWarn=10\n"
              "RttWarn=0\nEchoesPerSecond=10000\n");
    EXPECT_TRUE(window.messages.empty());

    // Valid again, but the first apply cleared the touched mark: calls stays at two and the time
    // out at 45.
    setup.texts = {"1", "1", "0", "1", "1", "1", "1", "10", "0", "1000"};
    apply.pageChanged();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(state.settings.pingTimeout, 45);
}

// The family's choice is applied with the rows; the file gets its key only when the
// choice changed, so a file that never named one keeps naming none.
TEST_F(SetupApplyTest, TheAddressFamilyIsAppliedAndWrittenOnlyWhenChanged) {
    auto apply = makeApply();
    const std::string rows = "[Ping]\nPing1=2\nPing2=2\nPing3=1000\nPing4=3\nSitesAtOnce=64\nDownAfter=1\nUpAfter=1\n"
                             "LossWarn=10\nRttWarn=0\nEchoesPerSecond=1000\n";
    // The steps build on each other, as each starts from the file and family the one before left.
    // The key appears with the change to IPv6 and then stays: going back to Any rewrites its value
    // and does not drop it.
    const struct {
        const char* choice;
        AddressFamily family;
        std::string file;
    } steps[] = {
        {"Any", AddressFamily::Any, rows},  // as before: not written
        {"IPv6", AddressFamily::IPv6, rows + "AddressFamily=IPv6\n"},
        {"IPv6", AddressFamily::IPv6, rows + "AddressFamily=IPv6\n"},
        {"Any", AddressFamily::Any, rows + "AddressFamily=Any\n"},
        {"", AddressFamily::Any, rows + "AddressFamily=Any\n"},  // a page without the choice
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.choice);
        setup.family = step.choice;
        apply.valueChanged();
        apply.pageChanged();
        EXPECT_EQ(state.settings.addressFamily, step.family);
        EXPECT_EQ(dir.read("trov.ini"), step.file);
    }
    // Read back as the page shows it.
    state.settings.addressFamily = AddressFamily::Any;
    EXPECT_EQ(ReadSettings(state, setup), "");
    EXPECT_EQ(state.settings.addressFamily, AddressFamily::Any);
    // Lower case is taken, and the page then shows the family in its own spelling.
    dir.write("trov.ini", rows + "AddressFamily=ipv4\n");
    ReadSettings(state, setup);
    EXPECT_EQ(state.settings.addressFamily, AddressFamily::IPv4);
    EXPECT_EQ(setup.family, "IPv4");
    dir.write("trov.ini", rows + "AddressFamily=v6\n");
    state.settings.addressFamily = AddressFamily::Any;
    ReadSettings(state, setup);
    EXPECT_EQ(state.settings.addressFamily, AddressFamily::Any) << "an unknown value keeps the default";
}

TEST_F(SetupApplyTest, CurrentRowStepsBackOneWithAFloorOfOne) {
    // The new row is the larger of one and the row less one: 5 gives 4, and 0 is lifted to 1.
    // valueChanged() is called in each round because an apply clears the touched mark.
    for (auto [before, after] : {std::pair{5, 4}, {2, 1}, {1, 1}, {0, 1}}) {
        auto apply = makeApply();
        state.currentRow = before;
        apply.valueChanged();
        apply.pageChanged();
        EXPECT_EQ(state.currentRow, after) << "from " << before;
    }
}

struct BadTexts {
    const char* name;
    SetupTexts texts;
    std::string message;
};

class SetupApplyRefuses : public SetupApplyTest, public ::testing::WithParamInterface<BadTexts> {};

TEST_P(SetupApplyRefuses, ABadTextChangesNothingAndTheMonitorGoesOn) {
    auto apply = makeApply();
    state.currentRow = 3;
    setup.texts = GetParam().texts;
    apply.valueChanged();
    apply.pageChanged();

    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].first, GetParam().message);
    EXPECT_TRUE(calls.empty()) << "the cycle is neither stopped nor restarted";
    // The mark is cleared on a refusal too, so changing page again does not repeat the message.
    EXPECT_FALSE(state.settingsTouched);
    // These are the defaults: good texts beside a bad one are not taken either. With 5 as the time
    // out and abc as the site delay, the time out stays 2.
    EXPECT_EQ(state.settings.pingTimeout, 2);
    EXPECT_EQ(state.settings.packetsPerSite, 2);
    EXPECT_EQ(state.settings.interPacketDelay, 1000);
    EXPECT_EQ(state.settings.interSiteDelay, 3);
    EXPECT_EQ(state.settings.sitesAtOnce, 64);
    EXPECT_EQ(state.currentRow, 3);
    EXPECT_EQ(setup.positions, positionsOf(MonitorSettings{})) << "the boxes show the values in effect again";
    EXPECT_EQ(timers.siteTimer->interval(), 3000u);
    EXPECT_FALSE(settingsFileExists());
}

// Most rows have one bad text, often just past a limit, such as 101 or 1025. 70000 cut to 16 bits
// would be 4464, which is in range, so it must be checked at its full size. The last row has two
// bad texts, 99 and xyz: the message names the first, so its range is checked before the second is
// read as a number.
INSTANTIATE_TEST_SUITE_P(
    Texts, SetupApplyRefuses,
    ::testing::Values(
        BadTexts{"LettersInTheLastEdit", {"5", "2", "100", "abc", "1", "1", "1", "10", "0", "1000"}, "'abc' is not a valid integer value"},
        BadTexts{"EmptyEdit", {"5", "", "100", "3", "1", "1", "1", "10", "0", "1000"}, "'' is not a valid integer value"},
        BadTexts{"TimeoutZero", {"0", "2", "100", "3", "1", "1", "1", "10", "0", "1000"}, "Ping Time Out (sec) must be between 1 and 60."},
        BadTexts{"NegativeTimeout", {"-5", "2", "100", "3", "1", "1", "1", "10", "0", "1000"}, "Ping Time Out (sec) must be between 1 and 60."},
        BadTexts{"TooManyPackets", {"5", "101", "100", "3", "1", "1", "1", "10", "0", "1000"}, "Packets Per Site must be between 1 and 100."},
        BadTexts{"DelayBeyond16Bits", {"5", "2", "70000", "3", "1", "1", "1", "10", "0", "1000"},
                 "Inter-Packet Delay (msec) must be between 0 and 10000."},
        BadTexts{"SiteDelayTooLong", {"5", "2", "100", "61", "1", "1", "1", "10", "0", "1000"}, "Inter-Site Delay (sec) must be between 1 and 60."},
        BadTexts{"NoSitesAtOnce", {"5", "2", "100", "3", "0", "1", "1", "10", "0", "1000"}, "Sites at Once must be between 1 and 1024."},
        BadTexts{"TooManySitesAtOnce", {"5", "2", "100", "3", "1025", "1", "1", "10", "0", "1000"},
                 "Sites at Once must be between 1 and 1024."},
        BadTexts{"DownAfterZero", {"5", "2", "100", "3", "1", "0", "1", "10", "0", "1000"},
                 "Down After (visits) must be between 1 and 100."},
        BadTexts{"UpAfterTooMany", {"5", "2", "100", "3", "1", "1", "101", "10", "0", "1000"},
                 "Up After (visits) must be between 1 and 100."},
        BadTexts{"LossWarnOver100", {"5", "2", "100", "3", "1", "1", "1", "101", "0", "1000"},
                 "Loss Warning (%) must be between 0 and 100."},
        BadTexts{"RttWarnNegative", {"5", "2", "100", "3", "1", "1", "1", "10", "-1", "1000"},
                 "RTT Warning (msec) must be between 0 and 10000."},
        BadTexts{"NoEchoesPerSecond", {"5", "2", "100", "3", "1", "1", "1", "10", "0", "0"},
                 "Echoes Per Second must be between 1 and 20000."},
        BadTexts{"TooManyEchoesPerSecond", {"5", "2", "100", "3", "1", "1", "1", "10", "0", "20001"},
                 "Echoes Per Second must be between 1 and 20000."},
        BadTexts{"FirstBadTextIsTheOneNamed", {"99", "xyz", "100", "3", "1", "1", "1", "10", "0", "1000"},
                 "Ping Time Out (sec) must be between 1 and 60."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupApplyTest, AFailedWriteKeepsTheNewValuesInUseAndSaysSo) {
    // This folder is not created, so the write has nowhere to go and fails.
    state.programFolder = dir.folder() + "missing/";
    auto apply = makeApply();
    setup.texts = {"7", "3", "200", "4", "1", "1", "1", "10", "0", "1000"};
    apply.valueChanged();
    apply.pageChanged();
    loop.runReady();

    // A failed write does not leave the cycle stopped: resume still follows stop.
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "resume"}));
    EXPECT_EQ(state.settings.pingTimeout, 7);
    EXPECT_EQ(timers.siteTimer->interval(), 4000u);
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_NE(window.messages[0].first.find("could not be saved to " + dir.folder() + "missing/trov.ini"),
              std::string::npos)
        << window.messages[0].first;
}

}  // namespace
}  // namespace quorlan
