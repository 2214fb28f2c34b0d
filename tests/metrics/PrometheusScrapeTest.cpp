/*
 * Runs the monitor core, its metrics server and a real Prometheus together in a network namespace
 * of their own, then asks Prometheus over its query API what it has seen. Echo requests to one of
 * five loopback hosts are dropped, so that host must end up down with a loss of 1 and the others
 * up with almost none. The work happens in monitorScrapedByPrometheus, run in a child process,
 * which hands back a report of strings for the test to judge. Inside it the event loop keeps the
 * calling thread while a second thread sends the queries.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "metrics/MetricsExposition.h"
#include "metrics/MetricsServer.h"
#include "monitor/MonitorCycle.h"
#include "net/IcmpEchoService.h"
#include "net/PollEventLoop.h"
#include "tests/net/live/ChildNetns.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TempDir.h"

namespace quorlan::nettest {
namespace {

using namespace std::chrono_literals;

// A real Prometheus scrapes the real monitor core, which probes five loopback hosts in a
// namespace of the test's own, one of them silenced by nftables. The headless program
// is not on this branch: the test process runs the core itself, as that program would.
const std::vector<std::string> kHosts = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                                         "127.0.0.6"};
const std::string kSilent = "127.0.0.4";
constexpr int kPrometheusPort = 9090;  // free: the namespace is new

void silence(const std::string& address) {
    // Table, chain and rule must come in this order, since each names the one before. The drop
    // sits on the input side and matches echo requests to this address only, so the request leaves
    // normally and just gets no answer.
    runOrSkip({"nft", "add", "table", "inet", "t"});
    runOrSkip({"nft", "add", "chain", "inet", "t", "in", "{ type filter hook input priority 0; }"});
    runOrSkip({"nft", "add", "rule", "inet", "t", "in", "ip", "daddr", address, "icmp", "type",
               "echo-request", "drop"});
}

// Prometheus as a child that dies with this process, even when it is killed.
class PrometheusServer {
  public:
    PrometheusServer(const test::TempDir& dir, int targetPort) {
        // Checked before the fork, so that a missing program is a skip and not a child that exits
        // at once.
        if (::access("/usr/bin/prometheus", X_OK) != 0)
            throw Skip{"prometheus is not installed (Debian package prometheus)"};
        // increase() needs at least two points within its window, so a scrape each second gives
        // the loss query a value early on.
        dir.write("prometheus.yml",
                  "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                  "scrape_configs:\n  - job_name: quorlan\n    static_configs:\n"
                  "      - targets: ['127.0.0.1:" +
                      std::to_string(targetPort) + "']\n");
        const std::vector<std::string> argv = {
            "/usr/bin/prometheus", "--config.file=" + dir.file("prometheus.yml"),
            "--storage.tsdb.path=" + dir.file("data"),
            "--web.listen-address=127.0.0.1:" + std::to_string(kPrometheusPort)};
        const std::string log = dir.file("prometheus.log");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            // execv wants an array of pointers ended by a null; the strings themselves stay owned
            // by argv.
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        // Throwing here leaves the object unbuilt, so the destructor does not run with pid_ at -1,
        // which kill() would take to mean every process it may signal.
        if (pid_ < 0) throw std::runtime_error("fork failed");
    }
    ~PrometheusServer() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_ = -1;
};

std::string urlEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned so that bytes above 127 are valid for isalnum and index the table
    // correctly. An opening bracket, 5B in hex, becomes %5B.
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// address -> value of an instant query's vector result, read from Prometheus's JSON.
std::map<std::string, std::string> queryByAddress(const std::string& promql) {
    const test::HttpResponse r =
        test::httpGet("127.0.0.1", kPrometheusPort, "/api/v1/query?query=" + urlEncoded(promql));
    std::map<std::string, std::string> out;
    if (r.status != 200) return out;
    for (std::size_t at = 0; (at = r.body.find("\"address\":\"", at)) != std::string::npos;) {
        // Skips the 11 characters of "address":" to reach the address itself. The value follows as
        // a pair of time and quoted number, so the first comma and quote after "value":[ lead to
        // the number.
        at += 11;
        const std::string address = r.body.substr(at, r.body.find('"', at) - at);
        const std::size_t value = r.body.find("\"value\":[", at);
        if (value == std::string::npos) break;
        const std::size_t open = r.body.find(",\"", value) + 2;
        out[address] = r.body.substr(open, r.body.find('"', open) - open);
    }
    return out;
}

const std::string kUp = "quorlan_site_up";
// The division pairs series with equal labels, so a host that never answers needs its reply count
// present at 0: then 1 - 0 / requests gives 1.
const std::string kLoss =
    "1 - increase(quorlan_echo_response_duration_seconds_count[1m]) / "
    "increase(quorlan_echo_requests_total[1m])";

bool settled(const std::map<std::string, std::string>& up,
             const std::map<std::string, std::string>& loss) {
    // Early answers can lack hosts; the sizes are compared first because at() throws for a missing
    // one.
    if (up.size() != kHosts.size() || loss.size() != kHosts.size()) return false;
    for (const auto& host : kHosts) {
        const bool silent = host == kSilent;
        if (up.at(host) != (silent ? "0" : "1")) return false;
        // With no replies the loss is exactly 1 and can be compared as text; the others are
        // quotients of floating-point numbers and get a small tolerance.
        if (silent ? loss.at(host) != "1" : std::stod(loss.at(host)) > 0.001) return false;
    }
    return true;
}

std::string joined(const std::map<std::string, std::string>& values) {
    std::string out;
    for (const auto& [address, value] : values) out += address + ":" + value + " ";
    return out;
}

Report monitorScrapedByPrometheus() {
    silence(kSilent);
    PollEventLoop loop;
    IcmpEchoService service(loop);
    if (service.method() == EchoMethod::None) throw Skip{service.unavailableReason()};
    ProgramState state;
    state.settings = {1, 1, 0, 1, static_cast<std::int16_t>(kHosts.size())};
    state.clockText = "Mon Dec 21, 2026 05:30:00";
    SiteGrid grid;
    // One row more than there are hosts: row 0 is the fixed heading, so host i goes into row i +
    // 1.
    grid.setRowCount(static_cast<int>(kHosts.size()) + 1);
    grid.setFixedRows(1);
    for (std::size_t i = 0; i < kHosts.size(); ++i) {
        grid.setCell(SiteGrid::Address, static_cast<int>(i) + 1, kHosts[i]);
        // The quotes make Prometheus read an escaped label value.
        grid.setCell(SiteGrid::Location, static_cast<int>(i) + 1,
                     "Host \"" + std::to_string(i) + "\"");
    }
    WindowTimers timers(loop);
    timers.packetTimer->setInterval(0);
    timers.siteTimer->setInterval(1000);
    test::FakeStatusPanels panels;
    test::FakeLogLines log;
    test::FakeWindowShell window;
    EchoProbe probe(service, state);
    MonitorCycle cycle(MonitorDeps{state, grid, timers, panels, log, window, probe, loop});

    MetricsExposition exposition("1.0");
    // The list goes in before the subscription and before resume(), because samples of unlisted
    // sites are not counted.
    exposition.listLoaded(sitesOf(grid));
    cycle.events().subscribe(exposition);
    MetricsServerStart started = startMetricsServer("127.0.0.1:0", exposition);
    if (!started.server) throw std::runtime_error(started.error);
    test::TempDir dir;
    PrometheusServer prometheus(dir, started.server->port());

    // The loop runs here; the queries go out from a thread of their own meanwhile.
    std::atomic<bool> done{false};
    // Only the asking thread writes these, and they are read after the join, so they need no lock.
    std::map<std::string, std::string> up, loss;
    std::thread asker([&] {
        // 80 waits of half a second are at least 40 seconds, within the loop's limit of 50 if the
        // queries are quick. Setting "done" after the last try ends the loop even when the values
        // never settled.
        for (int i = 0; i < 80 && !done; ++i) {
            std::this_thread::sleep_for(500ms);
            auto u = queryByAddress(kUp);
            auto l = queryByAddress(kLoss);
            up = u;
            loss = l;
            if (settled(u, l)) done = true;
        }
        done = true;
    });
    cycle.resume();
    loop.runUntil([&] { return done.load(); }, 50s);
    asker.join();
    cycle.shutdown();
    // The exposition is declared after the cycle and destroyed before it, so it must be taken off
    // the event list first.
    cycle.events().unsubscribe(exposition);
    return {{"settled", std::to_string(settled(up, loss))},
            {"up", joined(up)},
            {"loss", joined(loss)},
            {"prometheusLog", dir.read("prometheus.log").substr(0, 300)}};
}

TEST(PrometheusScrape, ARealPrometheusSeesTheSilentHostDownWithLossOneAndTheOthersUp) {
    const ChildRun child = inOwnNetns(monitorScrapedByPrometheus);
    if (child.kind == ChildRun::Kind::Skipped) GTEST_SKIP() << child.why;
    ASSERT_EQ(child.kind, ChildRun::Kind::Done) << child.why;
    std::printf("[ metrics  ] Prometheus: quorlan_site_up %s; loss %s\n",
                child.report.at("up").c_str(), child.report.at("loss").c_str());
    // The verdict is that of settled() on the last answers, as text; on failure both maps and the
    // start of the Prometheus log are shown.
    EXPECT_EQ(child.report.at("settled"), "1")
        << "up: " << child.report.at("up") << "\nloss: " << child.report.at("loss") << "\n"
        << child.report.at("prometheusLog");
}

}  // namespace
}  // namespace quorlan::nettest
