/*
 * Tests which sound events an alert asks for and what is reported when they cannot be played. A
 * scripted device stands in for the sound system, and a simulated loop delivers the results when
 * the test turns it. Tests raise changes or storm summaries, run the loop, then compare the ids
 * asked for and the lines reported.
 */
#include "alerts/AlertSound.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "tests/support/SimEventLoop.h"

namespace quorlan {
namespace {

// Answers each event id as the test says (Started when unsaid) and writes down what it was asked.
struct ScriptedSoundDevice : SoundDevice {
    SoundResult play(const std::string& id) override {
        asked.push_back(id);
        const auto it = answers.find(id);
        return it == answers.end() ? SoundResult{} : it->second;
    }
    std::map<std::string, SoundResult> answers;
    std::vector<std::string> asked;
};

StateChange changeTo(const char* status) {
    StateChange c;
    c.site = {"10.0.0.1", "Gateway"};
    c.newStatus = statusFromText(status);
    // The old status is the opposite one, so the change is a real transition: "DOWN" comes from
    // Up, and "Up" from DOWN.
    c.oldStatus = c.newStatus == SiteStatus::Up ? SiteStatus::Down : SiteStatus::Up;
    return c;
}

// The order of the members matters: jobs needs the loop, and sound needs jobs, device and the
// reported list its callback writes to. They are destroyed in reverse, so sound goes first.
struct SoundRun {
    test::SimEventLoop loop;
    InlineBlockingJobs jobs{loop};
    std::shared_ptr<ScriptedSoundDevice> device = std::make_shared<ScriptedSoundDevice>();
    std::vector<std::string> reported;
    AlertSound sound{jobs, device, [this](const std::string& line) { reported.push_back(line); }};
};

TEST(AlertSound, EachChangePlaysItsThemeEventAndFallsBackToTheBellWhereTheThemeLacksIt) {
    const SoundResult notFound{SoundResult::NotFound, "File or data not found"};
    // In each case, asked is the full list of ids in order, so an unexpected bell fails it as
    // surely as a missing one.
    const struct {
        const char* name;
        const char* status;
        std::map<std::string, SoundResult> answers;
        std::vector<std::string> asked;
        bool reported;
    } cases[] = {
        {"DOWN", "DOWN", {}, {"network-connectivity-lost"}, false},
        {"Up", "Up", {}, {"network-connectivity-established"}, false},
        {"no such event: the bell", "DOWN", {{"network-connectivity-lost", notFound}},
         {"network-connectivity-lost", "bell"}, false},
        {"neither: told", "Up", {{"network-connectivity-established", notFound}, {"bell", notFound}},
         {"network-connectivity-established", "bell"}, true},
        {"a failure is no missing sound: no bell", "DOWN",
         {{"network-connectivity-lost", {SoundResult::Failed, "Not available"}}}, {"network-connectivity-lost"}, true},
    };
    for (const auto& c : cases) {
        // A fresh run per case keeps one case's failure report from silencing the next one's.
        SoundRun run;
        run.device->answers = c.answers;
        run.sound.alertChange(changeTo(c.status));
        run.loop.runReady();
        EXPECT_EQ(run.device->asked, c.asked) << c.name;
        EXPECT_EQ(run.reported.size(), c.reported ? 1u : 0u) << c.name;
    }
}

TEST(AlertSound, AStormPlaysOneSoundForItsFirstSummaryOnly) {
    SoundRun run;
    StormSummary s;
    // One site DOWN outweighs forty that came Up: the storm gets the sound of a loss.
    s.sitesDown = 1;
    s.sitesUp = 40;
    s.first = true;
    run.sound.alertStorm(s);
    run.loop.runReady();
    s.first = false;
    run.sound.alertStorm(s);
    run.loop.runReady();
    EXPECT_EQ(run.device->asked, (std::vector<std::string>{"network-connectivity-lost"}));

    SoundRun calm;
    // Clears sitesDown as well, leaving a storm of recoveries alone, which gets the other sound.
    s = {};
    s.sitesUp = 9;
    s.first = true;
    calm.sound.alertStorm(s);
    calm.loop.runReady();
    EXPECT_EQ(calm.device->asked, (std::vector<std::string>{"network-connectivity-established"}));
}

TEST(AlertSound, ASoundAskedForWhileOneIsStartingIsDroppedAndAFailureIsToldOnce) {
    SoundRun run;
    run.device->answers = {{"network-connectivity-lost", {SoundResult::Failed, "Not available"}}};
    // The inline jobs run at once but hand back on the next turn: until then one is starting.
    run.sound.alertChange(changeTo("DOWN"));
    run.sound.alertChange(changeTo("DOWN"));
    run.loop.runReady();
    EXPECT_EQ(run.device->asked.size(), 1u);
    // The first sound has finished by now, so this one is asked for again. It fails the same way,
    // yet the list of reports stays at one line.
    run.sound.alertChange(changeTo("DOWN"));
    run.loop.runReady();
    EXPECT_EQ(run.device->asked.size(), 2u);
    ASSERT_EQ(run.reported.size(), 1u);
    EXPECT_EQ(run.reported[0], "Quorlan: no alert sound: Not available.");
}

}  // namespace
}  // namespace quorlan
