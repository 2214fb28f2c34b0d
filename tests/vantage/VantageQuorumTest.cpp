/*
 * Builds a small network on one machine and follows an alert through it. The target is an address
 * on the test side's loopback; each vantage is a network namespace joined to that side by a veth
 * pair. Metrics go from the monitor to the agent beside it, over the link to the central
 * Prometheus, whose rules fire to Alertmanager and on to the webhook receiver. The test watches
 * both ends, polling the centre's query API and reading what the receiver got. A vantage must be
 * created before it is started, because start() runs its programs inside the namespace create()
 * made.
 */
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/MonitorFixture.h"
#include "tests/support/AlertmanagerServer.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/HttpClient.h"
#include "tests/support/PrometheusServer.h"

namespace quorlan::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kTarget = "10.99.0.1";

// A child in the background, its output in `log`, killed with the test.
pid_t spawnLogged(const std::vector<std::string>& argv, const std::string& log) {
    // The pid returned stays that of the wanted program even when argv begins with nsenter, which
    // execs its command in place here. A kill and waitpid on it therefore reach the monitor or
    // Prometheus itself.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // One open file serves both stdout and stderr, in append mode, so the two streams add to
        // the log without overwriting each other.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // execvp wants a null-terminated array of pointers. They borrow from argv, which stays
        // alive in the child until exec replaces the process.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// A file that cannot be opened gives an empty string, not an error.
std::string shipped(const std::string& name) {
    std::ifstream in(std::string(QUORLAN_SOURCE_DIR) + "/packaging/prometheus/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One vantage: a namespace of its own linked to the test's, a route to the target through
// it, quorlan-monitor watching the target, and a Prometheus in agent mode writing to the
// centre. New connections into it are dropped: the centre cannot reach it.
struct Vantage {
    int index = 0;
    pid_t holder = -1;
    std::vector<pid_t> children;

    // The start of a command line that runs what follows in the holder's network namespace. Only
    // the network is switched: files and paths are the test's own, so TempDir paths work inside.
    std::vector<std::string> inside() const { return {"nsenter", "--net=/proc/" + std::to_string(holder) + "/ns/net"}; }
    int there(std::vector<std::string> argv) const {
        std::vector<std::string> full = inside();
        full.insert(full.end(), argv.begin(), argv.end());
        return run(full);
    }
    std::string hub() const { return "10.202." + std::to_string(index) + ".1"; }

    // Returns an empty string on success and otherwise the reason, which the caller's ASSERT_EQ
    // prints. The index is set first because the names and hub() are made from it.
    std::string create(int i) {
        index = i;
        std::string why;
        holder = holdNetworkNamespace(why);
        if (holder < 0) return why;
        const std::string a = "qv" + std::to_string(i) + "a", b = "qv" + std::to_string(i) + "b";
        const std::string net = "10.202." + std::to_string(i) + ".";
        // The peer end is born inside the holder's namespace, so it is configured through there()
        // and the near end through run(). The route comes last: its gateway is reachable only once
        // the /30 address is on an interface that is up.
        if (run({"ip", "link", "add", a, "type", "veth", "peer", "name", b, "netns", std::to_string(holder)}) != 0 ||
            run({"ip", "addr", "add", net + "1/30", "dev", a}) != 0 || run({"ip", "link", "set", a, "up"}) != 0 ||
            there({"ip", "link", "set", "lo", "up"}) != 0 || there({"ip", "addr", "add", net + "2/30", "dev", b}) != 0 ||
            there({"ip", "link", "set", b, "up"}) != 0 || there({"ip", "route", "add", kTarget, "via", hub()}) != 0)
            return "the vantage's link could not be set up";
        if (there({"nft", "add table inet v; add chain inet v in { type filter hook input priority 0; policy accept; }; "
                          "add rule inet v in iifname " + b + " ct state new drop"}) != 0)
            return "nft refused the vantage's rule";
        return "";
    }

    // Ports 9101 and 9090 are the same in every vantage and do not clash, since each namespace has
    // its own loopback.
    void start(const TempDir& dir, int centralPort) {
        const std::string n = std::to_string(index);
        dir.write("v" + n + ".dat", kTarget + "\tTarget\r\n");
        dir.write("v" + n + ".ini", "[Ping]\r\nPing1=1\r\nPing2=1\r\nPing3=20\r\nPing4=0\r\n[DatFile]\r\nDatFile=" +
                                        dir.file("v" + n + ".dat") + "\r\n");
        // The external label is added to whatever the agent sends. Without it the three vantages
        // would write the same series, and the centre could not tell one from another or count
        // three.
        dir.write("v" + n + ".yml", "global:\n  scrape_interval: 1s\n  external_labels: {vantage: v" + n +
                                        "}\nscrape_configs:\n  - job_name: quorlan\n    static_configs:\n"
                                        "      - targets: ['127.0.0.1:9101']\nremote_write:\n  - url: http://" +
                                        hub() + ":" + std::to_string(centralPort) +
                                        "/api/v1/write\n    queue_config: {batch_send_deadline: 1s}\n");
        std::vector<std::string> monitor = inside();
        for (const std::string& a : {Monitor, std::string("--config"), dir.file("v" + n + ".ini"), std::string("--history"),
                                     dir.file("v" + n + ".sqlite"), std::string("--metrics"), std::string("127.0.0.1:9101")})
            monitor.push_back(a);
        children.push_back(spawnLogged(monitor, dir.file("v" + n + "-monitor.log")));
        std::vector<std::string> agent = inside();
        for (const std::string& a : {std::string("/usr/bin/prometheus"), std::string("--enable-feature=agent"),
                                     "--config.file=" + dir.file("v" + n + ".yml"),
                                     "--storage.agent.path=" + dir.file("v" + n + "-agent"),
                                     std::string("--web.listen-address=127.0.0.1:9090")})
            agent.push_back(a);
        children.push_back(spawnLogged(agent, dir.file("v" + n + "-agent.log")));
    }

    ~Vantage() {
        for (const pid_t p : children) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
        // A holder of -1 means no namespace was made. The check matters: kill() with pid -1
        // signals every process the caller may signal.
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
    }
};

// Three vantages in agent mode write to a central Prometheus holding the shipped rules
// (their `for` cut from 2 minutes to 5 s so the test is short), which sends to a real
// Alertmanager and the test's receiver. One vantage losing its route is no alert; the
// target failing is one, "DOWN from 3 of 3 vantages", and then its resolution.
TEST(VantageQuorum, OneVantageAloneIsNoAlertTheTargetFailingIsOneFromAllThree) {
    // A machine lacking the servers or the needed rights skips the test. Addresses and links are
    // changed only after enterPrivateNetwork() has succeeded.
    if (const auto why = PrometheusServer::unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (const auto why = AlertmanagerServer::unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (const auto why = enterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    EchoFilter filter;
    if (const auto why = filter.create(); !why.empty()) GTEST_SKIP() << why;
    // With the address on loopback, this side's kernel answers the vantages' echo requests, so no
    // program has to play the target.
    ASSERT_EQ(run({"ip", "addr", "add", kTarget + "/32", "dev", "lo"}), 0);

    // Declared before the servers and vantages, so destroyed after them: their files outlast the
    // processes that use them.
    TempDir dir;
    WebhookReceiver receiver;
    AlertmanagerServer alertmanager(dir, freeLoopbackPort(), receiver.port(), "[alertname, address]");
    ASSERT_TRUE(alertmanager.ready()) << alertmanager.log();

    const int centralPort = freeLoopbackPort();
    // The text must match exactly: were the shipped rule to spell its duration otherwise, nothing
    // would be replaced and the alert would wait its full time.
    const std::regex twoMinutes("for: 2m");
    dir.write("quorlan-alerts.yml", std::regex_replace(shipped("quorlan-alerts.yml"), twoMinutes, "for: 5s"));
    dir.write("quorlan-records.yml", shipped("quorlan-records.yml"));
    // The rule files are named without a path, which Prometheus resolves against the directory of
    // central.yml.
    dir.write("central.yml", "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nrule_files: [quorlan-records.yml, "
                             "quorlan-alerts.yml]\nalerting:\n  alertmanagers:\n    - static_configs:\n"
                             "        - targets: ['127.0.0.1:" +
                                 std::to_string(alertmanager.port()) +
                                 "']\n");
    const pid_t central = spawnLogged({"/usr/bin/prometheus", "--config.file=" + dir.file("central.yml"),
                                       "--storage.tsdb.path=" + dir.file("central-data"),
                                       "--web.enable-remote-write-receiver",
                                       "--web.listen-address=0.0.0.0:" + std::to_string(centralPort)},
                                      dir.file("central.log"));
    // Held by pointer because ~Vantage() kills processes: a vector of plain values would copy and
    // destroy elements as it grew, and so end vantages still in use.
    std::vector<std::unique_ptr<Vantage>> vantages;
    // Counted from 1 because the number goes into addresses and labels; vantages[0] is therefore
    // "v1".
    for (int i = 1; i <= 3; ++i) {
        vantages.push_back(std::make_unique<Vantage>());
        ASSERT_EQ(vantages.back()->create(i), "");
        vantages.back()->start(dir, centralPort);
    }
    // The number of series an instant query of the centre gives.
    const auto count = [&](const std::string& promql) {
        // Every byte that is not a letter or digit becomes %XX, so "{" is sent as %7B. The
        // unsigned type keeps isalnum() defined and the hex to two digits, which with the percent
        // sign and the ending null fill the four chars.
        std::string encoded;
        for (const unsigned char c : promql) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
        }
        const HttpResponse r = httpGet("127.0.0.1", centralPort, "/api/v1/query?query=" + encoded);
        // Parsed without exceptions, as the centre may not answer yet. -1 stands for no usable
        // answer and is kept apart from 0, a valid answer with no series.
        const json j = json::parse(r.body, nullptr, false);
        return j.is_discarded() || !j.contains("data") ? -1 : static_cast<int>(j["data"]["result"].size());
    };
    // The condition is evaluated once more on the way out, so one met during the last sleep still
    // counts. It must be cheap to repeat and stay true once met.
    const auto until = [](const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(500ms);
        return done();
    };
    const auto began = std::chrono::steady_clock::now();
    const auto phase = [&](const char* what) {
        std::cout << what << " after "
                  << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count()
                  << " s\n";
    };
    // Streamed after an assertion, so the files are read only when it fails.
    const auto logs = [&] {
        return dir.read("central.log").substr(0, 1500) + dir.read("v1-agent.log").substr(0, 1500) +
               dir.read("v1-monitor.log").substr(0, 1000);
    };
    // In PromQL the comparison filters: series with another value drop out. A count of 3 therefore
    // means three vantages that see the target up, not merely three that report.
    ASSERT_TRUE(until([&] { return count("quorlan_site_up{address=\"" + kTarget + "\"} == 1") == 3; }, 90s)) << logs();
    phase("every vantage's series at the centre");
    EXPECT_NE(httpGet("10.202.1.2", 9101, "/metrics").status, 200) << "the centre reaches no vantage";

    // Vantage 1 alone loses its route to the target: the centre sees it, nothing is told.
    ASSERT_EQ(vantages[0]->there({"ip", "route", "del", kTarget}), 0);
    ASSERT_TRUE(until([&] { return count("quorlan_site_up{vantage=\"v1\"} == 0") == 1; }, 60s)) << logs();
    std::this_thread::sleep_for(15s);  // three times the rules' `for`, and Alertmanager's waits
    EXPECT_TRUE(receiver.notifications().empty()) << receiver.notifications().front().dump();
    // All three must see the target up again before the next phase, or an alert there could be
    // owed partly to the missing route.
    ASSERT_EQ(vantages[0]->there({"ip", "route", "add", kTarget, "via", vantages[0]->hub()}), 0);
    ASSERT_TRUE(until([&] { return count("quorlan_site_up{address=\"" + kTarget + "\"} == 1") == 3; }, 60s));

    // The target fails: one alert, from all three.
    filter.silence(kTarget);
    // Collects firing alerts over every notification received, so an alert told twice is counted
    // twice. A size of 1 thus also proves that it was not repeated.
    const auto firing = [&] {
        std::vector<json> out;
        for (const json& n : receiver.notifications())
            for (const json& a : n["alerts"])
                if (a.value("status", "") == "firing") out.push_back(a);
        return out;
    };
    ASSERT_TRUE(until([&] { return !firing().empty(); }, 90s)) << logs();
    phase("the quorum's notification");
    // Leaves time for a second notification to arrive, such as one alert per vantage, before the
    // count is taken.
    std::this_thread::sleep_for(8s);
    const std::vector<json> fired = firing();
    ASSERT_EQ(fired.size(), 1u) << receiver.notifications().back().dump();
    EXPECT_EQ(fired[0]["labels"].value("alertname", ""), "QuorlanSiteDownQuorum");
    EXPECT_EQ(fired[0]["labels"].value("address", ""), kTarget);
    // "Target" is the location in the DAT line start() wrote, so this also shows that the name
    // travels from the file to the alert's text.
    EXPECT_EQ(fired[0]["annotations"].value("summary", ""), "Target (" + kTarget + ") is DOWN from 3 of 3 vantages");

    filter.unsilence(kTarget);
    EXPECT_TRUE(until(
        [&] {
            // Looks at the status of the whole notification, which Alertmanager sets to "resolved"
            // only when no alert in it still fires.
            for (const json& n : receiver.notifications())
                if (n.value("status", "") == "resolved") return true;
            return false;
        },
        90s))
        << logs();
    phase("its resolution");
    // Still the one from before: the recovery brought no second firing alert.
    EXPECT_EQ(firing().size(), 1u);
    ::kill(central, SIGKILL);
    ::waitpid(central, nullptr, 0);
}

}  // namespace
}  // namespace quorlan::test
