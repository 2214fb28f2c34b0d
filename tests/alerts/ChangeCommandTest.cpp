/*
 * Runs a ChangeCommand over shell scripts written to a temporary folder, started by the real
 * launcher on a real loop, and judges it by what the scripts leave on disk. A test hands in
 * changes, traces and address changes, turns the loop with settle() until nothing runs or waits,
 * and then reads the records. Runs end in no fixed order and folders list in none, so results are
 * sorted or put into sets before they are compared. The two report callbacks fill `toUser` and
 * `notes`, and a test checks which of them a problem reached.
 */
#include "alerts/ChangeCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "planned/PlannedNews.h"
#include "platform/PollEventLoop.h"
#include "platform/PosixProcessLauncher.h"
#include "tests/support/NulFields.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using namespace std::chrono_literals;

// The statuses go through statusFromText, and an empty old status makes the change a site's first
// result. The clock text is fixed, so expected records can spell it out.
StateChange change(const std::string& oldStatus, const std::string& newStatus, const std::string& address,
                   const std::string& location = "Alpha") {
    StateChange c;
    c.site = {address, location};
    c.oldStatus = statusFromText(oldStatus);
    c.newStatus = statusFromText(newStatus);
    c.clockText = "Mon Dec 21, 2026 05:30:07";
    return c;
}

using test::nulFields;

// A real command of the test's own and the real launcher on a real loop. The scripts
// record into `records/`: one file per run holding its arguments and QUORLAN_* values.
class ChangeCommandTest : public ::testing::Test {
protected:
    // The scripts write by shell redirection, which creates files but no folders, so `records` has
    // to exist before the first run.
    ChangeCommandTest() { std::filesystem::create_directory(dir.file("records")); }

    // The execute bits are set after the write because the file itself is started as a program. A
    // second call with the same name gives that path a new body, which the test of failed runs
    // relies on.
    std::string script(const std::string& name, const std::string& body) {
        const std::string path = dir.file(name);
        dir.write(name, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // `$$` is the shell's process id, so runs going on side by side write different files. `extra`
    // runs after `out` is set and before anything is recorded, which lets a test hold a run at
    // that point. Each field ends in a NUL, so a newline inside a location cannot split it. The
    // four arguments come back as fields 0 to 3, the five variables as 4 to 8.
    std::string recordingScript(const std::string& extra = "") {
        return script("record.sh", "out='" + dir.file("records") + "'/run.$$\n" + extra +
                                       "printf '%s\\0' \"$@\" \"$QUORLAN_STATUS\" \"$QUORLAN_ADDRESS\" "
                                       "\"$QUORLAN_LOCATION\" \"$QUORLAN_TIME\" \"$QUORLAN_EVIDENCE\" > \"$out\"\n");
    }
    // One entry per file whose name starts with `run.`, so other marks in the folder, such as
    // `started.`, are left out. The order is that of the directory listing, which is unspecified.
    std::vector<std::vector<std::string>> records() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.file("records")))
            if (e.path().filename().string().rfind("run.", 0) == 0)
                out.push_back(nulFields(dir.read("records/" + e.path().filename().string())));
        return out;
    }
    // rfind with position 0 can match only at the start, so this is a prefix test, and each true
    // adds 1.
    std::size_t countFiles(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.file("records")))
            n += e.path().filename().string().rfind(prefix, 0) == 0;
        return n;
    }

    std::unique_ptr<ChangeCommand> makeCommand(const std::string& path, ChangeCommandLimits limits = {}) {
        auto command = std::make_unique<ChangeCommand>(ChangeCommandDeps{
            loop, launcher,
            {[this](const std::string& t) { toUser.push_back(t); }, [this](const std::string& t) { notes.push_back(t); }},
            [](const SiteKey& site) { return "timed out after 2 s (" + site.address + ")"; },
            limits});
        command->setCommand(path);
        return command;
    }
    // Both counts must be zero, since an empty run list with a queue behind it is not yet the end.
    // False means the limit passed first, so callers assert on the result before they read any
    // records.
    bool settle(const ChangeCommand& command, std::chrono::nanoseconds limit = 20s) {
        const bool idle = loop.runUntil([&] { return command.running() == 0 && command.waiting() == 0; }, limit);
        loop.runFor(50ms);  // the reports posted at the end
        return idle;
    }

    // The order of these members matters: the launcher is built on the loop, so the loop is
    // declared before it and destroyed after it. The folder comes first and thus outlasts them
    // both.
    test::TempDir dir;
    PollEventLoop loop;
    PosixProcessLauncher launcher{loop};
    std::vector<std::string> toUser, notes;
};

