/*
 * Runs the command on change end to end: settings are read from a real trov.ini, a change is
 * published on the event stream, and the service starts a real script. One block checks the
 * arguments the script receives, the other the message when the command does not exist.
 */
#include "app/ChangeCommandService.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "settings/AlertSettings.h"
#include "platform/PollEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using namespace std::chrono_literals;

// The one call a program without a window makes: the command from trov.ini, listening to
// the monitor's events, its troubles on standard error under the program's name.
TEST(ChangeCommandService, AProgramWithoutAWindowRunsTheCommandOfItsSettingsFile) {
    test::TempDir dir;
    const std::string script = dir.file("alert.sh");
    // Writes each argument on a line of its own, which shows their order and that the time, with
    // its blanks, arrives as one argument.
    dir.write("alert.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.file("ran") + "'\n");
    ::chmod(script.c_str(), 0755);
    ProgramState state;
    state.programFolder = dir.folder();
    PollEventLoop loop;
    MonitorEventStream events;
    StateChange down;
    down.site = {"10.5.5.5", "Gamma"};
    down.oldStatus = SiteStatus::Up;
    down.newStatus = SiteStatus::Down;
    down.clockText = "Mon Dec 21, 2026 05:30:07";

    dir.write("trov.ini", "[Alerts]\nCommand=" + script + "\n");
    {
        ChangeCommandService service(loop, events, nullptr, reportsOnStandardError("quorlan-monitor"));
        service.command().setCommand(ReadAlertSettings(state).command);
        events.publish(down);
        // The script is a separate process, so the loop has to run until none is left before its
        // output file is read.
        ASSERT_TRUE(loop.runUntil([&] { return service.command().running() == 0; }, 20s));
    }
    EXPECT_EQ(dir.read("ran"), "DOWN\n10.5.5.5\nMon Dec 21, 2026 05:30:07\nGamma\n");

    dir.write("trov.ini", "[Alerts]\nCommand=" + dir.file("gone") + "\n");
    testing::internal::CaptureStderr();
    {
        ChangeCommandService service(loop, events, nullptr, reportsOnStandardError("quorlan-monitor"));
        service.command().setCommand(ReadAlertSettings(state).command);
        events.publish(down);
        // The second change fails in the same way, yet one message is expected: the same trouble
        // is not repeated.
        events.publish(down);
        loop.runFor(100ms);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quorlan-monitor: The command on change " + dir.file("gone") + " cannot be started: No such file or directory.\n");
}

}  // namespace
}  // namespace quorlan
