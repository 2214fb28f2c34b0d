#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/live/ChildNetns.h"
#include "tests/net/live/DnsNamespace.h"
#include "tests/programs/MonitorFixture.h"
#include "tests/support/HttpClient.h"

namespace quorlan::test {
namespace {

using namespace std::chrono_literals;

// The test's own thread in a named namespace while this lives, so that what it starts
// (the monitor, nft) and its own connections share that namespace's loopback.
class InNamespace {
public:
    explicit InNamespace(const std::string& name) : home_(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {
        const int there = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        entered_ = there >= 0 && home_ >= 0 && ::setns(there, CLONE_NEWNET) == 0;
        if (there >= 0) ::close(there);
    }
    ~InNamespace() {
        if (entered_) ::setns(home_, CLONE_NEWNET);
        if (home_ >= 0) ::close(home_);
    }
    bool entered() const { return entered_; }

private:
    int home_;
    bool entered_ = false;
};

constexpr int MetricsPort = 9464;  // the namespace's own loopback: no other test is there

// quorlan-monitor in a namespace whose resolv.conf points at a dnsmasq there, over a list
// of three names: two served (gw.ln.test, db.ln.test) and one the server does not know.
// The command records its arguments and every QUORLAN_* variable, one file per run.
class MonitorDns : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            dns_ = std::make_unique<nettest::DnsNamespace>("qldns" + std::to_string(::getpid()));
        } catch (const nettest::Skip& skip) {
            GTEST_SKIP() << skip.reason;
        }
        dns_->serve(served_);
        inside_ = std::make_unique<InNamespace>(dns_->name());
        ASSERT_TRUE(inside_->entered());
        if (const auto why = filter.create(); !why.empty()) GTEST_SKIP() << why;
        std::filesystem::create_directory(dir.file("runs"));
        dir.write("record.sh", "#!/bin/sh\nout='" + dir.file("runs") + "'/run.$1.$2.$$\n"
                               "{ printf '%s\\n' \"$@\"; env | grep '^QUORLAN_' | sort; } > \"$out.part\"\n"
                               "mv \"$out.part\" \"$out\"\n");
        ::chmod(dir.file("record.sh").c_str(), 0755);
        dir.write("sites.dat", "gw.ln.test\tGateway\r\ndb.ln.test\tDepot\r\ngone.ln.test\tGone\r\n");
        dir.write("trov.ini", trovIni(dir.file("sites.dat")) + "[Alerts]\r\nCommand=" + dir.file("record.sh") +
                                  "\r\n[Metrics]\r\nListen=127.0.0.1:" + std::to_string(MetricsPort) + "\r\n");
    }
    void TearDown() override {
        monitor_.reset();
        inside_.reset();
        dns_.reset();
    }

    ProgramRun& start() {
        monitor_ = std::make_unique<ProgramRun>(
            std::vector<std::string>{"ip", "netns", "exec", dns_->name(), Monitor, "--history",
                                     dir.file("history.sqlite")},
            ProgramRun::Options{dir.folder()});
        return *monitor_;
    }
    // Runs recorded so far, by the name of their file: "<status>.<address>.<pid>".
    std::map<std::string, std::string> runs() const {
        std::map<std::string, std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.file("runs"))) {
            const std::string name = e.path().filename().string();
            if (name.find(".part") == std::string::npos) out[name.substr(4)] = dir.read("runs/" + name);
        }
        return out;
    }
    // The one run of `status` for `address`, once it is there; "" after 20 s without it.
    std::string runOf(const std::string& status, const std::string& address) const {
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(100ms)) {
            std::string found;
            int count = 0;
            for (const auto& [name, text] : runs())
                if (name.starts_with(status + "." + address + ".")) found = text, ++count;
            if (count == 1) return found;
        }
        return "";
    }
    std::string scrape() const { return httpGet("127.0.0.1", MetricsPort, "/metrics").body; }
    // A scrape that holds `text`, or the last one after 5 s: the series is set in the turn
    // that writes the line, a moment after it.
    std::string scrapeHolding(const std::string& text) const {
        std::string body;
        for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(50ms))
            if ((body = scrape()).find(text) != std::string::npos) break;
        return body;
    }
    // Waits for standard error to hold `line` as a whole line, up to 30 s.
    static bool saysOnStderr(ProgramRun& run, const std::string& line) {
        const auto said = [&] {
            const auto lines = linesOf(run.err());
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end && !said();)
            run.waitForOutput([](const std::string&) { return false; }, 200ms);
        return said();
    }
    static long countOf(const std::string& text, const std::string& line) {
        const auto lines = linesOf(text);
        return std::count(lines.begin(), lines.end(), line);
    }

    std::string served_ = "127.0.5.1 gw.ln.test\n127.0.5.2 db.ln.test\n";
    std::unique_ptr<nettest::DnsNamespace> dns_;
    std::unique_ptr<InNamespace> inside_;
    EchoFilter filter;
    TempDir dir;
    std::unique_ptr<ProgramRun> monitor_;
};

std::string variables(const std::map<std::string, std::string>& set) {
    const char* const all[] = {"ADDRESS", "BEHIND", "BEHIND_SITES", "EVIDENCE", "LAST_FAILURE", "LOCATION", "NEW_IP", "OLD_IP",
                               "PATH",    "STATUS",   "TIME",         "TRACE",    "TRACE_OF"};
    std::string out;
    for (const char* name : all) {
        const auto it = set.find(name);
        out += "QUORLAN_" + std::string(name) + "=" + (it == set.end() ? "" : it->second) + "\n";
    }
    return out;
}

