#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QTest>

#include "alerts/ChangeCommand.h"
#include "platform/PosixProcessLauncher.h"
#include "ui/qt/QtEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

// On the window's loop each command's end is seen through a socket notifier on its pidfd:
// the runs after the first four start only when earlier ones are seen to end.
TEST(QtChangeCommand, TheWindowsLoopSeesEachCommandEndAndStartsTheWaitingOnes) {
    test::TempDir dir;
    dir.write("alert.sh", "#!/bin/sh\n: > '" + dir.folder() + "'ran.$$\nexit 2\n");
    ::chmod(dir.file("alert.sh").c_str(), 0755);
    QtEventLoop loop;
    PosixProcessLauncher launcher(loop);
    std::vector<std::string> notes;
    ChangeCommand command({loop, launcher, {{}, [&](const std::string& t) { notes.push_back(t); }}});
    command.setCommand(dir.file("alert.sh"));
    for (int i = 0; i < 10; ++i) {
        StateChange c;
        c.site = {"10.6.6." + std::to_string(i), "Delta"};
        c.oldStatus = SiteStatus::Up;
        c.newStatus = SiteStatus::Down;
        command.onStateChange(c);
    }
    EXPECT_EQ(command.running(), 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return command.running() == 0 && command.waiting() == 0; }, 20000));
    EXPECT_EQ(notes.size(), 10u);  // each exit status 2, each with its site
    std::size_t ran = 0;
    for (const auto& name : dir.names()) ran += name.rfind("ran.", 0) == 0;
    EXPECT_EQ(ran, 10u);
}

}  // namespace
}  // namespace quorlan
