// quorlan-monitor export over a history file the test writes, its output read back by
// Python's own csv and json modules.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "history/HistoryDatabase.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace quorlan::test {
namespace {

using namespace std::chrono_literals;
using Rows = std::vector<std::vector<std::string>>;

// On a full hour, so offsets in multiples of 3600'000 ms land on full hours: offset 2 * 3600'000
// is 11:00 in the zone below, which the tests read back as hour "11".
constexpr std::int64_t kT0 = 1'800'000'000'000;  // 2027-01-15T08:00:00Z, 09:00 in the zone below
// The rule is spelled out in the variable itself, so the expected +01:00 needs neither the
// machine's own zone nor its zone files; January lies outside the summer time it describes.
const char* const Zone = "TZ=CET-1CEST,M3.5.0,M10.5.0/3";

const SiteKey Plant{"127.0.0.1", "Plant 1"};
// Quotes, commas, both line breaks, and bytes that are not UTF-8 (read as Latin-1, as the
// window shows them).
const SiteKey Hostile{"127.0.0.2", "\"Quoted\", with, commas\r\nCR LF\nLF only \xFC \xE9"};
// Hostile's location as the export must write it: the single bytes FC and E9 become the two-byte
// UTF-8 forms of ü and é, and quotes, commas and line breaks stay as they are.
const std::string HostileUtf8 = "\"Quoted\", with, commas\r\nCR LF\nLF only ü é";

// One echo at kT0 plus the offset. The constants come back in the expected rows: 1'234 us as
// "1.234" ms and 2000 ms as "timed out after 2 s". A lost echo has zeros here, which the export
// must show as empty or null and not as 0.
ProbeSample sample(const SiteKey& site, std::int64_t offsetMs, bool replied) {
    ProbeSample s;
    s.site = site;
    s.sentTo = IpAddress::v4(::inet_addr(site.address.c_str()));
    s.at.wall = WallTime(std::chrono::milliseconds(kT0 + offsetMs));
    s.outcome = replied ? EchoOutcome::Reply : EchoOutcome::Timeout;
    s.valid = replied;
    s.roundTripUs = replied ? 1'234 : 0;
    s.ttl = replied ? 64 : 0;
    s.dataSize = replied ? 32 : 0;
    s.timeoutMs = 2000;
    return s;
}

// A status change at kT0 plus the offset; an empty `from` marks a site's first status. The two
// closing texts stay empty, so the evidence that the outages test expects has to come from the
// lost echo, not from the change.
StateChange change(const SiteKey& site, std::int64_t offsetMs, std::string from, std::string to) {
    return {site, {{}, WallTime(std::chrono::milliseconds(kT0 + offsetMs))}, statusFromText(from), statusFromText(to), "", ""};
}

class MonitorExport : public ::testing::Test {
protected:
    void SetUp() override {
        // Local to SetUp, so the writing side is gone before a test starts the program on the same
        // file.
        HistoryDatabase db;
        ASSERT_TRUE(db.open(history).ok());
        std::deque<ProbeSample> samples;
        for (int i = 0; i < 4; ++i) samples.push_back(sample(Plant, i * 3600'000, i != 2));  // hourly, one lost
        samples.push_back(sample(Hostile, 1'500, true));
        samples.push_back(sample(Hostile, 2'500, false));
        // Plant 1 gets an outage that ends, 11:00 to 12:00, and Hostile one that is still open,
        // since no Up follows its DOWN. The JSON test needs one of each.
        ASSERT_TRUE(db.write(samples, {change(Plant, 0, "", "Up"), change(Plant, 2 * 3600'000, "Up", "DOWN"),
                                       change(Plant, 3 * 3600'000, "DOWN", "Up"), change(Hostile, 1'500, "", "Up"),
                                       change(Hostile, 2'500, "Up", "DOWN")})
                        .ok());
    }

    // The program's exit status, its output kept in out.txt.
    int run(std::vector<std::string> args) {
        // The fixture's --history goes in front of the test's own arguments, so a case can pass a
        // second --history and have that later one count.
        args.insert(args.begin(), {QUORLAN_MONITOR_BIN, "export", "--history", history});
        ProgramRun p(args, {dir.folder(), {Zone}});
        const int status = p.wait(30s);
        // Replaced at each run, as is `err`: csv(), json() and reads of out.txt see the latest run
        // and no earlier one.
        dir.write("out.txt", p.out());
        err = p.err();
        return status;
    }

    // What Python makes of out.txt, handed back as JSON.
    nlohmann::json python(const std::string& reader) {
        // `reader` is a Python expression over the open file f. newline='' keeps the CR LF inside
        // quoted fields from being translated, and strict decoding makes a byte that is not UTF-8
        // an error instead of a replacement character.
        ProgramRun p({"python3", "-c",
                      "import csv, json, sys\n"
                      "with open(sys.argv[1], newline='', encoding='utf-8', errors='strict') as f:\n"
                      "    print(json.dumps(" + reader + "))\n",
                      dir.file("out.txt")},
                     {});
        EXPECT_EQ(p.wait(30s), 0) << p.err();
        // Python prints nothing if the reader raised. Parsing "null" then stands in for parsing
        // empty text, which would throw.
        return nlohmann::json::parse(p.out().empty() ? "null" : p.out());
    }
    // strict=True makes the module raise on malformed quoting that it would otherwise accept.
    Rows csv() { return python("list(csv.reader(f, strict=True))").get<Rows>(); }
    nlohmann::json json() { return python("json.load(f)"); }

    // Must stay ahead of `history`, whose initializer calls dir.file(): members are initialized in
    // the order of their declaration.
    TempDir dir;
    std::string history = dir.file("history.sqlite");
    std::string err;
};

TEST_F(MonitorExport, CsvParsesBackWithPythonsCsvModule) {
    ASSERT_EQ(run({}), 0) << err;
    // Rows are grouped by site and run by time within each: Hostile's 09:00:01.500 follows Plant
    // 1's 12:00.
    EXPECT_EQ(
        csv(),
        (Rows{{"time", "address", "location", "address_used", "outcome", "round_trip_ms", "ttl", "evidence"},
              {"2027-01-15T09:00:00.000+01:00", "127.0.0.1", "Plant 1", "127.0.0.1", "reply", "1.234", "64", ""},
              {"2027-01-15T10:00:00.000+01:00", "127.0.0.1", "Plant 1", "127.0.0.1", "reply", "1.234", "64", ""},
              {"2027-01-15T11:00:00.000+01:00", "127.0.0.1", "Plant 1", "127.0.0.1", "timeout", "", "",
               "timed out after 2 s"},
              {"2027-01-15T12:00:00.000+01:00", "127.0.0.1", "Plant 1", "127.0.0.1", "reply", "1.234", "64", ""},
              {"2027-01-15T09:00:01.500+01:00", "127.0.0.2", HostileUtf8, "127.0.0.2", "reply", "1.234", "64", ""},
              {"2027-01-15T09:00:02.500+01:00", "127.0.0.2", HostileUtf8, "127.0.0.2", "timeout", "", "",
               "timed out after 2 s"}}));
    EXPECT_EQ(err, "");
}

TEST_F(MonitorExport, JsonParsesBackWithPythonsJsonModule) {
    ASSERT_EQ(run({"--format", "json", "--site", Hostile.address}), 0) << err;
    const nlohmann::json rows = json();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["location"], HostileUtf8);
    EXPECT_EQ(rows[0]["round_trip_ms"], 1.234);
    EXPECT_EQ(rows[1]["evidence"], "timed out after 2 s");
    EXPECT_TRUE(rows[1]["ttl"].is_null());

    // Also covers the --name=value spelling of an option, where the run above passes name and
    // value as two arguments.
    ASSERT_EQ(run({"--format=json", "--outages"}), 0) << err;
    const nlohmann::json outages = json();
    ASSERT_EQ(outages.size(), 2u);
    EXPECT_EQ(outages[0]["down_at"], "2027-01-15T11:00:00.000+01:00");
    EXPECT_EQ(outages[0]["up_at"], "2027-01-15T12:00:00.000+01:00");
    // From the DOWN at 2 * 3600'000 ms to the Up at 3 * 3600'000 ms, given in seconds.
    EXPECT_EQ(outages[0]["duration_s"], 3600.0);
    EXPECT_EQ(outages[0]["evidence"], "timed out after 2 s");
    EXPECT_EQ(outages[1]["location"], HostileUtf8);
    EXPECT_TRUE(outages[1]["up_at"].is_null());
}

TEST_F(MonitorExport, FromIsInAndToIsOut) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> hours;  // of Plant 1's rows
    };
    // Echoes lie at 09, 10, 11 and 12 local time. The third case moves both ends 1 ms past an
    // echo: 09:00 drops out and 11:00 comes in. In the fourth, 09:00Z is 10:00 local, and a bare
    // date means its midnight. The last matches nothing, which is still exit status 0 with a
    // header line.
    const Case cases[] = {
        {{"--from", "2027-01-15T10:00"}, {"10", "11", "12"}},
        {{"--to", "2027-01-15T11:00:00+01:00"}, {"09", "10"}},
        {{"--from=2027-01-15T09:00:00.001", "--to=2027-01-15T11:00:00.001"}, {"10", "11"}},
        {{"--from", "2027-01-15T09:00:00Z", "--to", "2027-01-16"}, {"10", "11", "12"}},
        {{"--from", "2027-01-16"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--site", Plant.address});
        ASSERT_EQ(run(args), 0) << err;
        std::vector<std::string> hours;
        const Rows rows = csv();
        // Starts at 1 to skip the header. In "2027-01-15T09:00:00.000+01:00" the hour is the two
        // characters from index 11.
        for (std::size_t i = 1; i < rows.size(); ++i) hours.push_back(rows[i][0].substr(11, 2));
        EXPECT_EQ(hours, c.hours) << c.args[0] << " " << c.args[1];
    }
}

TEST_F(MonitorExport, BadOptionsAreUsageErrorsThatSayWhy) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // The first date is well formed but names a day that does not exist, and the third case pairs
    // two dates that are each valid alone.
    const Case cases[] = {
        {{"--from", "2027-02-30"}, "option --from: '2027-02-30' is not an ISO 8601 date"},
        {{"--to", "tomorrow"}, "option --to: 'tomorrow' is not an ISO 8601 date"},
        {{"--from", "2027-01-16", "--to", "2027-01-15"}, "--from must lie before --to"},
        {{"--format", "xml"}, "option --format: 'xml' is neither csv nor json"},
        {{"--site"}, "option --site needs a value"},
        {{"--once"}, "unknown option --once of export"},
        {{"extra"}, "unexpected argument extra"},
        {{"--config", "/nonexistent/trov.ini"}, "/nonexistent/trov.ini: no such file"},
        {{"--history", "/nonexistent/history.sqlite"}, "no history file at /nonexistent/history.sqlite"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), 2) << c.says;
        // Searched for, not compared whole, so standard error may hold more than the reason.
        EXPECT_NE(err.find("quorlan-monitor: " + c.says), std::string::npos) << err;
        EXPECT_EQ(dir.read("out.txt"), "") << c.says;
    }
    EXPECT_FALSE(std::filesystem::exists("/nonexistent/history.sqlite"));
}

TEST_F(MonitorExport, HelpNamesEveryOption) {
    ASSERT_EQ(run({"--help"}), 0) << err;
    const std::string help = dir.read("out.txt");
    EXPECT_EQ(help.rfind("Usage: quorlan-monitor export [--from TIME] [--to TIME] [--site ADDRESS] [--outages]", 0), 0u)
        << help;
    // The two spaces tie the match to the indented list of options; in the usage line an option
    // follows a bracket, so being named there is not enough.
    for (const char* option : {"--from", "--to", "--site", "--outages", "--format", "--config", "--history", "--output"})
        EXPECT_NE(help.find(std::string("  ") + option), std::string::npos) << option;
}

// A user reading a service's history may not write its folder, where the reader of a file in
// WAL mode would make its -shm file; the path holds what a file: URI must escape.
TEST_F(MonitorExport, ReadsAFileInAFolderItMayNotWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the export as another user";
    const std::string odd = dir.file("history %?#.sqlite");
    // This moves the main file alone, so the rows must already be in it and not in a -wal file
    // beside it. SQLite folds the WAL back when the last connection closes.
    std::filesystem::rename(history, odd);
    ::chmod(dir.folder().c_str(), 0755);
    ::chmod(odd.c_str(), 0644);
    // User 65534 without extra groups falls under the "other" bits set above: it may read the file
    // and enter the folder, but create nothing there. Started directly because run() has no place
    // for the setpriv prefix.
    ProgramRun p({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QUORLAN_MONITOR_BIN, "export",
                  "--history", odd, "--site", Hostile.address},
                 {dir.folder(), {Zone}});
    ASSERT_EQ(p.wait(30s), 0) << p.err();
    dir.write("out.txt", p.out());
    // The header and Hostile's two echoes. The line breaks within the location do not add rows, as
    // the csv module counts records.
    EXPECT_EQ(csv().size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(odd + "-shm"));
}

TEST_F(MonitorExport, AReaderThatGoesAwayEndsItQuietly) {
    {
        HistoryDatabase db;
        ASSERT_TRUE(db.open(history).ok());
        std::deque<ProbeSample> many;
        // 100'000 rows come to several megabytes, far more than a pipe holds, so the program is
        // bound to write after its reader has gone and cannot finish into the buffer.
        for (int i = 0; i < 100'000; ++i) many.push_back(sample(Plant, 10 * 3600'000 + i, true));
        ASSERT_TRUE(db.write(many, {}).ok());
    }
    ProgramRun p({QUORLAN_MONITOR_BIN, "export", "--history", history}, {dir.folder(), {Zone}});
    p.closeOutput();
    EXPECT_EQ(p.wait(30s), 0);
    EXPECT_EQ(p.err(), "");
}

// Waits until the export to `target` has written something: into a file named after the
// target (itself, or one beside it) that holds more than the `before` bytes. False if the
// export ended first.
bool exportUnderWay(ProgramRun& p, const std::string& target, std::size_t before) {
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    const std::string name = std::filesystem::path(target).filename().string();
    // 20'000 rounds with a 500 us pause each: after 10 s or a little more without growth the
    // answer is false as well.
    for (int i = 0; i < 20'000; ++i) {
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().filename().string().rfind(name, 0) == 0 && e.file_size() > before) return true;
        // With WNOHANG the result is 0 while the export still runs. Any other result means it has
        // ended, and its exit status may be collected here, so a caller must not wait for that
        // status after a false.
        if (::waitpid(p.pid(), nullptr, WNOHANG) != 0) return false;
        ::usleep(500);
    }
    return false;
}

// SIGKILL in the middle of `export --output FILE` leaves the file as it was (the old one, or
// none); the next export completes it and clears what the killed one left behind.
TEST_F(MonitorExport, OutputIsWrittenWholeOrNotAtAll) {
    {
        HistoryDatabase db;
        ASSERT_TRUE(db.open(history).ok());
        std::deque<ProbeSample> many;
        // Enough rows to keep the export busy while the test looks for its file; each seventh echo
        // is lost, so both kinds of row are written.
        for (int i = 0; i < 300'000; ++i) many.push_back(sample(Plant, 10 * 3600'000 + i, i % 7 != 0));
        ASSERT_TRUE(db.write(many, {}).ok());
    }
    const std::string target = dir.file("export.csv");
    // The case without a file has to come first, because the second one creates the target.
    for (const char* before : {"", "an export of yesterday\n"}) {
        SCOPED_TRACE(*before ? "over an old file" : "no file before");
        if (*before) dir.write("export.csv", before);
        ProgramRun p({QUORLAN_MONITOR_BIN, "export", "--history", history, "--output", target}, {dir.folder(), {Zone}});
        // The old text's length, 23 bytes, is the floor, so that the old file itself does not
        // count as output.
        ASSERT_TRUE(exportUnderWay(p, target, std::strlen(before))) << "the export ended before it could be killed";
        p.signal(SIGKILL);
        // A death by signal is reported the way a shell does it: 128 + 9 = 137.
        EXPECT_EQ(p.wait(30s), 128 + SIGKILL);
        EXPECT_EQ(std::filesystem::exists(target), *before != '\0');
        if (*before) {
            EXPECT_EQ(dir.read("export.csv"), before);
        }
    }

    ASSERT_EQ(run({"--output", target}), 0) << err;
    EXPECT_EQ(dir.read("out.txt"), "") << "nothing on standard output";
    const std::string whole = dir.read("export.csv");
    // The same export to standard output is the yardstick: the file must match it byte for byte.
    ASSERT_EQ(run({}), 0) << err;
    EXPECT_EQ(whole, dir.read("out.txt"));
    for (const auto& e : std::filesystem::directory_iterator(dir.folder()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();

    // A file that cannot be written is a failure at run time, status 1, as opposed to the 2 of the
    // usage errors.
    EXPECT_EQ(run({"--output", dir.file("no-such-folder/export.csv")}), 1);
    EXPECT_EQ(err.rfind("quorlan-monitor: cannot write " + dir.file("no-such-folder/export.csv") + ": No such file or directory", 0), 0u) << err;
}

}  // namespace
}  // namespace quorlan::test