// The location holds both kinds of quotes, a semicolon, `$(...)`, backticks, a pipe, a newline,
// `&`, `*` and `$HOME`. Each touch has a file of its own (planted1 by the semicolon, planted2 by
// `$(...)`, planted3 by the backticks), so a failure shows which form a shell took up.
TEST_F(ChangeCommandTest, ALocationOfShellSyntaxArrivesAsOneArgumentAndNothingInItRuns) {
    const std::string planted = dir.file("planted");
    const std::string location = "O'Brien \"HQ\"; touch " + planted + "1 $(touch " + planted + "2) `touch " + planted +
                                 "3` |\nsecond line & * $HOME";
    auto command = makeCommand(recordingScript());
    command->onStateChange(change("Up", "DOWN", "10.1.1.1", location));
    ASSERT_TRUE(settle(*command));

    const auto runs = records();
    ASSERT_EQ(runs.size(), 1u);
    // The arguments are status, address, time, location, while the script prints the variables as
    // status, address, location, time, evidence. Time and location therefore change places between
    // the first four fields and the rest.
    const std::vector<std::string> expected = {"DOWN", "10.1.1.1", "Mon Dec 21, 2026 05:30:07", location,
                                               "DOWN", "10.1.1.1", location, "Mon Dec 21, 2026 05:30:07",
                                               "timed out after 2 s (10.1.1.1)"};
    EXPECT_EQ(runs[0], expected);
    for (const char* n : {"1", "2", "3"}) EXPECT_FALSE(std::filesystem::exists(planted + n)) << n;
    EXPECT_TRUE(toUser.empty());
    EXPECT_TRUE(notes.empty());
}

TEST_F(ChangeCommandTest, OnlyNewsRunsTheCommandAndAnEmptyPathRunsNothing) {
    auto command = makeCommand(recordingScript());
    command->onStateChange(change("", "Up", "10.0.0.1"));  // a first Up: no news
    command->onStateChange(change("", "DOWN", "10.0.0.2"));
    command->onStateChange(change("DOWN", "Up", "10.0.0.3"));
    command->setCommand("");
    command->onStateChange(change("Up", "DOWN", "10.0.0.4"));
    ASSERT_TRUE(settle(*command));

    std::set<std::string> addresses;
    for (const auto& r : records()) addresses.insert(r.at(1));
    EXPECT_EQ(addresses, (std::set<std::string>{"10.0.0.2", "10.0.0.3"}));
}

// IpAddress::v4 is given network byte order here, which is what inet_addr returns; the traces
// below get the same from htonl.
AddressChange moved(const std::string& name, const char* from, const char* to) {
    return {{name, "Alpha"}, {}, IpAddress::v4(::inet_addr(from)), IpAddress::v4(::inet_addr(to))};
}

