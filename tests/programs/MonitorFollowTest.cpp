#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "tests/programs/MonitorFixture.h"
#include "tests/programs/ProgramHistory.h"
#include "tests/support/HttpClient.h"
#include "tests/support/LoopbackPort.h"

namespace quorlan::test {
namespace {

using namespace std::chrono_literals;

std::string infoOf(const std::string& address, const std::string& location, const std::string& group) {
    return "quorlan_site_info{address=\"" + address + "\",location=\"" + location + "\",group=\"" + group +
           "\",tags=\"\",parent=\"\"} 1";
}

class MonitorFollow : public MonitorProgram {
protected:
    // Scrapes until `line` is in the exposition or `limit` passes.
    bool scrapeShows(const std::string& line, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            if (httpGet("127.0.0.1", port, "/metrics").body.find(line) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // Waits `limit` for standard error to hold `text` `times` times.
    static bool errSays(ProgramRun& m, const std::string& text, int times, std::chrono::milliseconds limit) {
        const auto count = [&] {
            int n = 0;
            for (std::size_t at = m.err().find(text); at != std::string::npos; at = m.err().find(text, at + 1)) ++n;
            return n;
        };
        const auto end = std::chrono::steady_clock::now() + limit;
        while (count() < times && std::chrono::steady_clock::now() < end) m.waitForOutput([](const std::string&) { return false; }, 100ms);
        return count() >= times;
    }
    int port = freeLoopbackPort();
};

// The rules file and the list edited under a running monitor: each takes effect within
// 2 s of its second of quiet; the sites that stay print nothing again; a broken rules file
// keeps the rules in force and is said once, also at SIGHUP.
TEST_F(MonitorFollow, EditedFilesTakeEffectAndTheSitesThatStaySayNothing) {
    dir.write("quorlan-rules.yaml", "groups:\n  - name: First\n    match: 127.0.9.1\n");
    ProgramRun monitor({Monitor, "--metrics", "127.0.0.1:" + std::to_string(port), "--history", dir.file("h.sqlite")},
                       {dir.folder()});
    ASSERT_TRUE(monitor.waitForOutput([](const std::string& out) { return hasLines(out, 0, kHosts.size()); }, 30s))
        << monitor.err();
    EXPECT_NE(monitor.err().find("5 sites read from " + dir.file("sites.dat") + "; 0 lines skipped"), std::string::npos)
        << monitor.err();
    ASSERT_TRUE(scrapeShows(infoOf("127.0.9.1", "Alpha", "First"), 5s));
    const std::size_t firstPass = monitor.out().size();

    dir.write("quorlan-rules.yaml", "groups:\n  - name: Second\n    match: 127.0.9.0/29\n");
    EXPECT_TRUE(scrapeShows(infoOf("127.0.9.4", "Delta", "Second"), 3s)) << monitor.err();

    std::vector<Host> more = kHosts;
    more.push_back({"127.0.9.6", "Foxtrot"});
    dir.write("sites.dat", datOf(more));
    ASSERT_TRUE(monitor.waitForOutput([&](const std::string& out) { return hasLines(out, firstPass, 1); }, 10s));
    EXPECT_TRUE(scrapeShows(infoOf("127.0.9.6", "Foxtrot", "Second"), 3s));

    dir.write("quorlan-rules.yaml", "groups:\n  - name: Third\n    match: 127.0.9.1\n    down_afer: 2\n");
    const std::string kept = "The rules stay as they were: " + dir.file("quorlan-rules.yaml") +
                             ":4:5: unknown key 'down_afer' in a group (did you mean 'down_after'?).";
    EXPECT_TRUE(errSays(monitor, kept, 1, 3s)) << monitor.err();
    monitor.signal(SIGHUP);
    EXPECT_TRUE(errSays(monitor, "6 sites read from", 3, 3s)) << monitor.err();
    EXPECT_TRUE(scrapeShows(infoOf("127.0.9.1", "Alpha", "Second"), 1s)) << "the rules in force stay";
    // Let the cycle go round once more: the sites that stayed are still what they were.
    std::this_thread::sleep_for(4s);
    EXPECT_FALSE(errSays(monitor, kept, 2, 0ms)) << monitor.err();
    EXPECT_EQ(linesWithoutClock(monitor.out().substr(firstPass)),
              (std::vector<std::string>{"Up\t127.0.9.6\t<clock>\tFoxtrot"}));
    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(), 0) << monitor.err();
}

}  // namespace
}  // namespace quorlan::test

namespace quorlan::test {
namespace {

std::int64_t echoesUntilDown(const std::string& path, const std::string& address) {
    sqlite3* db = nullptr;
    std::int64_t n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const char* sql = "SELECT COUNT(*) FROM echoes JOIN sites ON sites.id = echoes.site JOIN changes ON "
                          "changes.site = echoes.site AND changes.new_status = 'DOWN' "
                          "WHERE sites.address = ? AND echoes.at <= changes.at";
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, address.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

// Live: two silenced hosts, one with down_after 1 and one with down_after 4 in the rules
// file. --once visits each until it is decided: the first is DOWN after one visit, the
// second after four, as the echoes the history holds until each DOWN show.
TEST_F(MonitorProgram, EachSilencedHostGoesDownAfterItsOwnDownAfter) {
    filter.silence("127.0.9.1");
    dir.write("trov.ini", "[Ping]\r\nPing1=1\r\nPing2=1\r\nPing3=20\r\nPing4=0\r\nSitesAtOnce=5\r\nDownAfter=2\r\n"
                          "[DatFile]\r\nDatFile=" + dir.file("sites.dat") + "\r\n");
    dir.write("quorlan-rules.yaml", "sites:\n  - address: 127.0.9.1\n    down_after: 1\n"
                                    "  - address: " + Silent + "\n    down_after: 4\n");
    ProgramRun run({Monitor, "--once", "--history", dir.file("h.sqlite")}, {dir.folder()});
    EXPECT_EQ(run.wait(), 1) << run.err();
    const std::vector<std::string> lines = linesWithoutClock(run.out());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DOWN\t127.0.9.1\t<clock>\tAlpha"), lines.end()) << run.out();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DOWN\t" + Silent + "\t<clock>\tCharlie silent"), lines.end());
    // The echoes each had until its DOWN: a visit is one packet and its retry.
    EXPECT_EQ(echoesUntilDown(dir.file("h.sqlite"), "127.0.9.1"), 2) << "one visit";
    EXPECT_EQ(echoesUntilDown(dir.file("h.sqlite"), Silent), 8) << "four visits";
}

}  // namespace
}  // namespace quorlan::test
