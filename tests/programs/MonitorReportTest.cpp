// quorlan-monitor report over a month of history the test writes: the figures worked out
// by hand, read back from CSV, JSON and HTML by Python's own parsers, the HTML checked by
// tidy and printed by a real browser.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "history/HistoryDatabase.h"
#include "tests/support/HistoryBulkLoader.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace quorlan::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Every time in this test is a count of milliseconds since the Unix epoch in UTC, so these
// constants can be added and subtracted freely.
constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kDay = 1440 * kMin;
constexpr std::int64_t kDec2026 = 1796083200000;  // 2026-12-01T00:00:00Z
// kJan2027 - kDec2026 is 2,678,400,000 ms, which is 31 days of 1,440 minutes: the 44,640 minutes
// that the expected percentages divide by.
constexpr std::int64_t kJan2027 = 1798761600000;

const SiteKey Plant1{"127.0.0.1", "Plant 1"};  // the bulk loader's first two sites
const SiteKey Plant2{"127.0.0.2", "Plant 2"};
const SiteKey Depot{"127.0.0.9", "Depot, added mid-month"};

// An empty from stands for a site's first change, which has no earlier status. Only the wall time
// is filled in, and firstFailureAt stays unset unless a test sets it afterwards.
StateChange change(const SiteKey& site, std::int64_t at, std::string from, std::string to) {
    return {site, {{}, WallTime(std::chrono::milliseconds(at))}, statusFromText(from), statusFromText(to), "", ""};
}

// An answered echo with a 5 ms round trip. inet_addr reads dotted IPv4 text alone, so the site's
// address must be in that form.
ProbeSample reply(const SiteKey& site, std::int64_t at) {
    ProbeSample s;
    s.site = site;
    s.sentTo = IpAddress::v4(::inet_addr(site.address.c_str()));
    s.at.wall = WallTime(std::chrono::milliseconds(at));
    s.outcome = EchoOutcome::Reply;
    s.valid = true;
    s.roundTripUs = 5'000;
    s.ttl = 64;
    s.dataSize = 32;
    s.timeoutMs = 2000;
    return s;
}

// December 2026 has 44,640 minutes. Plant 1: DOWN from 23:00 on 30 November to 01:00 on
// 1 December, 60 minutes of it in December. Plant 2: DOWN from 12:00 on 31 December, still
// DOWN: 720 minutes. The depot: first seen at midnight on 16 December, last a second
// before the year's end, never DOWN.
struct Expected {
    // The figures are text because the CSV is compared digit for digit. The JSON check turns them
    // into numbers with std::stod, and the HTML check appends " %" to the availability.
    const char* address;
    const char* availability;
    const char* downtime;
    const char* outages;
};
// Worked through: 60 / 44640 is 0.134 %, leaving 99.866; 720 / 44640 is 1.613 %, leaving 98.387.
const Expected kSites[] = {
    {"127.0.0.1", "99.866", "60.0", "1"},  // 1 - 60 / 44640
    {"127.0.0.2", "98.387", "720.0", "1"}, // 1 - 720 / 44640
    {"127.0.0.9", "100.000", "0.0", "0"},
};
// 1 - 780 / (44640 + 44640 + 23039.983)
constexpr const char* kGroupAvailability = "99.306";

// Each test gets a folder and a history file of its own, filled by SetUp. A test then runs the
// real program through report() and reads the written file back with python() or htmlRows(), so no
// parser of the program's own vouches for its output.
class MonitorReport : public ::testing::Test {
protected:
    void SetUp() override {
        // The database object is local, so it is gone before a test starts the program on the same
        // file. A fatal failure here keeps the test body from running.
        HistoryDatabase db;
        ASSERT_TRUE(db.open(history).ok());
        BulkHistory plan;
        plan.sites = 2;
        // The history starts a day before the month so that Plant 1 is already DOWN when December
        // opens, and the report has to cut that outage at the period's edge.
        plan.fromMs = kDec2026 - kDay;
        plan.toMs = kJan2027 + 10 * kMin;  // still watched when the month ends
        plan.everyMs = kMin;
        ASSERT_GT(loadHistory(db, plan), 0);
        // The depot's two samples bound its watched time: midnight on 16 December to one second
        // before the year's end, 16 days less a second, or 23039.983 minutes. Plant 2 gets no
        // change back to Up, which leaves its outage open at the month's end.
        ASSERT_TRUE(db.write(std::deque<ProbeSample>{reply(Depot, kDec2026 + 15 * kDay), reply(Depot, kJan2027 - 1000)},
                             {change(Plant1, kDec2026 - kDay, "", "Up"), change(Plant2, kDec2026 - kDay, "", "Up"),
                              change(Plant1, kDec2026 - 60 * kMin, "Up", "DOWN"), change(Plant1, kDec2026 + 60 * kMin, "DOWN", "Up"),
                              change(Plant2, kJan2027 - 720 * kMin, "Up", "DOWN"), change(Depot, kDec2026 + 15 * kDay, "", "Up")})
                        .ok());
    }