// A silenced site's change runs nothing, nor does its change of address; the change told
// when the silence ends runs it once.
TEST_F(ChangeCommandTest, WhatASilenceKeepsBackRunsNothingUntilItEnds) {
    MonitorSettings ini;
    SiteRules rules(ini);
    // The clock callback reads this variable by reference, so the test can let the silence run out
    // by adding to it, without waiting.
    std::int64_t now = 1'800'000'000;
    PlannedNews planned({loop, rules, [&] { return now; }});
    std::string why;
    planned.model().setSilences({{HoldKind::Silence, 1, {*textSelector("10.0.0.1", why)}, now - 60, now + 60, "firmware", "ana", ""}});
    auto command = makeCommand(recordingScript());
    // The command gets a plain pointer, so `planned` is declared before it and outlives it.
    command->holdBackWith(&planned);
    std::vector<StateChange> released;
    planned.onReleased([&](const std::vector<StateChange>& changes) { released = changes; });
    for (const StateChange& c : {change("Up", "DOWN", "10.0.0.1"), change("Up", "DOWN", "10.0.0.2")}) {
        // `planned` hears of each change before the command does, so the change is already held
        // when the command has to decide on it.
        planned.onStateChange(c);
        command->onStateChange(c);
    }
    // The traces and address changes that follow: the held site's are held with it.
    for (const char* address : {"10.0.0.1", "10.0.0.2"}) {
        TraceTaken t;
        t.site = change("Up", "DOWN", address).site;
        t.status = SiteStatus::Down;
        command->onTrace(t);
        command->onAddressChange(moved(address, "10.0.9.1", "10.0.9.2"));
    }
    ASSERT_TRUE(settle(*command));
    std::multiset<std::string> runs;
    for (const auto& r : records()) runs.insert(r.at(0) + " " + r.at(1));
    EXPECT_EQ(runs, (std::multiset<std::string>{"AddressChanged 10.0.0.2", "DOWN 10.0.0.2", "TRACE 10.0.0.2"}));

    // The silence ends 60 s after the first `now`, so 61 s is just past it. releaseEnded() then
    // hands the one held change to the callback, and the test passes it on to the command itself.
    now += 61;
    planned.releaseEnded();
    ASSERT_EQ(released.size(), 1u);
    for (const StateChange& c : released) command->onStateChange(c);
    ASSERT_TRUE(settle(*command));
    std::set<std::string> addresses;
    for (const auto& r : records()) addresses.insert(r.at(1));
    EXPECT_EQ(addresses, (std::set<std::string>{"10.0.0.1", "10.0.0.2"}));
}

// A degraded link runs the command with status Degraded and the reason as evidence, its
// recovery with Recovered; a change of reasons alone, a link degraded as before a restart, a
// recovery that is a DOWN, a silenced site and DegradedCommand=0 run nothing.
TEST_F(ChangeCommandTest, ADegradedLinkAndItsRecoveryRunItUnlessHeldOrSwitchedOff) {
    MonitorSettings ini;
    SiteRules rules(ini);
    const std::int64_t now = 1'800'000'000;
    PlannedNews planned({loop, rules, [&] { return now; }});
    std::string why;
    planned.model().setSilences({{HoldKind::Silence, 1, {*textSelector("10.0.0.9", why)}, now - 60, now + 60, "", "ana", ""}});
    auto command = makeCommand(recordingScript());
    command->holdBackWith(&planned);
    // The parameter `now` hides the clock value of the same name and means degraded at present.
    // Only a degraded link has a reason, so a recovery carries an empty one.
    const auto degraded = [](const std::string& address, bool now, bool before, bool wentDown = false) {
        DegradedChange c{{address, "Alpha"}, {}, now, now ? "round trip 80 ms on average (warning above 50 ms)" : "",
                         wentDown};
        c.wasDegraded = before;
        c.rtt = now;
        c.clockText = "Mon Dec 21, 2026 05:30:07";
        return c;
    };
    for (const DegradedChange& c : {degraded("10.0.0.1", true, false), degraded("10.0.0.1", true, true),
                                    degraded("10.0.0.2", true, true), degraded("10.0.0.1", false, true),
                                    degraded("10.0.0.3", false, true, true), degraded("10.0.0.9", true, false)})
        command->onDegradedChange(c);
    command->setDegradedRuns(false);
    command->onDegradedChange(degraded("10.0.0.4", true, false));
    ASSERT_TRUE(settle(*command));

    auto runs = records();
    // Both runs may be going at the same time and the folder has no order, so they are sorted by
    // status, "Degraded" before "Recovered".
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.at(0) < b.at(0); });
    const std::string clock = "Mon Dec 21, 2026 05:30:07";
    EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{
                        {"Degraded", "10.0.0.1", clock, "Alpha", "Degraded", "10.0.0.1", "Alpha", clock,
                         "round trip 80 ms on average (warning above 50 ms)"},
                        {"Recovered", "10.0.0.1", clock, "Alpha", "Recovered", "10.0.0.1", "Alpha", clock, ""}}));
}

