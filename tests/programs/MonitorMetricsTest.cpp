/*
 * Runs the monitor with its metrics endpoint on and checks what it serves, in two tests through a
 * real Prometheus server and in two by fetching /metrics directly. The inherited fixture supplies
 * the private network, the hosts and the silenced one; a test changes the site list or the filter
 * before it starts the program. Figures appear only as passes and scrapes go by, so askUntil and
 * scrapeWhen poll up to a deadline and hand back the last answer, settled or not, which the test
 * must then check itself. Each test ends its monitors with SIGTERM and expects status 0.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/MonitorFixture.h"
#include "tests/support/HttpClient.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/PrometheusServer.h"
#include "tests/support/Promtool.h"

namespace quorlan::test {
namespace {

using namespace std::chrono_literals;

const std::string kUp = "quorlan_site_up";
// The share of echoes in the last minute that got no reply: with 20 sent and 20 answered it is 1 -
// 20/20 = 0, with none answered 1 - 0/20 = 1. increase() needs two scrapes inside the window, so
// the query has no samples at first.
const std::string kLoss =
    "1 - increase(quorlan_echo_response_duration_seconds_count[1m]) / "
    "increase(quorlan_echo_requests_total[1m])";

using Samples = std::vector<PrometheusServer::Sample>;

// The value of each sample by one of its labels.
std::map<std::string, std::string> byLabel(const Samples& samples, const std::string& label) {
    // Values stay text as Prometheus sent them. Samples that share a label value collapse into the
    // last one, and a sample without the label makes at() throw, so the label must tell the
    // samples of the query apart.
    std::map<std::string, std::string> out;
    for (const auto& s : samples) out[s.labels.at(label)] = s.value;
    return out;
}

// Asks until `settled` holds for the answers or `limit` passes; returns the last answers.
template <typename Settled>
std::pair<Samples, Samples> askUntil(const PrometheusServer& prometheus, const std::string& first,
                                     const std::string& second, Settled settled,
                                     std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::pair<Samples, Samples> answers;
    // The wait comes first and the deadline is tested last, so both queries run at least once.
    // They are sent one after the other and may see different scrapes, which is why `settled`
    // judges the pair together.
    do {
        std::this_thread::sleep_for(500ms);
        answers = {prometheus.query(first), prometheus.query(second)};
    } while (!settled(answers.first, answers.second) && std::chrono::steady_clock::now() < end);
    return answers;
}

class MonitorMetrics : public MonitorProgram {
  protected:
    void SetUp() override {
        // Asked before the base SetUp, so that a machine without Prometheus skips the test without
        // building a network first.
        if (const auto why = PrometheusServer::unavailable(); !why.empty()) GTEST_SKIP() << why;
        // GoogleTest does not call a base fixture's SetUp once it is overridden; without this line
        // there would be no network, site list or trov.ini.
        MonitorProgram::SetUp();
    }
};

// The five hosts, one silent: Prometheus sees that one DOWN with every echo lost and the
// others Up with none lost.
bool fiveHostsSettled(const Samples& upSamples, const Samples& lossSamples) {
    const auto up = byLabel(upSamples, "address");
    const auto loss = byLabel(lossSamples, "address");
    // Until all hosts have been scraped some addresses are missing, and at() below would throw on
    // them.
    if (up.size() != kHosts.size() || loss.size() != kHosts.size()) return false;
    for (const auto& h : kHosts) {
        const bool silent = h.address == Silent;
        if (up.at(h.address) != (silent ? "0" : "1")) return false;
        // With no reply at all the loss is exactly 1 and can be compared as text. For the others
        // the two increases are divided as floating-point numbers, so a tiny remainder is let
        // through.
        if (silent ? loss.at(h.address) != "1" : std::stod(loss.at(h.address)) > 0.001)
            return false;
    }
    return true;
}

TEST_F(MonitorMetrics, ARealPrometheusSeesTheSilentHostDownWithLossOneAndSigtermStopsIt) {
    // Picked here because the monitor's argument and Prometheus's target must name the same port.
    const int metricsPort = freeLoopbackPort();
    ProgramRun monitor({Monitor, "--metrics", "127.0.0.1:" + std::to_string(metricsPort),
                        "--history", dir.file("history.sqlite")},
                       {dir.folder()});
    PrometheusServer prometheus(dir, {"127.0.0.1:" + std::to_string(metricsPort)},
                                freeLoopbackPort());
    const auto [up, loss] = askUntil(prometheus, kUp, kLoss, fiveHostsSettled, 60s);
    std::cout << "Prometheus: quorlan_site_up " << shown(up, "address") << "; loss "
              << shown(loss, "address") << "\n";
    // Tested again because askUntil also returns when its 60 s run out.
    EXPECT_TRUE(fiveHostsSettled(up, loss))
        << "up: " << shown(up, "address") << "\nloss: " << shown(loss, "address") << "\n"
        << prometheus.log() << "\n"
        << monitor.err();

    // The time to stop is printed and recorded as a test property; no limit is set on it here.
    const auto signalled = std::chrono::steady_clock::now();
    monitor.signal(SIGTERM);
    const int status = monitor.wait();
    const auto stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - signalled);
    std::cout << "quorlan-monitor with its metrics ended " << stopMs.count()
              << " ms after SIGTERM\n";
    RecordProperty("stop_ms", static_cast<int>(stopMs.count()));
    EXPECT_EQ(status, 0) << monitor.err();
    // Read after wait(), when the output is complete. The comparison is exact, so a host that kept
    // its state through several passes must have been logged once and no more.
    EXPECT_EQ(linesWithoutClock(monitor.out()), expectedLines(kHosts));
}

// The same list watched from two places: the host silenced in the peer's namespace alone
// is DOWN as seen from there and Up as seen from here, told apart by `instance`.
TEST_F(MonitorMetrics, TwoPlacesWatchingTheSameHostsOneSeesItDownTheOtherUp) {
    // SetUp silenced this host on the near side; only the peer's filter may hold it back in this
    // test.
    filter.unsilence(Silent);
    // A /30 has just two usable addresses, one for each end of the link.
    PeerNetwork peer;
    if (const auto why = peer.create("10.201.0.1/30", "10.201.0.2/30"); !why.empty())
        GTEST_SKIP() << why;
    EchoFilter peerFilter(peer.inside());
    ASSERT_EQ(peerFilter.create(), "");
    peerFilter.silence(Silent);

    const std::string here = "127.0.0.1:" + std::to_string(freeLoopbackPort());
    const std::string there = "10.201.0.2:9101";  // the peer's namespace is new: nothing holds it
    // Each monitor gets a history file of its own, as both run at once from the same folder and
    // the same trov.ini.
    ProgramRun monitorHere({Monitor, "--metrics", here, "--history", dir.file("here.sqlite")},
                           {dir.folder()});
    // peer.inside() is the start of a command line that runs what follows in the peer's namespace,
    // so the monitor's own arguments are appended to it.
    std::vector<std::string> argvThere = peer.inside();
    for (const std::string& a : {Monitor, std::string("--metrics"), there, std::string("--history"),
                                 dir.file("there.sqlite")})
        argvThere.push_back(a);
    ProgramRun monitorThere(argvThere, {dir.folder()});
    // Prometheus sets `instance` to the target's address, so the strings `here` and `there` serve
    // as label values in the lookups below.
    PrometheusServer prometheus(dir, {here, there}, freeLoopbackPort());

    const std::string silentUp = "quorlan_site_up{address=\"" + Silent + "\"}";
    const std::string silentLoss =
        "1 - increase(quorlan_echo_response_duration_seconds_count{address=\"" + Silent +
        "\"}[1m]) / increase(quorlan_echo_requests_total{address=\"" + Silent + "\"}[1m])";
    const auto settled = [&](const Samples& up, const Samples& loss) {
        const auto u = byLabel(up, "instance");
        const auto l = byLabel(loss, "instance");
        // count() stands before at() so that an instance not yet scraped reads as unsettled
        // instead of throwing.
        return u.size() == 2 && u.count(here) && u.at(here) == "1" && u.count(there) &&
               u.at(there) == "0" && l.size() == 2 && l.count(there) && l.at(there) == "1";
    };
    const auto [up, loss] = askUntil(prometheus, silentUp, silentLoss, settled, 60s);
    std::cout << "Prometheus: " << silentUp << " by instance " << shown(up, "instance") << "; loss "
              << shown(loss, "instance") << "\n";
    EXPECT_TRUE(settled(up, loss))
        << "up: " << shown(up, "instance") << "\nloss: " << shown(loss, "instance") << "\n"
        << prometheus.log() << "\nhere: " << monitorHere.err() << "\nthere: " << monitorThere.err();
    // Every other host is Up from both places.
    const auto everyUp = prometheus.query("count(quorlan_site_up == 1)");
    // count() folds the matching series into one sample, and gives none at all when nothing
    // matches.
    ASSERT_EQ(everyUp.size(), 1u);
    // Two places times five hosts, less the one that is DOWN from there: 9.
    EXPECT_EQ(everyUp[0].value, std::to_string(2 * kHosts.size() - 1));

    for (ProgramRun* m : {&monitorHere, &monitorThere}) {
        m->signal(SIGTERM);
        EXPECT_EQ(m->wait(), 0) << m->err();
    }
}

// Locations a DAT file can carry that the text format must escape or pass through: quotes,
// a backslash, a tab, Latin-1 bytes (NEL among them, a line break in Unicode), and UTF-8's
// line separator. A line feed or a carriage return cannot be in a location: the reader
// splits lines at one and drops the other.
TEST_F(MonitorMetrics, TheExpositionOfHostileLocationsPassesPromtool) {
    if (::access("/usr/bin/promtool", X_OK) != 0)
        GTEST_SKIP() << "promtool is missing (Debian package prometheus)";
    // The addresses are those of the fixture, so the silenced one still goes DOWN. In these
    // literals a hex escape runs on as long as hex digits follow: \x85 ends because n is not one,
    // and a location edited to begin with a to f there would change the byte.
    const std::vector<Host> hostile = {{"127.0.9.1", "Head \"office\""},
                                       {"127.0.9.2", "C:\\sites\\north\\"},
                                       {"127.0.9.3", "Silent\tand tabbed"},
                                       {"127.0.9.4", "Z\xfcrich\x85next line"},
                                       {"127.0.9.5", "line\xe2\x80\xa8separator \\\" \"\\"}};
    // Replaces the list SetUp wrote, under the name trov.ini already gives, before the program
    // reads it.
    dir.write("sites.dat", datOf(hostile));
    const int port = freeLoopbackPort();
    // A bare port is a valid value for --metrics as well; it is then reached on 127.0.0.1.
    ProgramRun monitor(
        {Monitor, "--metrics", std::to_string(port), "--history", dir.file("history.sqlite")},
        {dir.folder()});
    // A log line for each host means each has a first state, so the scrape covers all the
    // locations.
    ASSERT_TRUE(monitor.waitForOutput(
        [&](const std::string& out) { return hasLines(out, 0, hostile.size()); }, 20s))
        << monitor.err();
    const HttpResponse r = httpGet("127.0.0.1", port, "/metrics");
    ASSERT_EQ(r.status, 200) << monitor.err();
    EXPECT_NE(r.body.find("location=\"Head \\\"office\\\"\""), std::string::npos)
        << r.body.substr(0, 3000);
    EXPECT_NE(r.body.find("location=\"C:\\\\sites\\\\north\\\\\""), std::string::npos);
    // The byte FC becomes C3 BC, and NEL, 85, becomes C2 85 instead of ending the line.
    EXPECT_NE(r.body.find("location=\"Z\xc3\xbcrich\xc2\x85next line\""), std::string::npos)
        << "Latin-1 as UTF-8";
    EXPECT_NE(r.body.find("quorlan_sites 5"), std::string::npos);
    const PromtoolCheck check = promtoolCheck(r.body);
    EXPECT_EQ(check.status, 0) << check.output;
    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(), 0) << monitor.err();
}

// The series of `name` in a scrape, each line as printed.
std::vector<std::string> seriesNamed(const std::string& exposition, const std::string& name) {
    std::vector<std::string> out;
    // The brace or space after the name keeps out longer names that begin alike, and the # HELP
    // and # TYPE lines. Histogram parts have to be asked for by their full name, with _count or
    // the like.
    for (const auto& line : linesOf(exposition))
        if (line.rfind(name + "{", 0) == 0 || line.rfind(name + " ", 0) == 0) out.push_back(line);
    return out;
}

// Fetches /metrics until `done` accepts the body or 20 s pass. Callers get one body, so what they
// check on it belongs to a single moment.
std::string scrapeWhen(int port, const std::function<bool(const std::string&)>& done) {
    std::string body;
    for (auto end = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < end;) {
        body = httpGet("127.0.0.1", port, "/metrics").body;
        if (done(body)) break;
        std::this_thread::sleep_for(100ms);
    }
    return body;
}

// [Metrics] Listen= of trov.ini in the current folder, and the series after SIGHUP's load.
TEST_F(MonitorProgram, TheMetricsFollowEveryListLoadAndTellTheLastPass) {
    // The base fixture is enough, as no Prometheus takes part; the test runs where that is not
    // installed.
    const int port = freeLoopbackPort();
    const std::string listen = "[Metrics]\r\nListen=127.0.0.1:" + std::to_string(port) + "\r\n";
    dir.write("trov.ini", trovIni(dir.file("sites.dat")) + listen);
    ProgramRun run({Monitor, "--history", dir.file("history.sqlite")}, {dir.folder()});
    // The pass duration is absent until a pass has ended, so its presence marks the first pass as
    // complete.
    std::string body = scrapeWhen(port, [](const std::string& b) {
        return !seriesNamed(b, "quorlan_pass_duration_seconds").empty();
    });
    EXPECT_EQ(seriesNamed(body, "quorlan_sites"), std::vector<std::string>{"quorlan_sites 5"})
        << run.err();
    EXPECT_EQ(seriesNamed(body, "quorlan_pass_duration_seconds").size(), 1u)
        << "after the first pass";
    EXPECT_EQ(seriesNamed(body, "quorlan_site_up").size(), kHosts.size());
    EXPECT_NE(
        body.find("quorlan_site_up{address=\"" + Silent + "\",ip=\"" + Silent + "\",location=\"Charlie silent\"} 0"),
        std::string::npos)
        << body.substr(0, 2000);

    // The silent address stays but its location changes, so a series kept under the old label
    // would show.
    const std::vector<Host> next = {
        {"127.0.10.1", "Foxtrot"}, {"127.0.10.2", "Golf"}, {Silent, "Hotel silent"}};
    dir.write("next.dat", datOf(next));
    dir.write("trov.ini", trovIni(dir.file("next.dat")) + listen);
    // The signal makes the program read trov.ini again, so both files must be in place by now. The
    // Listen line is unchanged, and the scrapes go on at the same port.
    run.signal(SIGHUP);
    body = scrapeWhen(
        port, [](const std::string& b) { return b.find("quorlan_sites 3") != std::string::npos; });
    EXPECT_EQ(seriesNamed(body, "quorlan_sites"), std::vector<std::string>{"quorlan_sites 3"});
    const auto requests = seriesNamed(body, "quorlan_echo_requests_total");
    // Three series and no more: counters of the old list must not linger beside the new ones.
    ASSERT_EQ(requests.size(), next.size()) << body.substr(0, 2000);
    for (const auto& h : next)
        EXPECT_NE(body.find("quorlan_echo_requests_total{address=\"" + h.address + "\",ip=\"" + h.address +
                            "\",location=\"" + h.location + "\"}"),
                  std::string::npos)
            << h.location;
    EXPECT_EQ(body.find("Alpha"), std::string::npos) << "the old list's sites are gone";
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 0) << run.err();
}

}  // namespace
}  // namespace quorlan::test
