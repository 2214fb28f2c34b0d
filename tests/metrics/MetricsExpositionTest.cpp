/*
 * Drives a MetricsExposition by direct calls (site lists, echo samples, status changes, traces,
 * holds, rules) and checks the text that comes out. Most tests scrape that text over HTTP from a
 * MetricsServer on a loopback port; two render it directly with quorlan::exposition(). A site has
 * to be in the loaded list before its events count, so listLoaded() comes ahead of the events.
 * Expected series are looked up by their full key, label order and escaping included, and a
 * missing key is as much a result as a value. Where promtool is installed, some tests also pass
 * the text through it.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <zlib.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <thread>

#include "metrics/MetricsExposition.h"
#include "metrics/MetricsServer.h"
#include "rules/RulesReader.h"
#include "tests/metrics/Exposition.h"
#include "tests/support/HttpClient.h"

namespace quorlan {
namespace {

// Locations a DAT file can hold: quotes, a backslash, a line break, UTF-8, and Latin-1
// bytes that are not UTF-8 (shown as the window shows them, here as "Zürich").
const SiteKey kQuoted{"127.0.0.2", "Quote \"here\""};
const SiteKey kBackslash{"127.0.0.3", "C:\\sites"};
const SiteKey kLineBreak{"127.0.0.4", "two\nlines"};
// The hex escape ends at the "r" because that is no hex digit; a letter from a to f in its place
// would be read as part of the escape.
const SiteKey kUtf8{"127.0.0.5", "Z\xc3\xbcrich"};
// Once converted, this location reads the same as kUtf8's, so the address alone keeps the two
// sites' series apart.
const SiteKey kLatin1{"127.0.0.6", "Z\xfcrich"};

// The label part as the exposition must print it; an address text is its own ip.
std::string labels(const std::string& address, const std::string& location,
                   const std::string& more = "", const std::string& ip = "") {
    // An empty ip means "same as the address", so this helper cannot build a key whose ip label is
    // empty; tests that need one spell it out. Text in more goes right before the closing brace
    // and must bring its own leading comma.
    return "{address=\"" + address + "\",ip=\"" + (ip.empty() ? address : ip) + "\",location=\"" + location +
           "\"" + more + "}";
}
// Two layers of escaping: the C++ literal \\\" is the two characters \" in the text, which is how
// the exposition writes one quote inside a label value.
const std::string kQuotedLabels = labels("127.0.0.2", "Quote \\\"here\\\"");
// Four backslashes here are two in the text, standing for the single one in the location.
const std::string kBackslashLabels = labels("127.0.0.3", "C:\\\\sites");
const std::string kLineBreakLabels = labels("127.0.0.4", "two\\nlines");
// The site holds the single byte fc, but the label is expected as the UTF-8 pair c3 bc.
const std::string kLatin1Labels = labels("127.0.0.6", "Z\xc3\xbcrich");

ProbeSample sample(const SiteKey& site, EchoOutcome outcome, bool valid,
                   std::uint32_t roundTripUs = 0) {
    ProbeSample s;
    s.site = site;
    s.sentTo = IpAddress::v4(::inet_addr(site.address.c_str()));
    s.outcome = outcome;
    s.valid = valid;
    s.roundTripUs = roundTripUs;
    return s;
}

// Builds a status change. An empty from stands for "no status yet", which is how a site's first
// result arrives; wallSeconds counts from the Unix epoch and is the number the since series shows.
StateChange change(const SiteKey& site, const std::string& from, const std::string& to,
                   int wallSeconds) {
    StateChange c;
    c.site = site;
    c.oldStatus = statusFromText(from);
    c.newStatus = statusFromText(to);
    c.at.wall = WallTime(std::chrono::seconds(wallSeconds));
    return c;
}

// Each test gets its own exposition with five listed sites and its own running server, so counters
// start from zero and no test depends on another.
class MetricsExpositionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        exposition.listLoaded({kQuoted, kBackslash, kLineBreak, kUtf8, kLatin1});
        // Port 0 lets the system pick a free port, so parallel runs do not collide; server->port()
        // then tells which one it was.
        MetricsServerStart started = startMetricsServer("127.0.0.1:0", exposition);
        // A fatal failure in SetUp() keeps the test body from running, so the tests may use server
        // without checking it for null.
        ASSERT_TRUE(started.server) << started.error;
        server = std::move(started.server);
    }

    // Extra headers are passed as raw text, so each one has to end with its own \r\n.
    test::HttpResponse scrape(const std::string& headers = "") {
        return test::httpGet("127.0.0.1", server->port(), "/metrics", headers);
    }
    // Takes a fresh scrape at each call. The map is a snapshot: events fed afterwards show up only
    // in a later call.
    std::map<std::string, std::string> series() {
        const test::HttpResponse r = scrape();
        EXPECT_EQ(r.status, 200) << r.headers;
        return test::seriesOf(r.body);
    }

    MetricsExposition exposition{"1.0"};
    // Declared after exposition so that it is destroyed first: the server stops while the object
    // it serves still exists.
    std::unique_ptr<MetricsServer> server;
};

// What decides whether a trace counts is how it ended, not its hop number: 0 with Failed leaves
// the earlier 4 in place, while 0 with Silent is stored and shown as "0".
TEST_F(MetricsExpositionTest, PathLastHopIsTheLatestTraceThatRanAndAbsentBefore) {
    const auto traced = [](const SiteKey& site, int lastHop, TraceEnd end) {
        TraceTaken t;
        t.site = site;
        t.trace.end = end;
        t.trace.lastAnsweringHop = lastHop;
        return t;
    };
    const std::string key = "quorlan_site_path_last_hop" + kQuotedLabels;
    EXPECT_FALSE(test::valueOf(series(), key)) << "never traced";

    exposition.onTrace(traced(kQuoted, 2, TraceEnd::Silent));  // the DOWN trace
    EXPECT_EQ(test::valueOf(series(), key), "2");
    exposition.onTrace(traced(kQuoted, 4, TraceEnd::Reached));  // the Up trace
    EXPECT_EQ(test::valueOf(series(), key), "4");
    // A trace that could not run leaves the last path as it was; so does a site not listed.
    exposition.onTrace(traced(kQuoted, 0, TraceEnd::Failed));
    // An unlisted site's trace must neither add a series nor touch the values of the listed ones.
    exposition.onTrace(traced({"127.0.0.99", ""}, 7, TraceEnd::Reached));
    const auto s = series();
    EXPECT_EQ(test::valueOf(s, key), "4");
    EXPECT_FALSE(test::valueOf(s, "quorlan_site_path_last_hop" + kBackslashLabels));
    // A trace no hop answered is a path of none.
    exposition.onTrace(traced(kBackslash, 0, TraceEnd::Silent));
    EXPECT_EQ(test::valueOf(series(), "quorlan_site_path_last_hop" + kBackslashLabels), "0");
}

TEST_F(MetricsExpositionTest, FedEventsGiveTheValuesAndHostileLocationsStayValid) {
    // Before any event the counters of a listed site are already there at 0, while values that
    // need a result (up, since, pass duration) are absent rather than shown as 0.
    auto s = series();
    EXPECT_FALSE(test::valueOf(s, "quorlan_site_up" + kQuotedLabels)) << "no result yet";
    EXPECT_FALSE(test::valueOf(s, "quorlan_site_since_timestamp_seconds" + kQuotedLabels));
    EXPECT_FALSE(test::valueOf(s, "quorlan_pass_duration_seconds"));
    EXPECT_EQ(test::valueOf(s, "quorlan_echo_requests_total" + kQuotedLabels), "0");
    EXPECT_EQ(test::valueOf(s, "quorlan_sites"), "5");
    EXPECT_EQ(test::valueOf(s, "quorlan_build_info{version=\"1.0\"}"), "1");

    // Observed to the microsecond: a loopback reply lands in the first bucket.
    exposition.onSample(sample(kQuoted, EchoOutcome::Reply, true, 18));
    // 12 ms passes the 0.01 bound and fits under 0.02, which the bucket checks below rely on.
    exposition.onSample(sample(kQuoted, EchoOutcome::Reply, true, 12'000));
    // A timeout adds to the requests but not to the response histogram, so kQuoted ends with 3
    // requests and a histogram count of 2.
    exposition.onSample(sample(kQuoted, EchoOutcome::Timeout, false));
    exposition.onStateChange(change(kQuoted, "", "Up", 1'700'000'000));
    exposition.onSample(sample(kBackslash, EchoOutcome::IcmpError, false));
    exposition.onSample(sample(kBackslash, EchoOutcome::SendError, false));
    exposition.onStateChange(change(kBackslash, "", "DOWN", 1'700'000'010));
    // A reply that does not echo the data is no reply by the monitor's rule.
    exposition.onSample(sample(kLineBreak, EchoOutcome::Reply, false, 3));
    // Seven seconds in microseconds; the sum must come out as a plain "7", with no trailing
    // decimals.
    exposition.onSample(sample(kLatin1, EchoOutcome::Reply, true, 7'000'000));
    exposition.onPassComplete({{}, std::chrono::milliseconds(2500), 5});

    s = series();
    EXPECT_EQ(test::valueOf(s, "quorlan_site_up" + kQuotedLabels), "1");
    EXPECT_EQ(test::valueOf(s, "quorlan_site_up" + kBackslashLabels), "0");
    // This site has had a sample but no status change. The up series follows onStateChange(), not
    // the samples, so it is still absent.
    EXPECT_FALSE(test::valueOf(s, "quorlan_site_up" + kLineBreakLabels));
    EXPECT_EQ(test::valueOf(s, "quorlan_site_since_timestamp_seconds" + kBackslashLabels),
              "1700000010");
    EXPECT_EQ(test::valueOf(s, "quorlan_echo_requests_total" + kQuotedLabels), "3");
    EXPECT_EQ(test::valueOf(s, "quorlan_echo_response_duration_seconds_count" + kQuotedLabels),
              "2");
    // The sum is in seconds: 18 + 12000 = 12018 microseconds, so 0.012018. The timeout adds
    // nothing.
    EXPECT_EQ(test::valueOf(s, "quorlan_echo_response_duration_seconds_sum" + kQuotedLabels),
              "0.012018");
    // labels() closes the brace right after le=\", so the lookups below cut that last character
    // off and then append the bound, the closing quote and the brace.
    const std::string quotedBucket = labels("127.0.0.2", "Quote \\\"here\\\"", ",le=\"");
    // Buckets are cumulative. The 18 microsecond reply is counted from the 0.0005 bound on, the 12
    // ms one joins at 0.02, so the values run 1, 1, 2.
    EXPECT_EQ(test::valueOf(s, "quorlan_echo_response_duration_seconds_bucket" +
                                   quotedBucket.substr(0, quotedBucket.size() - 1) + "0.0005\"}"),
              "1");
    EXPECT_EQ(test::valueOf(s, "quorlan_echo_response_duration_seconds_bucket" +
                                   quotedBucket.substr(0, quotedBucket.size() - 1) + "0.01\"}"),
              "1");
    EXPECT_EQ(test::valueOf(s, "quorlan_echo_response_duration_seconds_bucket" +
                                   quotedBucket.substr(0, quotedBucket.size() - 1) + "0.02\"}"),
              "2");
    EXPECT_EQ(test::valueOf(s, "quorlan_echo_response_duration_seconds_count" + kLatin1Labels),
              "1");
    EXPECT_EQ(test::valueOf(s, "quorlan_echo_response_duration_seconds_sum" + kLatin1Labels), "7");

    // Captures s by reference, so it reads whichever scrape s holds at the time of the call.
    const auto failures = [&](const std::string& address, const std::string& location,
                              const char* reason) {
        return test::valueOf(
            s, "quorlan_echo_failures_total" +
                   labels(address, location, ",reason=\"" + std::string(reason) + "\""));
    };
    EXPECT_EQ(failures("127.0.0.2", "Quote \\\"here\\\"", "timeout"), "1");
    // Unlike the request counter, a failure reason has no series at 0: it appears with the first
    // failure of that kind at that site.
    EXPECT_FALSE(failures("127.0.0.2", "Quote \\\"here\\\"", "icmp_error"))
        << "shown from the first one";
    EXPECT_EQ(failures("127.0.0.3", "C:\\\\sites", "icmp_error"), "1");
    EXPECT_EQ(failures("127.0.0.3", "C:\\\\sites", "send_error"), "1");
    EXPECT_FALSE(failures("127.0.0.3", "C:\\\\sites", "timeout"));
    EXPECT_EQ(failures("127.0.0.4", "two\\nlines", "bad_reply"), "1");
    // The reply with wrong data is counted under bad_reply and stays out of the response times, so
    // its 3 microseconds are not observed.
    EXPECT_EQ(test::valueOf(s, "quorlan_echo_response_duration_seconds_count" + kLineBreakLabels),
              "0");
    EXPECT_EQ(test::valueOf(s, "quorlan_pass_duration_seconds"), "2.5");

    // The first result is no change; Up to DOWN is one.
    EXPECT_EQ(test::valueOf(s, "quorlan_site_state_changes_total" + kQuotedLabels), "0");
    // Only a move from one known status to another raises the change counter; up and the since
    // time follow the new status in the same step.
    exposition.onStateChange(change(kQuoted, "Up", "DOWN", 1'700'000'100));
    s = series();
    EXPECT_EQ(test::valueOf(s, "quorlan_site_state_changes_total" + kQuotedLabels), "1");
    EXPECT_EQ(test::valueOf(s, "quorlan_site_up" + kQuotedLabels), "0");
    EXPECT_EQ(test::valueOf(s, "quorlan_site_since_timestamp_seconds" + kQuotedLabels),
              "1700000100");

    // Kept last because GTEST_SKIP leaves the test body: without promtool the value checks above
    // have still run, and a failure among them still fails the test.
    const test::PromtoolCheck check = test::promtoolCheck(scrape().body);
    if (!check.available)
        GTEST_SKIP() << "promtool is missing (Debian package prometheus): the exposition was not "
                        "checked by it";
    EXPECT_EQ(check.status, 0) << check.output;
}

// The sites a hold covers, each once with its hold's kind; replaced whole at each update.
TEST_F(MetricsExpositionTest, SilencedSitesHaveASeriesWithTheirHoldsKind) {
    // Each call passes the complete set of silenced sites, not an addition to the previous one.
    exposition.silenced({{kQuoted, "maintenance"}, {kLatin1, "ack"}});
    auto s = series();
    // This family has address, location and reason but no ip label, so its keys are written out
    // instead of built with labels().
    EXPECT_EQ(test::valueOf(s, "quorlan_site_silenced{address=\"127.0.0.2\",location=\"Quote \\\"here\\\"\","
                               "reason=\"maintenance\"}"),
              "1");
    EXPECT_EQ(test::valueOf(s, "quorlan_site_silenced{address=\"127.0.0.6\",location=\"Z\xc3\xbcrich\",reason=\"ack\"}"),
              "1");
    // Drops kQuoted and changes kLatin1's kind at once. The count of 1 below shows that the old
    // "ack" series went too, not just kQuoted's.
    exposition.silenced({{kLatin1, "silence"}});
    s = series();
    int silenced = 0;
    for (const auto& [key, value] : s) silenced += key.starts_with("quorlan_site_silenced{") ? 1 : 0;
    EXPECT_EQ(silenced, 1) << "a hold that ended leaves the exposition";
    EXPECT_TRUE(test::valueOf(s, "quorlan_site_silenced{address=\"127.0.0.6\",location=\"Z\xc3\xbcrich\",reason=\"silence\"}"));
    const test::PromtoolCheck check = test::promtoolCheck(scrape().body);
    if (check.available) {
        EXPECT_EQ(check.status, 0) << check.output;
    }
}

// Checks the info series with no rules, then with a group and a site rule that overlap, and that a
// second call replaces the result of the first.
TEST_F(MetricsExpositionTest, SiteInfoCarriesEachSitesGroupTagsAndParent) {
    MonitorSettings ini;
    SiteRules rules(ini);
    const std::vector<SiteKey> sites = {kQuoted, kBackslash, kLatin1};
    // Without rules every site has its info series, its context empty.
    exposition.siteInfo(sites, rules);
    EXPECT_EQ(test::valueOf(series(), "quorlan_site_info{address=\"127.0.0.3\",location=\"C:\\\\sites\",group=\"\","
                                      "tags=\"\",parent=\"\"}"),
              "1");
    const RulesParse parsed = parseRules(
        "groups:\n  - name: South \"one\"\n    match: [127.0.0.2, 127.0.0.6]\n    parent: 127.0.0.3\n"
        "    tags: [branch, south]\nsites:\n  - address: 127.0.0.6\n    tags: satellite\n");
    ASSERT_FALSE(parsed.hasErrors());
    rules.put(resolveRules(parsed.document, {{kQuoted.address, kQuoted.location}, {kBackslash.address, kBackslash.location},
                                             {kLatin1.address, kLatin1.location}}),
              "r.yaml");
    // kBackslash is left out, so its info series must vanish, yet its address may still be named
    // as the parent of the two others.
    exposition.siteInfo({kQuoted, kLatin1}, rules);
    const auto s = series();
    EXPECT_EQ(test::valueOf(s, "quorlan_site_info{address=\"127.0.0.6\",location=\"Z\xc3\xbcrich\","
                               "group=\"South \\\"one\\\"\",tags=\"branch,south,satellite\",parent=\"127.0.0.3\"}"),
              "1");
    EXPECT_EQ(test::valueOf(s, "quorlan_site_info{address=\"127.0.0.2\",location=\"Quote \\\"here\\\"\","
                               "group=\"South \\\"one\\\"\",tags=\"branch,south\",parent=\"127.0.0.3\"}"),
              "1");
    int infos = 0;
    // Counting by prefix catches leftovers that a lookup of the expected keys would miss.
    for (const auto& [key, value] : s) infos += key.starts_with("quorlan_site_info{") ? 1 : 0;
    EXPECT_EQ(infos, 2) << "the earlier info series are replaced";
    // The per-site series keep their labels.
    EXPECT_TRUE(test::valueOf(s, "quorlan_echo_requests_total" + kQuotedLabels));
}

// A parent learned from the usual path is the parent label too.
TEST_F(MetricsExpositionTest, SiteInfoTakesTheParentLearnedFromTheUsualPath) {
    MonitorSettings ini;
    SiteRules rules(ini);
    SiteParents parents(rules);
    parents.setSites({kQuoted, kBackslash, kLatin1});
    parents.setUsualPath(kLatin1, {"10.0.0.1", kBackslash.address}, 100);
    // The parents argument is optional; the test before this one leaves it out and gets the
    // parents written in the rules.
    exposition.siteInfo({kQuoted, kLatin1}, rules, &parents);
    const auto s = series();
    EXPECT_EQ(test::valueOf(s, "quorlan_site_info{address=\"127.0.0.6\",location=\"Z\xc3\xbcrich\",group=\"\","
                               "tags=\"\",parent=\"127.0.0.3\"}"),
              "1");
    // kQuoted has neither a rule nor a usual path, so its parent label is present but empty.
    EXPECT_EQ(test::valueOf(s, "quorlan_site_info{address=\"127.0.0.2\",location=\"Quote \\\"here\\\"\",group=\"\","
                               "tags=\"\",parent=\"\"}"),
              "1");
}

// The series the shipped rules alert on: degraded from the first result on, one series
// per reason, each 1 while its warning is passed.
TEST_F(MetricsExpositionTest, DegradedFollowsItsChangesReasonByReason) {
    // Scrapes at each call and returns "absent" for a missing series, so that it cannot be
    // mistaken for "0". Joining two results gives a short picture of both reasons: "10" means loss
    // passed, round trip not.
    const auto degraded = [&](const char* reason) {
        const auto all = series();
        const auto loss = test::valueOf(all, "quorlan_site_degraded" + labels("127.0.0.2", "Quote \\\"here\\\"",
                                                                           std::string(",reason=\"") + reason + "\""));
        return loss ? *loss : std::string("absent");
    };
    EXPECT_EQ(degraded("loss"), "absent") << "no result yet";
    // The first status is what brings the reason series into being, both at 0, before any degraded
    // change has arrived.
    exposition.onStateChange(change(kQuoted, "", "Up", 100));
    EXPECT_EQ(degraded("loss") + degraded("rtt"), "00");
    // Builds a change in which the overall verdict and the two reasons are set separately, since
    // one reason may come or go while the site stays degraded.
    const auto verdict = [](bool degraded, bool loss, bool rtt) {
        DegradedChange c{kQuoted, {}, degraded, degraded ? "why" : ""};
        c.loss = loss;
        c.rtt = rtt;
        return c;
    };
    exposition.onDegradedChange(verdict(true, true, false));
    EXPECT_EQ(degraded("loss") + degraded("rtt"), "10");
    exposition.onDegradedChange(verdict(true, true, true));  // the round trip too, still degraded
    EXPECT_EQ(degraded("loss") + degraded("rtt"), "11");
    // The loss warning ends while the round trip's goes on: each series must follow its own flag,
    // not the overall verdict, which is still true.
    exposition.onDegradedChange(verdict(true, false, true));
    EXPECT_EQ(degraded("loss") + degraded("rtt"), "01");
    exposition.onDegradedChange(verdict(false, false, false));
    EXPECT_EQ(degraded("loss") + degraded("rtt"), "00");
    // A site outside the list is ignored.
    exposition.onDegradedChange({{"127.0.0.99", "Nowhere"}, {}, true, "loss"});
    EXPECT_EQ(series().count("quorlan_site_degraded" + labels("127.0.0.99", "Nowhere", ",reason=\"loss\"")), 0u);
}

TEST_F(MetricsExpositionTest, AlertmanagerSeriesAppearOnceShownAndFollowTheChannel) {
    EXPECT_EQ(series().count("quorlan_alertmanager_dropped_total"), 0u) << "no channel, no series";
    // The figures are shared between the channel and the exposition; the order of up follows the
    // order of the URLs given here.
    auto figures = std::make_shared<AlertmanagerFigures>(
        std::vector<std::string>{"http://127.0.0.1:9093", "http://am.example:9093"});
    exposition.showAlertmanager(figures);
    // Set after showAlertmanager() on purpose: the new values must reach the next scrape without
    // another call, so the exposition has to read the shared object when scraped and not a copy
    // from earlier.
    figures->up[0] = 1;
    figures->dropped = 7;
    const auto s = series();
    EXPECT_EQ(test::valueOf(s, "quorlan_alertmanager_up{url=\"http://127.0.0.1:9093\"}"), "1");
    // The second URL's figure was never set and shows its starting value, 0, instead of being left
    // out.
    EXPECT_EQ(test::valueOf(s, "quorlan_alertmanager_up{url=\"http://am.example:9093\"}"), "0");
    EXPECT_EQ(test::valueOf(s, "quorlan_alertmanager_dropped_total"), "7");
    const test::PromtoolCheck check = test::promtoolCheck(scrape().body);
    if (check.available) {
        EXPECT_EQ(check.status, 0) << check.output;
    }
}

// Loads a second list over one that already has counts. The site in both lists keeps its counters
// and its since time, the new one starts at zero, and the ones left out disappear along with any
// later events for them.
TEST_F(MetricsExpositionTest, ANewListDropsTheSitesItLacksAndKeepsTheSeriesOfThoseItHolds) {
    const SiteKey added{"127.0.0.9", "New"};
    exposition.onSample(sample(kQuoted, EchoOutcome::Reply, true, 1));
    // Of these two changes only the second counts, as the first has no status before it; that
    // gives the total of 1 expected after the reload.
    exposition.onStateChange(change(kQuoted, "", "DOWN", 100));
    exposition.onStateChange(change(kQuoted, "DOWN", "Up", 200));
    exposition.onSample(sample(kBackslash, EchoOutcome::Timeout, false));

    // kQuoted is listed twice. quorlan_sites counts the entries and shows 3, but the series must
    // not be doubled, since two lines with the same labels would make the exposition invalid.
    exposition.listLoaded({kQuoted, added, kQuoted});
    // The new list starts the site without a status; the same status again is no change.
    exposition.onStateChange(change(kQuoted, "", "Up", 300));
    exposition.onSample(sample(kBackslash, EchoOutcome::Timeout, false));  // no longer listed

    const auto s = series();
    EXPECT_EQ(test::valueOf(s, "quorlan_sites"), "3");
    EXPECT_EQ(test::valueOf(s, "quorlan_echo_requests_total" + kQuotedLabels), "1");
    EXPECT_EQ(test::valueOf(s, "quorlan_site_state_changes_total" + kQuotedLabels), "1");
    // Still 200, not 300: the Up reported after the reload matches the status kept from before, so
    // the time it began is kept as well.
    EXPECT_EQ(test::valueOf(s, "quorlan_site_since_timestamp_seconds" + kQuotedLabels), "200");
    EXPECT_EQ(test::valueOf(s, "quorlan_echo_requests_total" + labels("127.0.0.9", "New")), "0");
    EXPECT_FALSE(test::valueOf(s, "quorlan_site_up" + labels("127.0.0.9", "New")));
    // Looks through every key, whatever its family, so a dropped site left behind in any one of
    // them is found.
    for (const auto& [key, value] : s) {
        EXPECT_EQ(key.find("127.0.0.3"), std::string::npos) << key;
        EXPECT_EQ(key.find("127.0.0.5"), std::string::npos) << key;
    }
    // One line per series: the site listed twice is one site.
    const std::string body = scrape().body;
    // Counted in the raw text because the map from seriesOf() holds a key once and would hide a
    // repeated line.
    std::size_t lines = 0;
    for (std::size_t at = 0;
         (at = body.find("quorlan_echo_requests_total{", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 2u);
}

// The exposition without the web server's own series, which count every scrape.
std::string ours(const std::string& exposition) {
    std::string out;
    std::istringstream in(exposition);
    for (std::string line; std::getline(in, line);)
        if (line.find("exposer_") == std::string::npos) out += line + "\n";
    return out;
}

// Unpacks a whole gzip body. Anything that does not reach the end of the stream, such as a body
// cut short or one that is not gzip, gives an empty string, so partial text cannot pass for the
// full exposition.
std::string gunzip(const std::string& compressed) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect the gzip header and trailer instead of its
    // own zlib format.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "";
    std::string out;
    // The cast is there because zlib declares next_in without const by default; inflate() reads
    // the input and does not write to it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    char buf[65536];
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        // avail_out is what is left of the buffer, so the difference is what this round produced;
        // the last round usually fills only part of it.
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    // Frees the zlib state on success and failure alike, before the result is judged.
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "";
}

// A name's series carry the address in use: none before its first answer, and a change
// of address starts new series (counters from zero, the status kept) in place of the old.
TEST_F(MetricsExpositionTest, TheAddressInUseIsALabelAndItsChangeStartsNewSeries) {
    const SiteKey named{"gw.example", "Gateway"};
    exposition.listLoaded({named, kQuoted});
    // Written out because the ip label may be empty here, which labels() would replace with the
    // address.
    const auto key = [&](const char* metric, const std::string& ip) {
        return std::string(metric) + "{address=\"gw.example\",ip=\"" + ip + "\",location=\"Gateway\"}";
    };
    auto s = series();
    EXPECT_EQ(test::valueOf(s, key("quorlan_echo_requests_total", "")), "0");

    ProbeSample unresolved = sample(named, EchoOutcome::SendError, false);
    // The flag decides, not the outcome or sentTo: the sample is a SendError, but it must be
    // counted as resolve_error and must leave the ip label empty.
    unresolved.unresolved = true;
    exposition.onSample(unresolved);
    s = series();
    EXPECT_EQ(test::valueOf(s, key("quorlan_echo_requests_total", "")), "1") << "no address: the same series";
    const std::string failures = "quorlan_echo_failures_total{address=\"gw.example\",ip=\"\",location=\"Gateway\",";
    EXPECT_EQ(test::valueOf(s, failures + "reason=\"resolve_error\"}"), "1");
    EXPECT_FALSE(test::valueOf(s, failures + "reason=\"send_error\"}")) << "nothing was sent";

    ProbeSample toFirst = sample(named, EchoOutcome::Reply, true, 100);
    toFirst.sentTo = IpAddress::v4(::inet_addr("10.0.0.5"));
    exposition.onSample(toFirst);
    // Sent twice so that the total tells the cases apart: 2 means the new series began at zero, 3
    // would mean the earlier unresolved request was carried over.
    exposition.onSample(toFirst);
    exposition.onStateChange(change(named, "", "Up", 1'700'000'000));
    s = series();
    EXPECT_FALSE(test::valueOf(s, key("quorlan_echo_requests_total", "")));
    EXPECT_EQ(test::valueOf(s, key("quorlan_echo_requests_total", "10.0.0.5")), "2");

    ProbeSample toSecond = toFirst;
    // The new address is also of the other family, so the label has to change from IPv4 to IPv6
    // text, in its short form.
    toSecond.sentTo = *parseIpv6("2001:db8::6");
    exposition.onSample(toSecond);
    s = series();
    EXPECT_FALSE(test::valueOf(s, key("quorlan_echo_requests_total", "10.0.0.5")));
    EXPECT_EQ(test::valueOf(s, key("quorlan_echo_requests_total", "2001:db8::6")), "1");
    // No status change was fed for the new address: up and the since time move over from the old
    // series while the request counter restarts at 1.
    EXPECT_EQ(test::valueOf(s, key("quorlan_site_up", "2001:db8::6")), "1");
    EXPECT_EQ(test::valueOf(s, key("quorlan_site_since_timestamp_seconds", "2001:db8::6")), "1700000000");
    EXPECT_EQ(test::valueOf(s, "quorlan_echo_requests_total" + kQuotedLabels), "0") << "other sites untouched";
    EXPECT_EQ(test::valueOf(s, "quorlan_sites"), "2");
}

TEST_F(MetricsExpositionTest, AScrapeThatAcceptsGzipGetsTheSameExpositionCompressed) {
    exposition.onSample(sample(kUtf8, EchoOutcome::Reply, true, 4));
    const test::HttpResponse plain = scrape();
    const test::HttpResponse zipped = scrape("Accept-Encoding: gzip\r\n");
    ASSERT_EQ(zipped.status, 200);
    // Checked separately so that a server which ignores the request header fails here with its
    // headers printed, not just as a text mismatch below.
    EXPECT_NE(zipped.headers.find("Content-Encoding: gzip"), std::string::npos) << zipped.headers;
    EXPECT_EQ(ours(gunzip(zipped.body)), ours(plain.body));
}

// Sends raw requests for other paths and other methods. Each must get a 404 without any metric in
// the body, and HEAD on the right path is refused as well.
TEST_F(MetricsExpositionTest, OnlyGetOfTheMetricsPathIsServed) {
    const int port = server->port();
    struct Case {
        const char* name;
        std::string request;
    } cases[] = {
        {"root", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"other path", "GET /metrics/x HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"file", "GET /etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"HEAD", "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"POST", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"},
        {"DELETE", "DELETE /metrics HTTP/1.1\r\nHost: x\r\n\r\n"},
    };
    const std::string before = ours(scrape().body);
    for (const Case& c : cases) {
        const test::HttpResponse r = test::httpRequest("127.0.0.1", port, c.request);
        EXPECT_EQ(r.status, 404) << c.name;
        EXPECT_EQ(r.body.find("quorlan_"), std::string::npos) << c.name;
    }
    EXPECT_EQ(ours(scrape().body), before) << "no request changes anything";
}

// [Metrics] Buckets= gives the histogram's bounds: a 120 ms and a 250 ms reply then land
// in different buckets, as they do not with one bound from 100 to 500 ms.
TEST(MetricsExpositionBuckets, TheBoundsGivenAreTheBucketsServed) {
    // The bounds are given in milliseconds and served in seconds: 1, 150 and 300 become 0.001,
    // 0.15 and 0.3.
    MetricsExposition exposition("1.0", {1, 150, 300});
    const SiteKey site{"10.0.0.1", "Depot"};
    exposition.listLoaded({site});
    MetricsServerStart started = startMetricsServer("127.0.0.1:0", exposition);
    ASSERT_TRUE(started.server) << started.error;
    for (const std::uint32_t us : {120'000u, 250'000u}) {
        ProbeSample reply;
        reply.site = site;
        // The same address as site.address, turned into the network byte order that v4() takes.
        reply.sentTo = IpAddress::v4(htonl(0x0a000001));
        reply.outcome = EchoOutcome::Reply;
        reply.valid = true;
        reply.roundTripUs = us;
        exposition.onSample(reply);
    }
    const auto s = test::seriesOf(test::httpGet("127.0.0.1", started.server->port(), "/metrics").body);
    std::vector<std::string> buckets;
    for (const auto& [key, value] : s)
        if (key.rfind("quorlan_echo_response_duration_seconds_bucket", 0) == 0)
            buckets.push_back(key.substr(key.find("le=")) + " " + value);
    // Sorted by key text, and "+" comes before "0", so +Inf stands first. The counts are
    // cumulative: 120 ms is within 0.15, and 250 ms joins it at 0.3.
    EXPECT_EQ(buckets, (std::vector<std::string>{"le=\"+Inf\"} 2", "le=\"0.001\"} 0", "le=\"0.15\"} 1",
                                                 "le=\"0.3\"} 2"}));
}

// Scrapes on the server's threads while the loop loads lists and records echoes: every
// scrape is one whole list, never a mix, and every histogram agrees with itself.
TEST(MetricsExpositionScrapes, ScrapesDuringListLoadsSeeOneWholeListEachTime) {
    // Splitting the index by 250 keeps each address part in range and each address distinct: 2499
    // becomes 10.0.9.249.
    const auto listOf = [](int from, int to) {
        std::vector<SiteKey> sites;
        for (int i = from; i < to; ++i)
            sites.push_back(
                {"10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), "S"});
        return sites;
    };
    // The lists share 1000 sites and differ in size, 2000 against 1500, so a scrape that mixed
    // them would show a number of series that does not fit its own quorlan_sites.
    const std::vector<SiteKey> lists[] = {listOf(0, 2000), listOf(1000, 2500)};
    MetricsExposition exposition("1.0");
    // Loaded before the server starts, so even the first scrape has a list to show.
    exposition.listLoaded(lists[0]);
    MetricsServerStart started = startMetricsServer("127.0.0.1:0", exposition);
    ASSERT_TRUE(started.server) << started.error;
    const int port = started.server->port();

    std::atomic<bool> stop{false};
    std::atomic<int> scrapes{0};
    std::mutex faultsMutex;
    std::vector<std::string> faults;
    // Runs on four threads at once. It notes faults for the main thread to report at the end,
    // under the mutex because the vector is shared.
    const auto scraper = [&] {
        while (!stop) {
            const auto s = test::seriesOf(test::httpGet("127.0.0.1", port, "/metrics").body);
            std::size_t requests = 0;
            std::string fault;
            for (const auto& [key, value] : s) {
                const std::string countName = "quorlan_echo_response_duration_seconds_count";
                requests += key.rfind("quorlan_echo_requests_total{", 0) == 0;
                if (key.rfind(countName + "{", 0) != 0) continue;
                // Drops the metric name and the closing brace, leaving the open label list to
                // which the le label can be added.
                const std::string labels =
                    key.substr(countName.size(), key.size() - countName.size() - 1);
                // Both numbers come from the same scrape. If an observation slipped in between
                // writing the buckets and writing the count, they would differ.
                if (test::valueOf(s, "quorlan_echo_response_duration_seconds_bucket" + labels +
                                         ",le=\"+Inf\"}") != value)
                    fault = "a histogram whose count is not its +Inf bucket: " + key;
            }
            const auto sites = test::valueOf(s, "quorlan_sites");
            // Compares the scrape with itself, not with a list, because the scraper cannot know
            // which list was current. It works because neither list has a duplicate.
            if (!sites || std::to_string(requests) != *sites)
                fault = std::to_string(requests) + " sites' series under quorlan_sites " +
                        sites.value_or("(none)");
            ++scrapes;
            if (fault.empty()) continue;
            std::lock_guard lock(faultsMutex);
            faults.push_back(fault);
        }
    };
    std::vector<std::thread> scrapers;
    for (int i = 0; i < 4; ++i) scrapers.emplace_back(scraper);
    // Goes on until 40 scrapes have overlapped with the loading. The cap on rounds ends the loop
    // if scrapes stop coming, and the check after it then fails.
    for (int round = 0; scrapes < 40 && round < 100000; ++round) {
        const auto& list = lists[round % 2];
        exposition.listLoaded(list);
        for (const SiteKey& site : list)
            exposition.onSample(sample(site, EchoOutcome::Reply, true, round % 50));
    }
    // Must come before the joins: the scrapers leave their loop only when they see it.
    stop = true;
    for (auto& t : scrapers) t.join();
    EXPECT_GE(scrapes.load(), 40);
    // The message is built only if the check fails, so front() is not called on an empty vector.
    EXPECT_TRUE(faults.empty()) << faults.size() << " bad scrapes; the first: " << faults.front();
}

// The text in pieces of any size is the text whole: a family's HELP and TYPE come once,
// before its first sample, also when a piece ends between families or inside one.
TEST(MetricsExpositionStream, PiecesOfAnySizeMakeTheWholeTextAndProgramGaugesGroupByName) {
    MetricsExposition exposition("1.0");
    exposition.listLoaded({kQuoted, kLineBreak, kLatin1});
    exposition.onSample(sample(kQuoted, EchoOutcome::Timeout, false));
    exposition.onSample(sample(kLatin1, EchoOutcome::Reply, true, 300));
    exposition.onStateChange(change(kLineBreak, "", "DOWN", 1'700'000'000));
    // The help text holds a backslash and a line break, and the label value a quote; all must be
    // escaped for the text to stay one line per entry.
    exposition.programGauge("quorlan_test_up", "A test's \\ own\ngauge.", {{"peer", "a\"b"}}).set(1);
    exposition.programGauge("quorlan_test_never", "Never set.");
    // Created between the two quorlan_test_up gauges, so that writing gauges in order of creation
    // would split that family and fail the grouping checks below.
    exposition.programGauge("quorlan_test_other", "Another.").set(2.5);
    exposition.programGauge("quorlan_test_up", "A test's own gauge.", {{"peer", "second"}}).set(0);
    // The same name and labels give back the existing gauge: its value becomes 3 in place of 1,
    // with no second line.
    exposition.programGauge("quorlan_test_up", "A test's own gauge.", {{"peer", "a\"b"}}).set(3);  // the same one

    // The namespace is needed because the local variable hides the function of the same name.
    const std::string whole = quorlan::exposition(exposition);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{200}}) {
        std::string pieces;
        // A stream covers one pass over the text, so each piece size starts a new one. next() adds
        // to the end of pieces, which is why the string can be compared with the whole afterwards.
        const auto stream = exposition.scrape();
        int calls = 0;
        while (stream->next(pieces, piece)) ++calls;
        EXPECT_EQ(pieces, whole) << "pieces of " << piece;
        EXPECT_GT(calls, 3) << "pieces of " << piece << ": in pieces indeed";
    }
    const auto s = test::seriesOf(whole);
    EXPECT_EQ(test::valueOf(s, "quorlan_test_up{peer=\"a\\\"b\"}"), "3");
    EXPECT_EQ(test::valueOf(s, "quorlan_test_up{peer=\"second\"}"), "0");
    EXPECT_EQ(test::valueOf(s, "quorlan_test_other"), "2.5");
    EXPECT_EQ(whole.find("quorlan_test_never"), std::string::npos) << "a gauge never set leaves no lines";
    EXPECT_EQ(whole.find("quorlan_site_path_last_hop"), std::string::npos) << "nor a family without samples";
    // One HELP per family, and the two up gauges side by side.
    std::size_t helps = 0;
    for (std::size_t at = 0; (at = whole.find("# HELP quorlan_test_up ", at)) != std::string::npos; ++at) ++helps;
    EXPECT_EQ(helps, 1u);
    const std::size_t first = whole.find("quorlan_test_up{"), second = whole.find("quorlan_test_up{", first + 1);
    // The search for the other family starts once from each up gauge. Equal results mean it does
    // not occur between them; if it did, the search from the first would stop earlier.
    EXPECT_EQ(whole.find("quorlan_test_other", first), whole.find("quorlan_test_other", second))
        << "no other family between them";
    EXPECT_LT(second, whole.find("quorlan_test_other 2.5"));

    const test::PromtoolCheck check = test::promtoolCheck(whole);
    if (!check.available) GTEST_SKIP() << "promtool is missing (Debian package prometheus)";
    EXPECT_EQ(check.status, 0) << check.output << whole;
}

// The same without the web server, in lock-step: each round, two scrapes and a list swap
// start together at a barrier. Every scrape sees one whole list; a read of the list outside
// its lock is a data race in every round, which the thread sanitizer run reports.
TEST(MetricsExpositionScrapes, ScrapesAndListSwapsInLockStep) {
    const auto listOf = [](int count) {
        std::vector<SiteKey> sites;
        for (int i = 0; i < count; ++i) sites.push_back({"10.1.0." + std::to_string(i + 1), "S"});
        return sites;
    };
    // The sizes 20 and 30 identify the lists, so a line count is enough to tell a whole list from
    // a mix.
    const std::vector<SiteKey> lists[] = {listOf(20), listOf(30)};
    MetricsExposition exposition("1.0");
    exposition.listLoaded(lists[0]);
    constexpr int Rounds = 300;
    // Three parties: two scrapers and the main loop. Each must arrive exactly Rounds times, as one
    // that stopped early would leave the others waiting for good.
    std::barrier start(3);
    const auto scraper = [&](std::vector<std::size_t>& seen) {
        for (int round = 0; round < Rounds; ++round) {
            start.arrive_and_wait();
            const std::string text = quorlan::exposition(exposition);
            std::size_t lines = 0;
            // The leading line break ties the match to the start of a line, so each hit is one
            // sample.
            for (std::size_t at = 0; (at = text.find("\nquorlan_echo_requests_total{", at)) != std::string::npos; ++at)
                ++lines;
            seen.push_back(lines);
        }
    };
    std::vector<std::size_t> seen[2];
    // Each thread fills its own vector, which is read only after the joins, so no lock is needed.
    // std::ref is required because std::thread would otherwise copy the argument.
    std::thread first(scraper, std::ref(seen[0])), second(scraper, std::ref(seen[1]));
    for (int round = 0; round < Rounds; ++round) {
        start.arrive_and_wait();
        // Starts with the 30 site list since the 20 site one is already loaded, so every round is
        // a real swap.
        exposition.listLoaded(lists[(round + 1) % 2]);
    }
    first.join();
    second.join();
    for (const auto& sizes : seen) {
        ASSERT_EQ(sizes.size(), static_cast<std::size_t>(Rounds));
        for (const std::size_t n : sizes) EXPECT_TRUE(n == 20 || n == 30) << n << " sites' series";
    }
}

TEST(MetricsServerStart, APortInUseOrABadAddressIsOneSentenceNamingTheAddressAndTheReason) {
    MetricsExposition exposition("1.0");
    MetricsServerStart first = startMetricsServer("127.0.0.1:0", exposition);
    ASSERT_TRUE(first.server) << first.error;
    // first has to stay alive for the next attempt, as it is what keeps this port taken.
    const std::string taken = "127.0.0.1:" + std::to_string(first.server->port());

    MetricsServerStart second = startMetricsServer(taken, exposition);
    EXPECT_FALSE(second.server);
    EXPECT_EQ(second.error, "Cannot serve metrics on " + taken + ": Address already in use.");

    // Refused while the text is read, before any port is opened. The message quotes the address as
    // given and then the part that is wrong.
    MetricsServerStart bad = startMetricsServer("localhost:9101", exposition);
    EXPECT_FALSE(bad.server);
    EXPECT_EQ(bad.error,
              "Cannot serve metrics on \"localhost:9101\": \"localhost\" is not an IPv4 address "
              "(names are not taken).");

    // An address this machine does not have.
    MetricsServerStart foreign = startMetricsServer("192.0.2.1:9101", exposition);
    EXPECT_FALSE(foreign.server);
    EXPECT_NE(foreign.error.find("Cannot serve metrics on 192.0.2.1:9101: "), std::string::npos)
        << foreign.error;
}

TEST(MetricsServerStart, ServesOnIpv6LoopbackWhereTheWebServerHasIpv6) {
    MetricsExposition exposition("1.0");
    // The brackets keep the colons of the address apart from the one before the port; the client
    // below takes the address without them.
    MetricsServerStart started = startMetricsServer("[::1]:0", exposition);
    // Only the lack of IPv6 support in the web server is a reason to skip; any other failure to
    // start fails the test at the assertion below.
    if (!started.server && started.error.find("without IPv6") != std::string::npos)
        GTEST_SKIP() << started.error;
    ASSERT_TRUE(started.server) << started.error;
    const test::HttpResponse r = test::httpGet("::1", started.server->port(), "/metrics");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("quorlan_build_info{version=\"1.0\"} 1"), std::string::npos);
}

}  // namespace
}  // namespace quorlan