// The change's run goes at once; its trace's verdict and hops follow in a second run.
TEST_F(ChangeCommandTest, ATraceRunsTheCommandAgainWithThePathAndItsHops) {
    // `${NAME-unset}` prints "unset" only if the variable does not exist, and nothing if it exists
    // but is empty. The empty fields expected of the DOWN run thus prove that both variables are
    // set there, with no value.
    const std::string path = script("trace.sh", "out='" + dir.file("records") + "'/run.$$\n"
                                                "printf '%s\\0' \"$@\" \"$QUORLAN_STATUS\" \"$QUORLAN_TRACE_OF\" "
                                                "\"${QUORLAN_PATH-unset}\" \"${QUORLAN_TRACE-unset}\" > \"$out\"\n");
    auto command = makeCommand(path);
    const StateChange down = change("Up", "DOWN", "10.1.1.1");
    command->onStateChange(down);
    TraceTaken t;
    t.site = down.site;
    t.status = SiteStatus::Down;
    t.clockText = down.clockText;
    t.trace.target = IpAddress::v4(htonl(0x0a010101));
    t.trace.verdict = "no answer beyond hop 2 (10.0.2.1)";
    // The pairs are probes: whether an answer came, and its time in microseconds. 312 is printed
    // as 0.312 ms and 1500 as 1.500 ms.
    TraceHop first{1, IpAddress::v4(htonl(0x0a000101)), "r1.example", {{true, 312}, {true, 1500}}, 11, 0};
    TraceHop second{2, IpAddress::v4(htonl(0x0a000201)), "", {{true, 25000}, {false, 0}}, 11, 0};
    // No address and no answered probe: the line for this hop must consist of its number and one
    // star per probe.
    TraceHop silent{3, std::nullopt, "", {{false, 0}, {false, 0}}, 0, 0};
    t.trace.hops = {first, second, silent};
    command->onTrace(t);
    ASSERT_TRUE(settle(*command));

    auto runs = records();
    ASSERT_EQ(runs.size(), 2u);
    std::sort(runs.begin(), runs.end());  // "DOWN" before "TRACE"
    EXPECT_EQ(runs[0], (std::vector<std::string>{"DOWN", "10.1.1.1", "Mon Dec 21, 2026 05:30:07", "Alpha", "DOWN", "",
                                                 "", ""}));
    // QUORLAN_STATUS is TRACE for this run, and the site's own status moves to QUORLAN_TRACE_OF. A
    // hop with a name shows the address in brackets, one without shows the address alone, and a
    // lost probe is a star.
    EXPECT_EQ(runs[1], (std::vector<std::string>{"TRACE", "10.1.1.1", "Mon Dec 21, 2026 05:30:07", "Alpha", "TRACE",
                                                 "DOWN", "no answer beyond hop 2 (10.0.2.1)",
                                                 " 1  r1.example (10.0.1.1)  0.312 ms  1.500 ms\n"
                                                 " 2  10.0.2.1  25.000 ms  *  rate-limited\n"
                                                 " 3  *  *"}));
}