    // Puts the arguments common to all runs before the caller's and returns the exit status.
    // Standard error is kept in err, which the next call overwrites, so check it before running
    // another report.
    int report(std::vector<std::string> args, const std::string& output) {
        args.insert(args.begin(), {QUORLAN_MONITOR_BIN, "report", "--history", history, "--month", "2026-12",
                                   "--output", dir.file(output)});
        // The month is taken in local time. With the zone fixed to UTC its edges fall on kDec2026
        // and kJan2027, and the expected +00:00 offsets hold on any machine.
        ProgramRun p(args, {dir.folder(), {"TZ=UTC0"}});
        const int status = p.wait(60s);
        err = p.err();
        return status;
    }

    // What Python makes of a file of the folder, handed back as JSON.
    Json python(const std::string& program, const std::string& file) {
        // EXPECT is used because gtest's ASSERT macros need a function returning void. A script
        // that printed nothing yields a JSON null instead of a parse exception, so the failure
        // shown is the script's own standard error.
        ProgramRun p({"python3", "-c", program, dir.file(file)}, {});
        EXPECT_EQ(p.wait(30s), 0) << p.err();
        return Json::parse(p.out().empty() ? "null" : p.out());
    }

    // The rows of every table of an HTML page: each a list of its cells' texts.
    Json htmlRows(const std::string& file) {
        // A cell collects text from its opening td or th to its closing tag, so markup nested
        // inside it adds to the same text. lasttag is the tag opened last, which keeps the text of
        // a title or style element out of the figures. Header rows come back as rows too.
        return python("import html.parser, json, sys\n"
                      "class P(html.parser.HTMLParser):\n"
                      "    rows, row, cell = [], None, None\n"
                      "    def handle_starttag(self, tag, attrs):\n"
                      "        if tag == 'tr': self.row = []\n"
                      "        if tag in ('td', 'th') and self.row is not None: self.cell = ''\n"
                      "    def handle_endtag(self, tag):\n"
                      "        if tag in ('td', 'th') and self.cell is not None: self.row.append(self.cell.strip()); self.cell = None\n"
                      "        if tag == 'tr' and self.row is not None: self.rows.append(self.row); self.row = None\n"
                      "    def handle_data(self, data):\n"
                      "        if self.cell is not None and self.lasttag not in ('title', 'style'): self.cell += data\n"
                      "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read()); print(json.dumps(p.rows))\n",
                      file);
    }

    // Must stay declared before history, whose initializer calls dir.file(): members are
    // initialized in the order of their declaration.
    TempDir dir;
    std::string history = dir.file("history.sqlite");
    std::string err;
};

