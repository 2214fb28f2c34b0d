/*
 * Tests silences and acknowledgements given on the command line while they share a history file
 * with quorlan-monitor. One test keeps a monitor running and follows a silence from a second
 * process into its standard error, its metrics and the silence list, then ends it early. The other
 * gives the commands input they must refuse and checks the exit status, the message and that the
 * list stays empty. The silence commands find a silence through the file alone, so the monitor and
 * the commands have to be given the same path.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/programs/MonitorFixture.h"
#include "tests/support/HttpClient.h"
#include "tests/support/LoopbackPort.h"

namespace quorlan::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Adds to the shared fixture a way to run commands beside a monitor, and a poll of the metrics
// that waits for a silence to appear or to go.
class MonitorSilence : public MonitorProgram {
  protected:
    std::string history() { return dir.file("history.sqlite"); }

    // quorlan-monitor silence or ack, as a second process on the same history file.
    int command(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
        args.insert(args.begin(), Monitor);
        // A caller's own --history is left alone, which lets the broken file be tested; otherwise
        // the command gets the file the monitor uses.
        if (std::find(args.begin(), args.end(), "--history") == args.end()) args.insert(args.end(), {"--history", history()});
        ProgramRun run(args, {dir.folder()});
        const int status = run.wait(20s);
        // Assigned, not appended, so the same two strings can serve one command after another.
        if (out) *out = run.out();
        if (err) *err = run.err();
        return status;
    }

    // Whether the scrape shows the silent host held, by `reason`, within `limit`.
    bool metricsShow(int port, bool held, std::chrono::milliseconds limit) {
        // The whole sample is matched, labels and value 1 included, so a series for another site
        // or another reason does not count.
        const std::string series = "quorlan_site_silenced{address=\"" + Silent + "\",location=\"Charlie silent\","
                                   "reason=\"silence\"} 1";
        const auto end = Clock::now() + limit;
        // The body runs before the time is looked at, so there is one scrape even when the limit
        // is already zero or negative, as it can be when the caller passes what is left of its 5
        // s.
        do {
            // Comparing with held serves both directions: true waits for the series to appear,
            // false for it to vanish.
            if ((httpGet("127.0.0.1", port, "/metrics").body.find(series) != std::string::npos) == held) return true;
            std::this_thread::sleep_for(200ms);
        } while (Clock::now() < end);
        return false;
    }
};

// The file is the meeting point: a silence kept by `quorlan-monitor silence add` from a
// second process takes effect in the running monitor within 5 s (its standard error and
// quorlan_site_silenced say so), and so does ending it early with `silence end`.
TEST_F(MonitorSilence, ASilenceFromASecondProcessTakesEffectWithinFiveSecondsAndEndsEarly) {
    const int port = freeLoopbackPort();
    ProgramRun monitor({Monitor, "--metrics", "127.0.0.1:" + std::to_string(port), "--history", history()},
                       {dir.folder()});
    // Waits for at least as many lines as there are hosts, so that the silence meets a monitor
    // already at work.
    ASSERT_TRUE(monitor.waitForOutput([](const std::string& out) { return linesOf(out).size() >= kHosts.size(); }, 30s))
        << monitor.err();

    std::string out, err;
    // The quotes and the comma in the reason are there on purpose: the monitor has to repeat them
    // unchanged.
    ASSERT_EQ(command({"silence", "add", "--site", Silent, "--for", "1h", "--reason", "router \"firmware\", v2",
                       "--author", "ana"},
                      &out, &err),
              0)
        << err;
    // The first line the command prints is the new silence's id, which the list and end commands
    // below need.
    const std::string id = out.substr(0, out.find('\n'));
    ASSERT_FALSE(id.empty());
    const auto added = Clock::now();
    const std::string shown = "silence " + id + " of " + Silent + " until ";
    // The text passed to the condition is standard output; the announcement is on standard error,
    // so that is searched instead.
    EXPECT_TRUE(monitor.waitForOutput([&](const std::string&) { return monitor.err().find(shown) != std::string::npos; },
                                      5s))
        << monitor.err();
    // Both signs share one limit of 5 s from the moment the command returned: if the announcement
    // took 2 s, the metrics have 3 s left.
    EXPECT_TRUE(metricsShow(port, true, std::chrono::duration_cast<std::chrono::milliseconds>(added + 5s - Clock::now())));
    EXPECT_NE(monitor.err().find("by ana: router \"firmware\", v2"), std::string::npos) << monitor.err();

    ASSERT_EQ(command({"silence", "list"}, &out, &err), 0) << err;
    EXPECT_NE(out.find(id + "\tsilence\t" + Silent + "\t"), std::string::npos) << out;

    ASSERT_EQ(command({"silence", "end", id}, &out, &err), 0) << err;
    const auto ended = Clock::now();
    EXPECT_TRUE(monitor.waitForOutput(
        [&](const std::string&) { return monitor.err().find("silence " + id + " ended") != std::string::npos; }, 5s))
        << monitor.err();
    EXPECT_TRUE(metricsShow(port, false, std::chrono::duration_cast<std::chrono::milliseconds>(ended + 5s - Clock::now())));
    ASSERT_EQ(command({"silence", "list"}, &out, &err), 0) << err;
    EXPECT_EQ(out.find(id + "\t"), std::string::npos) << "an ended silence is not listed: " << out;
    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(), 0);
}

// What the commands refuse keeps nothing and exits as export does: 2 for what the user
// gave, 1 for a file that cannot be used.
TEST_F(MonitorSilence, CommandsRefuseWhatCannotBeKept) {
    std::string out, err;
    // No monitor has run yet, so there is no history file, and the command must refuse and not
    // create one.
    EXPECT_EQ(command({"silence", "add", "--site", Silent, "--for", "1h", "--reason", "x"}, &out, &err), 2);
    EXPECT_NE(err.find("no history file at"), std::string::npos) << err;
    {
        // One pass creates the history file that the cases below need. Its exit status is not
        // looked at.
        ProgramRun once({Monitor, "--once", "--history", history()}, {dir.folder()});
        once.wait(60s);
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // A part of the message that must be found in standard error, not the whole of it.
        const char* message;
    };
    const std::string tenKb(10 * 1024, 'x');
    // The values lie just outside what is allowed: 2200 h is about 91.7 days, where 90 days are
    // 2160 h; an IPv4 prefix ends at 32, so 33 is none; and the byte e9 at the end of a string
    // starts a UTF-8 sequence that is never completed.
    const Case cases[] = {
        {"a line break", {"silence", "add", "--site", Silent, "--for", "1h", "--reason", "one\ntwo"}, "line break"},
        {"10 KB", {"silence", "add", "--site", Silent, "--for", "1h", "--reason", tenKb}, "at most 1000"},
        {"invalid UTF-8", {"silence", "add", "--tag", "x", "--for", "1h", "--reason", "caf\xe9"}, "not valid UTF-8"},
        {"an author of two lines", {"ack", Silent, "--reason", "known", "--author", "a\r\nb"}, "line break"},
        {"no end", {"silence", "add", "--site", Silent, "--reason", "x"}, "--for and --until"},
        {"longer than 90 days", {"silence", "add", "--site", Silent, "--for", "2200h", "--reason", "x"}, "90 days"},
        {"no scope", {"silence", "add", "--for", "1h", "--reason", "x"}, "--site, --group"},
        {"a network that is none", {"silence", "add", "--cidr", "10.0.0.1/33", "--for", "1h", "--reason", "x"},
         "prefix length"},
        {"an unknown silence", {"silence", "end", "999"}, "no silence 999"},
        {"an unknown site", {"ack", "10.77.0.1", "--reason", "x"}, "no site 10.77.0.1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(command(c.args, &out, &err), 2) << c.name << ": " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    }
    ASSERT_EQ(command({"silence", "list"}, &out, &err), 0) << err;
    // The header alone is left, so not one of the refused commands stored a row.
    EXPECT_EQ(out, "id\tkind\tscope\tfrom\tuntil\tauthor\treason\n") << "nothing refused was kept";

    // These 4096 bytes lack the header of an SQLite file. The arguments are valid, so the status
    // is 1, for the file, and not 2.
    dir.write("broken.sqlite", std::string(4096, 'z'));
    EXPECT_EQ(command({"silence", "add", "--site", Silent, "--for", "1h", "--reason", "x", "--history",
                       dir.file("broken.sqlite")},
                      &out, &err),
              1)
        << err;
}

}  // namespace
}  // namespace quorlan::test