// The program's own environment may hold QUORLAN_* from whoever started it (a test
// harness, an earlier command's shell): a run sees exactly the variables it documents.
TEST_F(ChangeCommandTest, EveryRunSeesExactlyItsOwnVariablesWhateverWasInherited) {
    // Stale values of two kinds: names the command sets itself, which must be overwritten or
    // emptied, and QUORLAN_SOMETHING_ELSE, which it does not set and which must be gone
    // altogether.
    const std::vector<std::pair<const char*, const char*>> inherited = {
        {"QUORLAN_PATH", "stale verdict"}, {"QUORLAN_TRACE", "stale hops"}, {"QUORLAN_TRACE_OF", "DOWN"},
        {"QUORLAN_EVIDENCE", "stale evidence"}, {"QUORLAN_BEHIND", "7"}, {"QUORLAN_SOMETHING_ELSE", "x"}};
    for (const auto& [name, value] : inherited) ::setenv(name, value, 1);
    // The first argument, the status, becomes part of the file name, so that each of the four runs
    // can be found by its kind.
    const std::string path = script("env.sh", "env | grep '^QUORLAN_' | sort > '" + dir.file("records") +
                                                  "'/run.$1.$$\n");
    auto command = makeCommand(path);
    command->onStateChange(change("Up", "DOWN", "10.1.1.1"));
    command->onStateChange(change("DOWN", "Up", "10.1.1.1"));
    TraceTaken t;
    t.site = {"10.1.1.1", "Alpha"};
    t.status = SiteStatus::Up;
    t.clockText = "Mon Dec 21, 2026 05:30:07";
    t.trace.target = IpAddress::v4(htonl(0x0a010101));
    t.trace.verdict = "reached 10.1.1.1 in 1 hop";
    t.trace.hops = {TraceHop{1, IpAddress::v4(htonl(0x0a010101)), "", {{true, 312}}, 0, 0}};
    command->onTrace(t);
    // An address change brings no clock text of its own, so its time comes from this callback. It
    // differs by a minute from that of the other events, which shows in the record where the time
    // was taken from.
    command->tellTimeWith([] { return std::string("Mon Dec 21, 2026 05:31:00"); });
    command->onAddressChange(moved("gw.example", "10.0.9.1", "10.0.9.2"));
    // The result is kept and checked only after the variables are removed. A failed ASSERT returns
    // at once and would leave them set for the tests that follow in this process.
    const bool settled = settle(*command);
    for (const auto& [name, value] : inherited) ::unsetenv(name);
    ASSERT_TRUE(settled);

    std::map<std::string, std::string> byStatus;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("records"))) {
        const std::string name = e.path().filename().string();
        // Cuts the status out of the name: in `run.DOWN.1234` the last dot is at 8, so 8 - 4 = 4
        // characters from position 4 give "DOWN".
        byStatus[name.substr(4, name.rfind('.') - 4)] = dir.read("records/" + name);
    }
    const std::string address = "QUORLAN_ADDRESS=10.1.1.1\nQUORLAN_BEHIND=\nQUORLAN_BEHIND_SITES=\n",
                      location = "QUORLAN_LOCATION=Alpha\n";
    const std::string evidence = "timed out after 2 s (10.1.1.1)";
    // The expected texts are whole listings, so a variable too many fails as surely as one
    // missing. For a DOWN, evidence and last failure are the same text.
    EXPECT_EQ(byStatus["DOWN"], address + "QUORLAN_EVIDENCE=" + evidence + "\nQUORLAN_LAST_FAILURE=" + evidence +
                                    "\n" + location + "QUORLAN_NEW_IP=\nQUORLAN_OLD_IP=\n"
                                    "QUORLAN_PATH=\nQUORLAN_STATUS=DOWN\nQUORLAN_TIME=Mon Dec 21, 2026 05:30:07\n"
                                    "QUORLAN_TRACE=\nQUORLAN_TRACE_OF=\n");
    // A recovery has no evidence, but still says in QUORLAN_LAST_FAILURE what the last failure
    // was. The trace's run below has both empty.
    EXPECT_EQ(byStatus["Up"], address + "QUORLAN_EVIDENCE=\nQUORLAN_LAST_FAILURE=" + evidence + "\n" + location + "QUORLAN_NEW_IP=\nQUORLAN_OLD_IP=\n"
                                  "QUORLAN_PATH=\nQUORLAN_STATUS=Up\nQUORLAN_TIME=Mon Dec 21, 2026 05:30:07\n"
                                  "QUORLAN_TRACE=\nQUORLAN_TRACE_OF=\n");
    EXPECT_EQ(byStatus["TRACE"], address + "QUORLAN_EVIDENCE=\nQUORLAN_LAST_FAILURE=\n" + location + "QUORLAN_NEW_IP=\nQUORLAN_OLD_IP=\n"
                                     "QUORLAN_PATH=reached 10.1.1.1 in 1 hop\nQUORLAN_STATUS=TRACE\n"
                                     "QUORLAN_TIME=Mon Dec 21, 2026 05:30:07\nQUORLAN_TRACE= 1  10.1.1.1  0.312 ms\n"
                                     "QUORLAN_TRACE_OF=Up\n");
    // Not DOWN, not Up: a script must look at the status.
    EXPECT_EQ(byStatus["AddressChanged"], "QUORLAN_ADDRESS=gw.example\nQUORLAN_BEHIND=\nQUORLAN_BEHIND_SITES=\nQUORLAN_EVIDENCE=\nQUORLAN_LAST_FAILURE=\n" +
                                              location + "QUORLAN_NEW_IP=10.0.9.2\nQUORLAN_OLD_IP=10.0.9.1\n"
                                              "QUORLAN_PATH=\nQUORLAN_STATUS=AddressChanged\n"
                                              "QUORLAN_TIME=Mon Dec 21, 2026 05:31:00\nQUORLAN_TRACE=\nQUORLAN_TRACE_OF=\n");
}