// A name the server does not know is DOWN with the resolver's words, counted as a resolve
// error and not traced; a server that stops and comes back is one line each on stderr and
// quorlan_resolver_up 0, then 1, while the names go on at their kept addresses.
TEST_F(MonitorDns, ANameNotFoundAndAServerThatStopsAndComesBack) {
    ProgramRun& run = start();
    ASSERT_TRUE(run.waitForOutput([](const std::string& out) { return hasLines(out, 0, 3); }, 20s)) << run.err();
    const std::vector<std::string> lines = linesOf(run.out());
    ASSERT_EQ(lines.size(), 3u) << run.out();
    std::vector<std::string> shapes;
    for (const auto& l : lines) shapes.push_back(l.substr(0, l.find('\t', l.find('\t') + 1)));
    std::sort(shapes.begin(), shapes.end());
    EXPECT_EQ(shapes, (std::vector<std::string>{"DOWN\tgone.ln.test", "Up\tdb.ln.test", "Up\tgw.ln.test"}));

    const std::string down = runOf("DOWN", "gone.ln.test");
    ASSERT_FALSE(down.empty()) << run.err();
    const std::string clock = linesOf(down).at(2);
    EXPECT_EQ(down, "DOWN\ngone.ln.test\n" + clock + "\nGone\n" +
                        variables({{"ADDRESS", "gone.ln.test"},
                                   {"EVIDENCE", "name not found: gone.ln.test"},
                                   {"LAST_FAILURE", "name not found: gone.ln.test"},
                                   {"LOCATION", "Gone"},
                                   {"STATUS", "DOWN"},
                                   {"TIME", clock}}));
    EXPECT_EQ(runOf("TRACE", "gone.ln.test"), "TRACE\ngone.ln.test\n" + clock + "\nGone\n" +
                                  variables({{"ADDRESS", "gone.ln.test"},
                                             {"LOCATION", "Gone"},
                                             {"PATH", "not traced: name not found"},
                                             {"STATUS", "TRACE"},
                                             {"TIME", clock},
                                             {"TRACE_OF", "DOWN"}}));
    std::string metrics = scrape();
    const std::string gone = "{address=\"gone.ln.test\",ip=\"\",location=\"Gone\",reason=\"";
    EXPECT_NE(metrics.find("quorlan_echo_failures_total" + gone + "resolve_error\"}"), std::string::npos) << metrics;
    EXPECT_EQ(metrics.find("quorlan_echo_failures_total" + gone + "send_error\"}"), std::string::npos);
    EXPECT_NE(metrics.find("\nquorlan_resolver_up 1\n"), std::string::npos);

    dns_->stopServer();
    const std::string downLine = "resolver down: no DNS server answered (refused or unreachable)";
    ASSERT_TRUE(saysOnStderr(run, downLine)) << run.err();
    metrics = scrapeHolding("\nquorlan_resolver_up 0\n");
    EXPECT_NE(metrics.find("\nquorlan_resolver_up 0\n"), std::string::npos) << metrics;
    // Every name is looked up again 5 s after its last answer: many failures, one episode.
    std::this_thread::sleep_for(12s);
    dns_->restartServer();
    ASSERT_TRUE(saysOnStderr(run, "resolver up")) << run.err();
    EXPECT_NE(scrapeHolding("\nquorlan_resolver_up 1\n").find("\nquorlan_resolver_up 1\n"), std::string::npos);
    EXPECT_EQ(countOf(run.err(), downLine), 1) << run.err();
    EXPECT_EQ(countOf(run.err(), "resolver up"), 1) << run.err();
    EXPECT_EQ(linesOf(run.out()).size(), 3u) << "the kept addresses answered: no change\n" << run.out();

    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 0) << run.err();
}

// A name whose record moves is told on stderr and runs the command with AddressChanged and
// both addresses; moved to an address that does not answer, it goes DOWN as any site.
TEST_F(MonitorDns, ANameThatMovesToADeadAddressIsToldThenGoesDown) {
    ProgramRun& run = start();
    ASSERT_TRUE(run.waitForOutput([](const std::string& out) { return hasLines(out, 0, 3); }, 20s)) << run.err();
    filter.silence("127.0.5.9");
    dns_->serve("127.0.5.9 gw.ln.test\n127.0.5.2 db.ln.test\n");
    ASSERT_TRUE(saysOnStderr(run, "address changed gw.ln.test: 127.0.5.1 to 127.0.5.9")) << run.err();
    ASSERT_TRUE(run.waitForOutput([](const std::string& out) { return hasLines(out, 0, 4); }, 20s)) << run.err();
    const std::string last = linesOf(run.out()).back();
    EXPECT_EQ(last.substr(0, last.find('\t', last.find('\t') + 1)), "DOWN\tgw.ln.test") << run.out();

    const std::string moved = runOf("AddressChanged", "gw.ln.test");
    ASSERT_FALSE(moved.empty()) << run.err();
    const std::string clock = linesOf(moved).at(2);
    EXPECT_EQ(moved, "AddressChanged\ngw.ln.test\n" + clock + "\nGateway\n" +
                         variables({{"ADDRESS", "gw.ln.test"},
                                    {"LOCATION", "Gateway"},
                                    {"NEW_IP", "127.0.5.9"},
                                    {"OLD_IP", "127.0.5.1"},
                                    {"STATUS", "AddressChanged"},
                                    {"TIME", clock}}));
    const std::string down = runOf("DOWN", "gw.ln.test");
    EXPECT_TRUE(down.starts_with("DOWN\ngw.ln.test\n")) << down;
    EXPECT_NE(down.find("\nQUORLAN_EVIDENCE=timed out after 1 s\n"), std::string::npos) << down;
    EXPECT_EQ(countOf(run.err(), "address changed gw.ln.test: 127.0.5.1 to 127.0.5.9"), 1) << run.err();

    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 0) << run.err();
}

}  // namespace
}  // namespace quorlan::test