TEST_F(MonitorReport, FiguresAreTheHandWorkedOnesInEveryFormat) {
    ASSERT_EQ(report({"--format", "csv"}, "r.csv"), 0) << err;
    ASSERT_EQ(report({"--format", "json"}, "r.json"), 0) << err;
    ASSERT_EQ(report({}, "r.html"), 0) << err;

    // DictReader hands back every field as a string, so the CSV checks compare the exact text,
    // trailing zeros included.
    const Json csv = python("import csv, json, sys\n"
                            "print(json.dumps(list(csv.DictReader(open(sys.argv[1], newline='', encoding='utf-8')))))\n",
                            "r.csv");
    const Json json = python("import json, sys\nprint(json.dumps(json.load(open(sys.argv[1]))))\n", "r.json");
    const Json html = htmlRows("r.html");

    std::map<std::string, Json> csvSites, htmlSites;
    for (const Json& row : csv) {
        if (row["kind"] == "site") csvSites[row["address"]] = row;
        if (row["kind"] == "group") {
            // Sites weigh by their monitored minutes. A plain mean of the three percentages would
            // give 99.418 instead of 99.306, because the depot was watched for only about half the
            // month.
            EXPECT_EQ(row["availability_percent"], kGroupAvailability);
        }
        if (row["kind"] == "report") {
            EXPECT_EQ(row["period_from"], "2026-12-01T00:00:00.000+00:00");
        }
    }
    // Outage rows may begin with a site's address as well. Without the check on the width, such a
    // row could take the place of the site's own figures.
    for (const Json& row : html)  // the site tables have 14 columns, the outage tables 9
        if (!row.empty() && row[0].get<std::string>().rfind("127.0.0.", 0) == 0 && row.size() == 14) htmlSites[row[0]] = row;
    // This test writes no rules file, so all three sites fall into a single group.
    ASSERT_EQ(json["groups"].size(), 1u);
    const Json& group = json["groups"][0];
    EXPECT_EQ(group["availability_percent"], std::stod(kGroupAvailability));
    std::map<std::string, Json> jsonSites;
    for (const Json& s : group["sites"]) jsonSites[s["address"]] = s;

    for (const Expected& e : kSites) {
        SCOPED_TRACE(e.address);
        // Checked before any indexing, because operator[] on a map would insert a null entry for a
        // missing site and hide the real cause.
        ASSERT_TRUE(csvSites.count(e.address) && jsonSites.count(e.address) && htmlSites.count(e.address));
        EXPECT_EQ(csvSites[e.address]["availability_percent"], e.availability);
        EXPECT_EQ(csvSites[e.address]["downtime_min"], e.downtime);
        EXPECT_EQ(csvSites[e.address]["outages"], e.outages);
        // Exact equality of doubles works here since both sides are parsed from the same short
        // decimal. It also means that the JSON carries the rounded figure, not the full quotient.
        EXPECT_EQ(jsonSites[e.address]["availability_percent"], std::stod(e.availability));
        EXPECT_EQ(jsonSites[e.address]["downtime_min"], std::stod(e.downtime));
        // Address, location, availability, downtime, planned, outages, ...
        EXPECT_EQ(htmlSites[e.address][2], std::string(e.availability) + " %");
        EXPECT_EQ(htmlSites[e.address][3], e.downtime);
        EXPECT_EQ(htmlSites[e.address][5], e.outages);
    }
    // 15 days of 1,440 minutes. The one second missing at the year's end is 0.017 minutes and
    // cannot show at one decimal.
    EXPECT_EQ(csvSites["127.0.0.9"]["not_monitored_min"], "21600.0");  // the first 15 days

    // The round trip's median and 95th percentile of the hourly means, weighted by their
    // replies, worked out by Python straight from the file.
    const Json quantiles = python(
        "import json, sqlite3, sys\n"
        "rows = sqlite3.connect(sys.argv[1]).execute('SELECT rtt_sum / replies, replies FROM hours JOIN sites ON "
        "sites.id = hours.site WHERE sites.address = ? AND hour >= ? AND hour < ? AND replies > 0', "
        "('127.0.0.1', " + std::to_string(kDec2026 / 3'600'000) + ", " + std::to_string(kJan2027 / 3'600'000) + ")).fetchall()\n"
        "rows.sort(); total = sum(r for _, r in rows)\n"
        "def q(share):\n"
        "    seen = 0\n"
        "    for mean, r in rows:\n"
        "        seen += r\n"
        "        if seen >= share * total: return '%.3f' % (mean / 1000)\n"
        "print(json.dumps([q(0.5), q(0.95)]))\n",
        "history.sqlite");
    // The script sorts the hourly means and adds up their replies until the wanted share is
    // reached. With 744 hours of 60 replies each, the median would be the mean of the 372nd row,
    // where 22,320 of 44,640 replies are reached. Hours are numbered from the epoch, and the
    // division by 1000 turns microseconds into milliseconds.
    EXPECT_EQ(csvSites["127.0.0.1"]["rtt_median_ms"], quantiles[0]);
    EXPECT_EQ(csvSites["127.0.0.1"]["rtt_p95_ms"], quantiles[1]);
    // Were the two equal, the checks above could not tell a median from a 95th percentile.
    EXPECT_NE(quantiles[0], quantiles[1]);

    const Json& open = jsonSites["127.0.0.2"]["outages"];
    ASSERT_EQ(open.size(), 1u);
    // The report writes this flag as the string "true", not as a JSON boolean. An outage still
    // open has a null end.
    EXPECT_EQ(open[0]["still_down"], "true");
    EXPECT_TRUE(open[0]["end"].is_null());
    const Json& clipped = jsonSites["127.0.0.1"]["outages"];
    ASSERT_EQ(clipped.size(), 1u);
    // The outage really began at 23:00 on 30 November. Only the part inside the period is
    // reported, 60 of its 120 minutes.
    EXPECT_EQ(clipped[0]["start"], "2026-12-01T00:00:00.000+00:00");
    EXPECT_EQ(clipped[0]["duration_min"], 60.0);
    // There is one entry for each day of December, including the days without an outage.
    EXPECT_EQ(jsonSites["127.0.0.1"]["days"].size(), 31u);
}