// Four run at once and a thousand wait; the rest are counted and told once, when the
// storm has drained. The commands hold while a file exists, on a FIFO the test opens.
TEST_F(ChangeCommandTest, FourRunAtOnceAThousandWaitAndTheRestAreToldOnceDrained) {
    // While `hold` exists, each script stops at `read`: opening a FIFO for reading blocks until
    // someone opens it for writing. That keeps the first runs in place for as long as the test
    // needs.
    const std::string fifo = dir.file("gate"), hold = dir.file("hold");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    dir.write("hold", "");
    const std::string records = dir.file("records");
    auto command = makeCommand(recordingScript(": > '" + records + "'/started.$$\n"
                                               "if [ -e '" + hold + "' ]; then read x < '" + fifo + "'; fi\n"));
    // 1010 changes are 4 to run, 1000 to wait and 6 to drop. Dividing by 256 keeps the last part
    // of the address in range: i = 1009 gives 10.0.3.241.
    for (int i = 0; i < 1010; ++i) command->onStateChange(change("Up", "DOWN", "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)));
    // The loop has not turned since the changes came in, so running and waiting are counted within
    // onStateChange itself.
    EXPECT_EQ(command->running(), 4);
    EXPECT_EQ(command->waiting(), 1000u);

    ASSERT_TRUE(loop.runUntil([&] { return countFiles("started.") == 4; }, 10s));
    // Time for a fifth run to show itself if one had been started; without it the count below
    // would be read too early to mean anything.
    loop.runFor(300ms);
    EXPECT_EQ(countFiles("started."), 4u);
    EXPECT_TRUE(toUser.empty());

    // The file goes before the FIFO is opened, so that runs started from now on skip the read and
    // the queue drains by itself.
    std::filesystem::remove(hold);
    int mostAtOnce = 0;
    const bool drained = loop.runUntil([&] {
        mostAtOnce = std::max(mostAtOnce, command->running());
        // Lets the held ones go: opening the FIFO's other end and closing it gives them EOF.
        const int gate = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // With no reader on the FIFO the non-blocking open fails and gives a negative number, and
        // the next check tries again. Repeating it matters, because a script may have seen the
        // file but not yet reached its read.
        if (gate >= 0) ::close(gate);
        return command->running() == 0 && command->waiting() == 0;
    }, 60s);
    ASSERT_TRUE(drained);
    loop.runFor(50ms);
    EXPECT_LE(mostAtOnce, 4);
    // 4 + 1000 runs. `this->` is needed because the local string `records` hides the method.
    EXPECT_EQ(this->records().size(), 1004u);
    ASSERT_EQ(toUser.size(), 1u);
    EXPECT_EQ(toUser[0], "The command on change " + dir.file("record.sh") +
                             " was not run for 6 change(s): 1000 runs were already waiting.");

    // The next storm is told of its own losses.
    command->onStateChange(change("DOWN", "Up", "10.9.9.9"));
    ASSERT_TRUE(settle(*command));
    // Nothing was dropped this time, so the queue drains without a word. A count not reset after
    // it was told would bring a second message here.
    EXPECT_EQ(toUser.size(), 1u);
}

// Waits up to `limit` for the process `pid` (not a child of ours) to end.
bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
    // A pidfd becomes readable when its process ends, and that works for a process that is not our
    // child, which waitpid would refuse.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;  // gone already
    pollfd p{fd, POLLIN, 0};
    // 1 means the process ended; a timeout (0) or an error (-1) counts as not ended, and the
    // caller then kills it.
    const bool ended = ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
    ::close(fd);
    return ended;
}

// The limit is 30 s in the program; here it is short. The script's own child dies too:
// its end is awaited for a bounded time, and it is killed whatever the outcome, so that a
// kill of the leader alone fails here instead of leaving a sleeper behind.
TEST_F(ChangeCommandTest, ACommandStillRunningAtTheLimitIsKilledWithItsChildren) {
    // The script starts a sleeper, writes down its pid and waits for it, so leader and child would
    // both last 300 s. settle() gives up after 20 s, so it can succeed only if the limit of 300 ms
    // cut the run short.
    const std::string childPid = dir.file("child.pid");
    auto command = makeCommand(
        script("slow.sh", "sleep 300 >/dev/null 2>&1 &\necho $! > '" + childPid + "'\nwait\n"), {4, 1000, 300ms});
    command->onStateChange(change("Up", "DOWN", "10.2.2.2", "Beta"));
    ASSERT_TRUE(settle(*command));

    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "the command on change " + dir.file("slow.sh") +
                            " was still running after 300 ms and was killed, for the change of 10.2.2.2 (Beta) to DOWN.");
    const pid_t child = std::stoi(dir.read("child.pid"));
    const bool ended = endsWithin(child, 10s);
    // The kill comes before the EXPECT but after `ended` is fixed, so the cleanup cannot turn a
    // failure into a pass.
    if (!ended) ::kill(child, SIGKILL);
    EXPECT_TRUE(ended) << "the script's child " << child << " outlived the kill";
}

