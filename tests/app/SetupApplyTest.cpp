/*
 * Drives SetupApply through its two entry points with fake edit boxes, a fake window and simulated
 * timers. valueChanged arms the next pageChanged, which reads the nine texts, and either applies
 * them all between a stop and a resume of the monitor or refuses them all with one message. The
 * fixture logs stop and resume in one list, so both their order and their absence can be checked.
 * An applied change also reaches the timers, the current row and trov.ini in the program folder.
 */
#include "app/SetupApply.h"

#include <gtest/gtest.h>

#include "app/Settings.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using test::FakeSetupControls;
using test::FakeWindowShell;

// Starts from the default settings, with the boxes and both timer intervals agreeing with them, so
// a refused change can be recognised by everything still being at these values. Member order
// matters: loop is declared before timers and jobs, which are built on it.
class SetupApplyTest : public ::testing::Test {
protected:
    SetupApplyTest() : timers(loop) {
        state.programFolder = dir.folder();
        setup.setPositions(positionsOf(state.settings));
        timers.siteTimer->setInterval(3000);
        timers.packetTimer->setInterval(1000);
    }

    // The callbacks capture this fixture, so the returned object must not outlive the test. They
    // only log their names, in the order they are called.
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
    // All nine are within range, so it is the missing valueChanged, not a refusal, that keeps them
    // from being applied.
    setup.texts = {"45", "7", "500", "9", "5", "1", "1", "10", "0"};
    apply.pageChanged();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(state.settings.pingTimeout, 2);
    EXPECT_FALSE(settingsFileExists());
}

TEST_F(SetupApplyTest, AClickThenAPageChangeAppliesAndWritesAllFourThenASecondChangeDoesNothing) {
    auto apply = makeApply();
    state.currentRow = 5;
    setup.texts = {"45", "2", "$64", "9", "300", "1", "1", "10", "0"};  // the platform's hexadecimal form is taken too
    apply.valueChanged();
    apply.pageChanged();

    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "resume"}));
    EXPECT_FALSE(state.settingsTouched);
    EXPECT_EQ(state.settings.pingTimeout, 45);
    EXPECT_EQ(state.settings.packetsPerSite, 2);
    // $64 is 6 * 16 + 4 = 100; the file below gets it in decimal.
    EXPECT_EQ(state.settings.interPacketDelay, 100);
    EXPECT_EQ(state.settings.interSiteDelay, 9);
    EXPECT_EQ(state.settings.sitesAtOnce, 300);
    EXPECT_EQ(state.currentRow, 4);
    // The packet delay is in milliseconds and goes to its timer as it is; the site delay is in
    // seconds, so 9 becomes 9000.
    EXPECT_EQ(timers.packetTimer->interval(), 100u);
    EXPECT_EQ(timers.siteTimer->interval(), 9000u);
    // The loop has not been run here, so the file must be written by the time pageChanged returns.
    EXPECT_EQ(dir.read("trov.ini"),
              "[Ping]\nPing1=45\nPing2=2\nPing3=100\nPing4=9\nSitesAtOnce=300\nDownAfter=1\nUpAfter=1\nLossWarn=10\n"
              "RttWarn=0\n");
    EXPECT_TRUE(window.messages.empty());

    // Valid texts again, but applying has used up the click: no second stop and resume, and the
    // timeout stays 45.
    setup.texts = {"1", "1", "0", "1", "1", "1", "1", "10", "0"};
    apply.pageChanged();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(state.settings.pingTimeout, 45);
}

TEST_F(SetupApplyTest, CurrentRowStepsBackOneWithAFloorOfOne) {
    // The result is the row less one, but at least 1: 5 gives 4, 1 stays, and 0 is lifted to 1.
    // Each pass needs its own valueChanged, as applying clears the mark.
    for (auto [before, after] : {std::pair{5, 4}, {2, 1}, {1, 1}, {0, 1}}) {
        auto apply = makeApply();
        state.currentRow = before;
        apply.valueChanged();
        apply.pageChanged();
        EXPECT_EQ(state.currentRow, after) << "from " << before;
    }
}

// One refused set of texts and the exact message it must give. The texts are in box order:
// timeout, packets, packet delay, site delay, sites at once, down after, up after, loss warning,
// RTT warning. The name becomes part of the test's name, so it must be unique and made of letters
// and digits.
struct BadTexts {
    const char* name;
    SetupTexts texts;
    std::string message;
};