// An outage the history kept the first failure of starts there, though the echoes before
// its DOWN (the depot has none) could not say; from the decision it starts at the DOWN.
TEST_F(MonitorReport, AnOutageStartsAtTheFirstFailureItsDownKept) {
    {
        // The inner block ends the database object's life before the program opens the same file.
        HistoryDatabase db;
        ASSERT_TRUE(db.open(history).ok());
        StateChange down = change(Depot, kDec2026 + 20 * kDay, "Up", "DOWN");
        // Five minutes before the DOWN at midnight on 21 December, and the site is Up again ten
        // minutes after it. Counted from the first failure the outage lasts 15 minutes, from the
        // decision 10.
        down.firstFailureAt = WallTime(std::chrono::milliseconds(kDec2026 + 20 * kDay - 5 * kMin));
        ASSERT_TRUE(db.write({}, {down, change(Depot, kDec2026 + 20 * kDay + 10 * kMin, "DOWN", "Up")}).ok());
    }
    // Returns the depot's outage only when there is exactly one. Otherwise the result is null, and
    // looking up a key in it throws, which fails the test.
    const auto depotOutage = [&](std::vector<std::string> args) {
        EXPECT_EQ(report(args, "r.json"), 0) << err;
        const Json json = python("import json, sys\nprint(json.dumps(json.load(open(sys.argv[1]))))\n", "r.json");
        for (const Json& s : json["groups"][0]["sites"])
            if (s["address"] == Depot.address && s["outages"].size() == 1) return s["outages"][0];
        return Json();
    };
    const Json fromFirstFailure = depotOutage({"--format", "json"});
    EXPECT_EQ(fromFirstFailure["start"], "2026-12-20T23:55:00.000+00:00") << fromFirstFailure.dump();
    EXPECT_EQ(fromFirstFailure["duration_min"], 15.0);
    // Writes over the same r.json, which is harmless because the first result is already parsed
    // into memory.
    const Json fromDecision = depotOutage({"--format", "json", "--from-decision"});
    EXPECT_EQ(fromDecision["start"], "2026-12-21T00:00:00.000+00:00") << fromDecision.dump();
    EXPECT_EQ(fromDecision["duration_min"], 10.0);
}

TEST_F(MonitorReport, GroupsComeFromTheRulesOfTheListInUse) {
    dir.write("sites.dat", "127.0.0.1\tPlant 1\n127.0.0.2\tPlant 2\n127.0.0.9\tDepot, added mid-month\n");
    dir.write("trov.ini", "[DatFile]\nDatFile=" + dir.file("sites.dat") + "\n");
    dir.write("quorlan-rules.yaml",
              "groups:\n"
              "  - name: Plants\n"
              "    match: [127.0.0.0/30]\n"
              "  - name: Depots\n"
              "    match: [{location: Depot}]\n");
    ASSERT_EQ(report({"--format", "csv"}, "r.csv"), 0) << err;
    const Json rows = python("import csv, json, sys\n"
                             "print(json.dumps([r for r in csv.DictReader(open(sys.argv[1], newline=''))"
                             " if r['kind'] in ('group', 'site')]))\n",
                             "r.csv");
    // A vector, not a map, so that the order is tested too: groups in the order of the rules, each
    // followed by its own sites.
    std::vector<std::pair<std::string, std::string>> seen;  // kind and group or address, in order
    for (const Json& r : rows)
        seen.push_back({r["kind"], r["kind"] == "group" ? r["group"].get<std::string>() + " " + r["availability_percent"].get<std::string>()
                                                        : r["address"].get<std::string>()});
    // 1 - 780 / 89280 for the plants; the depot alone.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"group", "Plants 99.126"}, {"site", "127.0.0.1"}, {"site", "127.0.0.2"}, {"group", "Depots 100.000"},
        {"site", "127.0.0.9"}};
    EXPECT_EQ(seen, expected);

    ASSERT_EQ(report({"--format", "json", "--group", "Depots"}, "d.json"), 0) << err;
    const Json depots = python("import json, sys\nprint(json.dumps(json.load(open(sys.argv[1]))))\n", "d.json");
    ASSERT_EQ(depots["groups"].size(), 1u);
    EXPECT_EQ(depots["groups"][0]["sites"].size(), 1u);
    // A group that matches nothing is an error with exit status 2, not an empty report.
    EXPECT_EQ(report({"--group", "Nowhere"}, "n.html"), 2);
    EXPECT_NE(err.find("no site of the history is in group \"Nowhere\""), std::string::npos) << err;
}