TEST_F(ChangeCommandTest, ACommandThatCannotStartIsToldOnceHoweverManyChanges) {
    dir.write("plain.txt", "not a program\n");
    ::chmod(dir.file("plain.txt").c_str(), 0644);
    dir.write("noshebang", "echo hi\n");
    ::chmod(dir.file("noshebang").c_str(), 0755);
    // Four ways for a start to fail: no file, no execute bit, a folder, and a script without a
    // `#!` line. A shell would run the last one itself, but the system refuses to execute it.
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir.file("missing"), "No such file or directory"},
        {dir.file("plain.txt"), "Permission denied"},
        {dir.folder(), "Permission denied"},
        {dir.file("noshebang"), "Exec format error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The fixture is shared by the cases, so its messages are cleared for each. Telling once
        // is per command object: each case makes a new one and hears of its own failure once for
        // 20 changes.
        toUser.clear();
        auto command = makeCommand(c.path);
        for (int i = 0; i < 20; ++i) command->onStateChange(change("Up", "DOWN", "10.3.3." + std::to_string(i)));
        ASSERT_TRUE(settle(*command));
        ASSERT_EQ(toUser.size(), 1u);
        EXPECT_EQ(toUser[0], "The command on change " + c.path + " cannot be started: " + c.reason + ".");
        EXPECT_TRUE(notes.empty());
    }
}

TEST_F(ChangeCommandTest, AFailedRunGoesToStandardErrorWithTheSite) {
    const struct {
        const char* body;
        const char* said;
    } cases[] = {
        {"exit 3\n", "exited with status 3"},
        {"kill -TERM $$\n", "was ended by signal 15 (SIGTERM)"},
        {"exit 0\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        notes.clear();
        // Same file name in each case, with the new body written over the old.
        const std::string path = script("fails.sh", c.body);
        auto command = makeCommand(path);
        command->onStateChange(change("DOWN", "Up", "10.4.4.4", ""));
        ASSERT_TRUE(settle(*command));
        // No expected text means a run that ended with status 0, of which nothing is reported.
        if (!c.said) {
            EXPECT_TRUE(notes.empty());
            continue;
        }
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0], "the command on change " + path + " " + c.said + ", for the change of 10.4.4.4 to Up.");
    }
    EXPECT_TRUE(toUser.empty());
}

}  // namespace
}  // namespace quorlan