class SetupApplyRefuses : public SetupApplyTest, public ::testing::WithParamInterface<BadTexts> {};

TEST_P(SetupApplyRefuses, ABadTextChangesNothingAndTheMonitorGoesOn) {
    auto apply = makeApply();
    // Applying would step this back to 2, so a row still at 3 shows that nothing was applied.
    state.currentRow = 3;
    setup.texts = GetParam().texts;
    apply.valueChanged();
    apply.pageChanged();

    // An ASSERT, because the next line indexes the first message.
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].first, GetParam().message);
    EXPECT_TRUE(calls.empty()) << "the cycle is neither stopped nor restarted";
    // A refusal uses up the click too, so the mark is not left set for the next page change.
    EXPECT_FALSE(state.settingsTouched);
    // These are the defaults. With "5", "2", "100", "abc" the first three texts are good, so
    // applying them one by one would leave a timeout of 5 here; all texts must pass before any
    // setting changes.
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

// Each row spoils one text and keeps the others in range, several just past a limit (101, 61,
// 1025). The last row spoils two: 99 is out of range and xyz is no number, and the message must
// name the earlier box, whatever the kind of error.
INSTANTIATE_TEST_SUITE_P(
    Texts, SetupApplyRefuses,
    ::testing::Values(
        BadTexts{"LettersInTheLastEdit", {"5", "2", "100", "abc", "1", "1", "1", "10", "0"}, "'abc' is not a valid integer value"},
        BadTexts{"EmptyEdit", {"5", "", "100", "3", "1", "1", "1", "10", "0"}, "'' is not a valid integer value"},
        BadTexts{"TimeoutZero", {"0", "2", "100", "3", "1", "1", "1", "10", "0"}, "Ping Time Out (sec) must be between 1 and 60."},
        BadTexts{"NegativeTimeout", {"-5", "2", "100", "3", "1", "1", "1", "10", "0"}, "Ping Time Out (sec) must be between 1 and 60."},
        BadTexts{"TooManyPackets", {"5", "101", "100", "3", "1", "1", "1", "10", "0"}, "Packets Per Site must be between 1 and 100."},
        BadTexts{"DelayBeyond16Bits", {"5", "2", "70000", "3", "1", "1", "1", "10", "0"},
                 "Inter-Packet Delay (msec) must be between 0 and 10000."},
        BadTexts{"SiteDelayTooLong", {"5", "2", "100", "61", "1", "1", "1", "10", "0"}, "Inter-Site Delay (sec) must be between 1 and 60."},
        BadTexts{"NoSitesAtOnce", {"5", "2", "100", "3", "0", "1", "1", "10", "0"}, "Sites at Once must be between 1 and 1024."},
        BadTexts{"TooManySitesAtOnce", {"5", "2", "100", "3", "1025", "1", "1", "10", "0"},
                 "Sites at Once must be between 1 and 1024."},
        BadTexts{"DownAfterZero", {"5", "2", "100", "3", "1", "0", "1", "10", "0"},
                 "Down After (visits) must be between 1 and 100."},
        BadTexts{"UpAfterTooMany", {"5", "2", "100", "3", "1", "1", "101", "10", "0"},
                 "Up After (visits) must be between 1 and 100."},
        BadTexts{"LossWarnOver100", {"5", "2", "100", "3", "1", "1", "1", "101", "0"},
                 "Loss Warning (%) must be between 0 and 100."},
        BadTexts{"RttWarnNegative", {"5", "2", "100", "3", "1", "1", "1", "10", "-1"},
                 "RTT Warning (msec) must be between 0 and 10000."},
        BadTexts{"FirstBadTextIsTheOneNamed", {"99", "xyz", "100", "3", "1", "1", "1", "10", "0"},
                 "Ping Time Out (sec) must be between 1 and 60."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupApplyTest, AFailedWriteKeepsTheNewValuesInUseAndSaysSo) {
    // This folder is not there, so the settings file cannot be created in it.
    state.programFolder = dir.folder() + "missing/";
    auto apply = makeApply();
    setup.texts = {"7", "3", "200", "4", "1", "1", "1", "10", "0"};
    apply.valueChanged();
    apply.pageChanged();
    // The message about the failed write is looked for only after the loop has run what is ready
    // on it.
    loop.runReady();

    // The monitor is resumed although the write failed; otherwise a full disk or a missing folder
    // would leave it stopped.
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