TEST_F(MonitorReport, HtmlIsValidAndSaysItsPeriodAndMethod) {
    // Both options differ from the defaults, so the Method line below has to reflect what was
    // asked for.
    ASSERT_EQ(report({"--planned", "include", "--from-decision"}, "r.html"), 0) << err;
    std::ifstream in(dir.file("r.html"));
    const std::string page((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(page.find("Period: 2026-12-01 00:00 to 2027-01-01 00:00, local time."), std::string::npos);
    EXPECT_NE(page.find("Method: planned maintenance counted as any other time; outages from the DOWN decision."),
              std::string::npos);
    EXPECT_NE(page.find("Made by Quorlan "), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("http://"), page.find("http://www.w3.org/2000/svg"));  // nothing fetched
    ProgramRun tidy({"tidy", "-errors", "-quiet", dir.file("r.html")}, {});
    // tidy exits with 1 for warnings and 2 for errors, so 0 rules out both.
    EXPECT_EQ(tidy.wait(30s), 0) << tidy.err();
    EXPECT_EQ(tidy.err(), "");
}

TEST_F(MonitorReport, ChromiumPrintsItWithEveryRowWholeOnItsPage) {
    if (geteuid() != 0) GTEST_SKIP() << "the browser runs in a network namespace of its own, which needs root";
    ASSERT_EQ(report({}, "r.html"), 0) << err;
    // Offline: a browser tries to reach services of its own when it starts.
    ProgramRun chromium({"unshare", "--net", "chromium", "--headless", "--no-sandbox", "--disable-gpu",
                         "--no-first-run", "--disable-background-networking", "--disable-component-update",
                         "--disable-sync", "--user-data-dir=" + dir.file("profile"), "--no-pdf-header-footer",
                         "--print-to-pdf=" + dir.file("r.pdf"), "file://" + dir.file("r.html")},
                        {});
    EXPECT_EQ(chromium.wait(90s), 0) << chromium.err();
    ASSERT_TRUE(std::filesystem::exists(dir.file("r.pdf")));
    // Each page's text on its own; a row cut in two would leave its address on one page
    // and its figures on the next.
    const Json pages = python("import json, subprocess, sys\n"
                              "text = subprocess.run(['pdftotext', '-layout', sys.argv[1], '-'], capture_output=True,"
                              " text=True, check=True).stdout\n"
                              "print(json.dumps(text.split('\\f')[:-1] if text.endswith('\\f') else text.split('\\f')))\n",
                              "r.pdf");
    // pdftotext ends every page with a form feed. The script drops the empty piece this leaves
    // after the last one, so each entry is a real page.
    ASSERT_GE(pages.size(), 1u);
    for (const Expected& e : kSites) {
        int rowsWhole = 0;
        for (const Json& page : pages) {
            std::istringstream lines(page.get<std::string>());
            for (std::string line; std::getline(lines, line);)
                if (line.find(e.address) != std::string::npos && line.find(std::string(e.availability) + " %") != std::string::npos)
                    ++rowsWhole;
        }
        // Zero would mean that the row was split or missing, and more than one that it was printed
        // twice.
        EXPECT_EQ(rowsWhole, 1) << e.address;
    }
}

}  // namespace
}  // namespace quorlan::test
