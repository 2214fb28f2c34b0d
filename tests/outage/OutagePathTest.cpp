/*
 * Runs the window program as a child process behind a chain of three routers and judges it from
 * outside. What it says comes back by two ways: notifications arrive at a recording server on a
 * private session bus, and runs of the alert command leave one file each in a temporary folder.
 * The test polls both while it breaks and then mends the path. Each wait proves the state that the
 * next step changes, so the steps cannot be reordered.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/NamespaceChain.h"
#include "tests/support/QtPrivateBus.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempDir.h"

namespace quorlan::test {
namespace {

// One run of the command on change: its four arguments and the trace variables.
struct CommandRun {
    // The first three come from the script's positional arguments 1, 2 and 4, the rest from
    // environment variables. Argument 3 is not recorded.
    std::string status, address, location, traceOf, path, trace;
};

// Each value ends with a NUL byte, so a trace of several lines stays one field. The record is
// written under a .tmp name and then renamed within the same folder, so a poll cannot read it half
// written. The shell's process id in the name keeps overlapping runs apart.
constexpr const char* RecordScript =
    "#!/bin/sh\n"
    "printf '%s\\0' \"$1\" \"$2\" \"$4\" \"$QUORLAN_TRACE_OF\" \"$QUORLAN_PATH\" "
    "\"$QUORLAN_TRACE\" "
    "> \"$(dirname \"$0\")/run.$$.tmp\" && mv \"$(dirname \"$0\")/run.$$.tmp\" \"$(dirname "
    "\"$0\")/run.$$\"\n";

// Directory order is unspecified, so the runs do not come back in the order they happened; look
// them up by content.
std::vector<CommandRun> commandRuns(const std::string& folder) {
    std::vector<CommandRun> runs;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // A search limited to position 0 is a prefix test: "run.12" passes, while "record.sh" and
        // the unfinished "run.12.tmp" do not.
        if (name.rfind("run.", 0) != 0 || name.find(".tmp") != std::string::npos) continue;
        std::ifstream in(entry.path());
        std::vector<std::string> fields;
        for (std::string field; std::getline(in, field, '\0');) fields.push_back(field);
        // An empty value still counts as a field, and the NUL after the last value opens no
        // seventh one.
        if (fields.size() == 6)
            runs.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]});
    }
    return runs;
}

// The id the recording server gave each notification: the one it replaced, else the next from 100.
std::vector<uint> idsOf(const std::vector<ReceivedNotify>& received) {
    std::vector<uint> ids;
    uint next = 100;
    // A replacement uses up no number: replacesId values 0, 0, 100, 0 give the ids 100, 101, 100,
    // 102.
    for (const auto& n : received) ids.push_back(n.replacesId != 0 ? n.replacesId : next++);
    return ids;
}

// Qt events are handled between the checks, which a plain sleep would not do. After 30 seconds it
// gives up and returns false.
bool waitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, 30000);
}

// The window in the chain's monitor namespace, on an X server and a session bus of the
// test's own with a notification server that writes down every Notify; router 3 goes
// silent and comes back.
TEST(OutagePath,
     RouterThreeGoingSilentIsToldWithTheLastHopThatAnsweredAndTheUpTraceReachesTheTarget) {
    NamespaceChain chain;
    // An empty string means success. The skip depends on the exact wording of the reason; any
    // other reason fails the test.
    const std::string why = chain.create(3);
    if (why == "a chain of network namespaces needs root") GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    // With -displayfd 1 the server picks a free display number itself and prints it to standard
    // output, where firstLine() gets it for DISPLAY below.
    ServiceProcess x("Xvfb",
                     {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
    PrivateSessionBus bus;
    if (x.firstLine().empty() || !bus.running())
        GTEST_SKIP() << "no virtual X server or session bus (Xvfb, dbus-daemon)";
    RecordingNotificationServer server(bus.connect());
    ASSERT_TRUE(server.registered);

    TempDir dir;
    // A second site nobody answers on router 1's link: its DOWN tells that the first pass,
    // with the far end's Up, is over.
    dir.write("sites.dat", chain.target() + "\tFar end\r\n10.77.1.9\tNobody\r\n");
    dir.write("record.sh", RecordScript);
    // The script is started as a command, so it needs the execute permission. Its records land
    // beside it, in the folder that commandRuns() reads.
    std::filesystem::permissions(dir.file("record.sh"), std::filesystem::perms::owner_all);
    dir.write("trov.ini",
              "[Ping]\r\nPing1=1\r\nPing2=1\r\nPing3=5\r\nPing4=1\r\n[DatFile]\r\nDatFile=" +
                  dir.file("sites.dat") + "\r\n[Alerts]\r\nNotifications=1\r\nSound=0\r\nCommand=" +
                  dir.file("record.sh") + "\r\n");
    QProcess window;
    window.setWorkingDirectory(QString::fromStdString(dir.folder()));
    window.setProcessChannelMode(QProcess::ForwardedChannels);
    // Both ip and env replace themselves with the command they are given, so the QProcess ends up
    // holding the window itself. The variables set through env do not touch the test's own
    // environment.
    window.start("ip", {"netns", "exec", QString::fromStdString(chain.mon()), "env",
                        QString::fromStdString("DISPLAY=:" + x.firstLine()),
                        "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                        QString::fromStdString("XDG_DATA_HOME=" + dir.folder()),
                        "QT_QPA_PLATFORM=xcb", "CANBERRA_DRIVER=none", QUORLAN_WINDOW_BIN});
    ASSERT_TRUE(window.waitForStarted());

    // Searches everything received since the start, so an earlier notification can match too; the
    // body text narrows it. An empty inBody matches any body.
    const auto notified = [&](const QString& summary, const QString& inBody) {
        for (const auto& n : server.received)
            if (n.summary == summary && n.body.contains(inBody)) return true;
        return false;
    };
    ASSERT_TRUE(waitFor([&] { return notified("Nobody is DOWN", ""); })) << "the first pass";
    // Prerouting comes before the routing decision, so router 3 neither forwards probes nor
    // answers those that expire at it. Hop 2 is then the last to reply.
    ASSERT_TRUE(NamespaceChain::addRule(chain.router(3), "prerouting", "drop"));

    const QString lastHop = QString::fromStdString("Path: no answer beyond hop 2 (" +
                                                   NamespaceChain::routerAddress(2) + ")");
    ASSERT_TRUE(waitFor([&] { return notified("Far end is DOWN", lastHop); }))
        << server.received.size();
    {
        // The DOWN goes at once; its trace follows as an update of the same notification.
        const std::vector<uint> ids = idsOf(server.received);
        // Neither loop needs a bounds check: the wait above has already seen a notification with
        // this summary and this body.
        std::size_t first = 0, update = 0;
        while (server.received[first].summary != "Far end is DOWN") ++first;
        while (!server.received[update].body.contains(lastHop)) ++update;
        EXPECT_LT(first, update);
        EXPECT_FALSE(server.received[first].body.contains("Path:"));
        EXPECT_EQ(server.received[update].replacesId, ids[first]);
    }
    // Reads the folder afresh on each call, so it can serve as a wait condition and then be called
    // again for the record itself.
    const auto traceRun = [&](const std::string& of) -> std::optional<CommandRun> {
        for (const auto& run : commandRuns(dir.folder()))
            if (run.status == "TRACE" && run.address == chain.target() && run.traceOf == of)
                return run;
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] { return traceRun("DOWN").has_value(); }));
    const CommandRun downTrace = *traceRun("DOWN");
    EXPECT_EQ(downTrace.location, "Far end");
    // The variable holds the verdict without the "Path: " that the notification puts before it.
    EXPECT_EQ(downTrace.path, "no answer beyond hop 2 (" + NamespaceChain::routerAddress(2) + ")");
    EXPECT_EQ(downTrace.trace.rfind(" 1  " + NamespaceChain::routerAddress(1) + "  ", 0), 0u)
        << downTrace.trace;
    // The leading newline ties the match to the start of a line; the two stars are two probes of
    // hop 3 without an answer.
    EXPECT_NE(downTrace.trace.find("\n 3  *  *"), std::string::npos) << downTrace.trace;

    NamespaceChain::flush(chain.router(3));
    // Three routers and then the target make four hops.
    const QString reached =
        QString::fromStdString("Path: reached " + chain.target() + " in 4 hops");
    ASSERT_TRUE(waitFor([&] { return notified("Far end is Up", reached); }));
    ASSERT_TRUE(waitFor([&] { return traceRun("Up").has_value(); }));
    const CommandRun upTrace = *traceRun("Up");
    EXPECT_EQ(upTrace.path, "reached " + chain.target() + " in 4 hops");
    EXPECT_NE(upTrace.trace.find("\n 4  " + chain.target() + "  "), std::string::npos)
        << upTrace.trace;

    window.kill();
    // Waits for the process to be gone before the temporary folder it runs in is destroyed.
    window.waitForFinished();
}

}  // namespace
}  // namespace quorlan::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Created after GoogleTest has taken its own flags out of argv, and before any test runs,
    // because the event loop behind the waits needs it.
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
