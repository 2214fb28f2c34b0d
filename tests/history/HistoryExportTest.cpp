/*
 * Writes small histories into a temporary SQLite file and compares what the exporter makes of
 * them, as CSV or JSON, with the exact expected text. Helpers build samples and changes at offsets
 * from one fixed instant; the fixture stores a common set of them, and a test may add more before
 * it exports through an in-memory sink. Tests that need a file of another shape make their own.
 * The ledger tests work on plain lists of changes without a database, and the last group runs the
 * export as a job that is polled until it has an outcome.
 */
#include "history/HistoryExport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <filesystem>
#include <limits>
#include <set>
#include <thread>

#include "history/ExportRun.h"
#include "history/OutageLedger.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

// A full hour, so offsets can be read off the expected times: 90'000 appears as 08:01:30.000 under
// UTC0.
constexpr std::int64_t kT0 = 1'800'000'000'000;  // 2027-01-15T08:00:00Z

const SiteKey Plant{"127.0.0.1", "Plant 1"};
// What a location may hold that could break a record, in bytes that are not UTF-8 (the
// window reads them as Latin-1, so the export writes them as that in UTF-8).
const SiteKey Hostile{"127.0.0.2", "Say \"hi\", then\r\nZ\xFCrich, \xE9t\xE9"};
// The quotes are doubled and the line break stays inside the quoted field, while the single bytes
// FC and E9 have become the two-byte UTF-8 forms of ü and é.
const char* const HostileCsv = "\"Say \"\"hi\"\", then\r\nZürich, été\"";
const SiteKey PlantAnnex{"127.0.0.1", "Annex 東京"};  // the same address, another site; UTF-8 kept

WallTime at(std::int64_t offsetMs) { return WallTime(std::chrono::milliseconds(kT0 + offsetMs)); }

// The round trip is given in microseconds and exported in milliseconds: 12'345 becomes 12.345. The
// TTL of 61 is what the expected rows of replies show.
ProbeSample reply(const SiteKey& site, std::int64_t ms, std::uint32_t us) {
    ProbeSample s;
    s.site = site;
    s.sentTo = IpAddress::v4(::inet_addr(site.address.c_str()));
    s.at.wall = at(ms);
    s.outcome = EchoOutcome::Reply;
    s.valid = true;
    s.roundTripUs = us;
    s.ttl = 61;
    s.dataSize = 32;
    s.timeoutMs = 2000;
    return s;
}

// Sets no outcome: the tests count on a new ProbeSample standing for a timeout. The 1500 ms appear
// in the expected evidence.
ProbeSample timeout(const SiteKey& site, std::int64_t ms) {
    ProbeSample s;
    s.site = site;
    s.sentTo = IpAddress::v4(::inet_addr(site.address.c_str()));
    s.at.wall = at(ms);
    s.timeoutMs = 1500;
    return s;
}

// ICMP type 3 with code 1 is "host unreachable", the wording the evidence is expected to have.
ProbeSample unreachable(const SiteKey& site, std::int64_t ms) {
    ProbeSample s = timeout(site, ms);
    s.outcome = EchoOutcome::IcmpError;
    s.icmpType = 3;
    s.icmpCode = 1;
    // The address is held in network byte order: on a little-endian machine the number lies in
    // memory as 0a 00 09 01.
    s.reporter = 0x0109000a;  // 10.0.9.1
    return s;
}

// Sets the wall time alone and no first failure; a test that needs one fills in firstFailureAt
// afterwards.
StateChange change(const SiteKey& site, std::int64_t ms, std::string from, std::string to) {
    return {site, {{}, at(ms)}, statusFromText(from), statusFromText(to), "clock", "line"};
}

// Without further arguments the request leaves out nothing: no site filter, and a span as wide as
// the 64-bit milliseconds reach.
ExportRequest request(ExportContent content, ExportFormat format, SiteFilter sites = {},
                      std::int64_t fromMs = std::numeric_limits<std::int64_t>::min(),
                      std::int64_t toMs = std::numeric_limits<std::int64_t>::max()) {
    ExportRequest r;
    r.content = content;
    r.format = format;
    r.sites = std::move(sites);
    r.fromMs = fromMs;
    r.toMs = toMs;
    return r;
}

// With the location left unset, the filter takes every site at that address, so Plant's address
// brings PlantAnnex along.
SiteFilter addressOnly(std::string address) {
    SiteFilter f;
    f.address = std::move(address);
    return f;
}

class StringSink : public ExportSink {
public:
    // Accepts whatever comes, so an export into this sink can end early through its progress
    // callback or a failed read, but not through a failed write.
    bool write(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
    std::string failure() const override { return "never"; }
    std::string text;
};

class HistoryExport : public ::testing::Test {
protected:
    // Seven samples and five changes, which the tests below count on by number. The sites are
    // interleaved in time on purpose, so that the export's order by site differs from the order by
    // time.
    void SetUp() override {
        ASSERT_TRUE(db.open(path).ok());
        const std::deque<ProbeSample> samples{
            reply(Plant, 0, 12'345),      timeout(Plant, 1'000),      unreachable(Plant, 2'000),
            reply(Plant, 60'000, 999),    reply(Hostile, 500, 42),     timeout(Hostile, 90'000),
            reply(PlantAnnex, 1'500, 7),
        };
        // Plant's first failed echo is at 1'000 but it goes DOWN at 2'000, so the ledger has two
        // different times to show. Hostile's DOWN gets no first failure.
        StateChange plantDown = change(Plant, 2'000, "Up", "DOWN");
        plantDown.firstFailureAt = at(1'000);
        const std::vector<StateChange> changes{
            change(Plant, 0, "", "Up"),         plantDown,
            change(Plant, 60'000, "DOWN", "Up"), change(Hostile, 500, "", "Up"),
            change(Hostile, 90'000, "Up", "DOWN"),
        };
        ASSERT_TRUE(db.write(samples, changes).ok());
    }

    // The check does not stop the test, so after a failed export the caller compares whatever text
    // had arrived by then.
    std::string exported(ExportRequest request) {
        StringSink sink;
        const ExportOutcome outcome = exportHistory(db, request, sink);
        EXPECT_EQ(outcome.end, ExportOutcome::End::Written) << outcome.reason;
        return sink.text;
    }

    // The order of these members matters: path is made from dir, and as members are destroyed in
    // reverse, db goes before the folder that holds its file.
    test::ScopedTimeZone zone{"UTC0"};
    test::TempDir dir;
    std::string path = dir.file("history.sqlite");
    HistoryDatabase db;
};

TEST_F(HistoryExport, WritesEveryEchoAsOneCsvRecord) {
    // An empty request means samples as CSV for all sites. Rows come site by site and by time
    // within a site, so Plant's echo at 60'000 stands before Hostile's at 500. What an echo lacks
    // is an empty field: replies have no evidence, failures no round trip or TTL.
    EXPECT_EQ(exported({}),
              "time,address,location,address_used,outcome,round_trip_ms,ttl,evidence\r\n"
              "2027-01-15T08:00:00.000+00:00,127.0.0.1,Plant 1,127.0.0.1,reply,12.345,61,\r\n"
              "2027-01-15T08:00:01.000+00:00,127.0.0.1,Plant 1,127.0.0.1,timeout,,,timed out after 1500 ms\r\n"
              "2027-01-15T08:00:02.000+00:00,127.0.0.1,Plant 1,127.0.0.1,icmp_error,,,"
              "host unreachable (ICMP 3/1) from 10.0.9.1\r\n"
              "2027-01-15T08:01:00.000+00:00,127.0.0.1,Plant 1,127.0.0.1,reply,0.999,61,\r\n"
              "2027-01-15T08:00:00.500+00:00,127.0.0.2," + std::string(HostileCsv) +
                  ",127.0.0.2,reply,0.042,61,\r\n"
                  "2027-01-15T08:01:30.000+00:00,127.0.0.2," +
                  HostileCsv +
                  ",127.0.0.2,timeout,,,timed out after 1500 ms\r\n"
                  "2027-01-15T08:00:01.500+00:00,127.0.0.1,Annex 東京,127.0.0.1,reply,0.007,61,\r\n");
}

TEST_F(HistoryExport, ChoosesSitesAndSpan) {
    struct Case {
        const char* name;
        SiteFilter sites;
        std::int64_t fromMs, toMs;
        std::vector<std::string> times;  // of the rows, in order
    };
    // The span includes its start and excludes its end: from 1'000 to 60'000 Plant keeps the
    // echoes at 1'000 and 2'000 and loses those at 0 and 60'000. A filter or span that matches
    // nothing is still a successful export, with no rows.
    const Case cases[] = {
        {"every site of one address",
         addressOnly(Plant.address),
         0,
         100'000,
         {"00.000", "01.000", "02.000", "00.000", "01.500"}},
        {"one site", {Plant.address, Plant.location}, 0, 100'000, {"00.000", "01.000", "02.000", "00.000"}},
        {"from is in, to is out", {Plant.address, Plant.location}, 1'000, 60'000, {"01.000", "02.000"}},
        {"an unknown address", addressOnly("127.0.0.9"), 0, 100'000, {}},
        {"an empty span", {}, 5'000, 5'000, {}},
    };
    for (const Case& c : cases) {
        const std::string csv =
            exported(request(ExportContent::Samples, ExportFormat::Csv, c.sites, kT0 + c.fromMs, kT0 + c.toMs));
        std::vector<std::string> times;
        // Rows are found by the line break and the year together, as a location may hold a line
        // break of its own. Past those two characters, 17 more ("2027-01-15T08:00:") lead to the
        // six of seconds and milliseconds. The minute is dropped, so the echo at 60'000 reads
        // "00.000" again.
        for (std::size_t line = csv.find("\r\n2027"); line != std::string::npos; line = csv.find("\r\n2027", line + 1))
            times.push_back(csv.substr(line + 2 + 17, 6));
        EXPECT_EQ(times, c.times) << c.name;
    }
}

TEST_F(HistoryExport, JsonHoldsTheSameRecordsWithNullsForWhatIsAbsent) {
    const auto rows = nlohmann::json::parse(
        exported(request(ExportContent::Samples, ExportFormat::Json, addressOnly(Hostile.address))));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["location"], "Say \"hi\", then\r\nZürich, été");
    EXPECT_EQ(rows[0]["time"], "2027-01-15T08:00:00.500+00:00");
    // Compared as a number: a round trip written as a string would not be equal.
    EXPECT_EQ(rows[0]["round_trip_ms"], 0.042);
    EXPECT_EQ(rows[0]["ttl"], 61);
    EXPECT_TRUE(rows[0]["evidence"].is_null());
    EXPECT_EQ(rows[1]["outcome"], "timeout");
    EXPECT_TRUE(rows[1]["round_trip_ms"].is_null());
    EXPECT_TRUE(rows[1]["ttl"].is_null());
    EXPECT_EQ(rows[1]["evidence"], "timed out after 1500 ms");
    // No matching rows must still give a document that parses, an empty array and not empty text.
    EXPECT_EQ(nlohmann::json::parse(exported(request(ExportContent::Samples, ExportFormat::Json, addressOnly("none")))),
              nlohmann::json::array());
}

// Plant's DOWN kept its first failure; Hostile's did not (a file of an earlier version), so
// its first failure is dated from the echoes held.
TEST_F(HistoryExport, TheOutageLedgerNamesEachDownWithTheFailureThatBeganIt) {
    // The duration runs from the DOWN, not from the first failure: 60'000 - 2'000 gives 58.000 s.
    // The evidence too is that of the echo at the DOWN, host unreachable, and not of the timeout a
    // second before. Hostile's outage has no end, so its up_at and duration stay empty; its one
    // failed echo came at the moment of the DOWN, hence the two equal times.
    EXPECT_EQ(exported(request(ExportContent::Outages, ExportFormat::Csv)),
              "address,location,first_failure_at,down_at,up_at,duration_s,evidence,behind,cause\r\n"
              "127.0.0.1,Plant 1,2027-01-15T08:00:01.000+00:00,2027-01-15T08:00:02.000+00:00,"
              "2027-01-15T08:01:00.000+00:00,58.000,host unreachable (ICMP 3/1) from 10.0.9.1,,own\r\n"
              "127.0.0.2," + std::string(HostileCsv) +
                  ",2027-01-15T08:01:30.000+00:00,2027-01-15T08:01:30.000+00:00,,,timed out after 1500 ms,,own\r\n");
    // An outage counts when any of it lies in the span; the one still going on is open-ended.
    const auto late = nlohmann::json::parse(
        exported(request(ExportContent::Outages, ExportFormat::Json, {}, kT0 + 60'000, kT0 + 100'000)));
    // Plant's outage ended at 60'000, exactly where this span starts, and does not count as lying
    // in it.
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0]["address"], Hostile.address);
    EXPECT_TRUE(late[0]["up_at"].is_null());
    EXPECT_TRUE(late[0]["duration_s"].is_null());
    const auto early = nlohmann::json::parse(
        exported(request(ExportContent::Outages, ExportFormat::Json, {}, kT0 + 59'000, kT0 + 59'500)));
    // The span covers half a second in the middle of Plant's outage, yet the row keeps its full
    // times and duration: a span selects outages, it does not clip them.
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(early[0]["duration_s"], 58.0);
    EXPECT_EQ(early[0]["first_failure_at"], "2027-01-15T08:00:01.000+00:00");
}

// A cause noted after the DOWN was stored goes with that outage alone: behind its parent, or
// a root cause beyond a hop; a note for an outage the file does not hold changes nothing.
TEST_F(HistoryExport, AnOutageSaysWhatItWasBehind) {
    StateChange later = change(Plant, 200'000, "Up", "DOWN");
    // Plant has been Up since 60'000, so the Up at 150'000 closes nothing and adds no row; the
    // DOWN at 200'000 opens its second outage.
    ASSERT_TRUE(db.write({}, {change(Plant, 150'000, "DOWN", "Up"), later}).ok());
    // A note finds its outage by the site and the time of the DOWN, so the time passed here has to
    // be the one that was stored.
    EXPECT_TRUE(db.noteOutageCause(Plant, later.at.wall, {"behind", "10.99.2.2"}));
    EXPECT_TRUE(db.noteOutageCause(Hostile, at(90'000), {"root cause", "10.99.1.1"}));
    // The call still returns true: finding no outage to note is not a failure.
    EXPECT_TRUE(db.noteOutageCause(Plant, at(199'000), {"root cause", "10.0.0.9"}));  // no DOWN then
    const auto rows = nlohmann::json::parse(exported(request(ExportContent::Outages, ExportFormat::Json)));
    // Plant's two outages come first, then Hostile's, as rows are grouped by site.
    ASSERT_EQ(rows.size(), 3u) << rows.dump();
    EXPECT_EQ(rows[0]["cause"], "own");
    EXPECT_TRUE(rows[0]["behind"].is_null());
    EXPECT_EQ(rows[1]["cause"], "behind");
    EXPECT_EQ(rows[1]["behind"], "10.99.2.2");
    // A root cause carries the hop inside the cause text and leaves "behind" null; that field is
    // for an outage behind its parent.
    EXPECT_EQ(rows[2]["cause"], "root cause beyond 10.99.1.1");
    EXPECT_TRUE(rows[2]["behind"].is_null());
    const std::string csv = exported(request(ExportContent::Outages, ExportFormat::Csv));
    EXPECT_NE(csv.find(",10.99.2.2,behind\r\n"), std::string::npos) << csv;
}

// The ledger's first failure outlives the echoes it came from; an outage whose first failure
// was neither kept nor is still held has none.
TEST_F(HistoryExport, AKeptFirstFailureOutlivesItsEchoes) {
    // Kept as 195'500, which must come back as 08:03:15.500, four and a half seconds before the
    // DOWN.
    StateChange down = change(Plant, 200'000, "Up", "DOWN");
    down.firstFailureAt = at(195'500);
    // Hostile's outage goes on across a restart whose DOWN saw a later first failure.
    StateChange again = change(Hostile, 200'000, "", "DOWN");
    // This time must not turn up in the export: it belongs to a DOWN that merely continues the
    // outage begun at 90'000.
    again.firstFailureAt = at(199'000);
    ASSERT_TRUE(db.write({}, {down, again}).ok());
    // The latest echo is at 90'000, so none is left to date a failure from. The changes stay,
    // including those older than the limit, or the ledger would have no outages to list.
    ASSERT_TRUE(db.prune(at(199'000)).ok());  // every echo
    const auto rows = nlohmann::json::parse(exported(request(ExportContent::Outages, ExportFormat::Json)));
    ASSERT_EQ(rows.size(), 3u) << rows.dump();
    EXPECT_EQ(rows[0]["first_failure_at"], "2027-01-15T08:00:01.000+00:00");
    EXPECT_EQ(rows[1]["first_failure_at"], "2027-01-15T08:03:15.500+00:00");
    EXPECT_EQ(rows[1]["down_at"], "2027-01-15T08:03:20.000+00:00");
    EXPECT_EQ(rows[2]["down_at"], "2027-01-15T08:01:30.000+00:00");
    // The DOWN at 90'000 had no first failure and its echoes are gone. The field stays null and
    // does not borrow the 199'000 of the later DOWN.
    EXPECT_TRUE(rows[2]["first_failure_at"].is_null()) << rows.dump();
}

// A name's address kept while its resolver fails: the failure's row and the outage it
// began say "stale" from the file, in a file made before the note was kept as well (only
// read, it exports without the note; opened by a program, it gains the column).
TEST(HistoryExportOfStaleAddresses, TheRowAndTheOutageSayStale) {
    test::ScopedTimeZone zone{"UTC0"};
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    const SiteKey named{"gw.example", "Gateway"};
    {
        // A scope of its own, so this database is gone before the file is opened again below for
        // reading and for the change to its table.
        HistoryDatabase db;
        ASSERT_TRUE(db.open(path).ok());
        ProbeSample failed = timeout(named, 1'000);
        // The helper takes the address from the site, which here is a name that inet_addr cannot
        // parse, so the address the echo went to is set by hand.
        failed.sentTo = IpAddress::v4(::inet_addr("10.0.0.5"));
        failed.staleNote = "stale address of gw.example: no DNS server answered in time";
        ASSERT_TRUE(db.write({reply(named, 0, 900), failed}, {change(named, 1'000, "Up", "DOWN")}).ok());
        // A failure without a note, to show that the note of the failure before it does not spread
        // to other rows.
        ProbeSample older = timeout(named, 2'000);
        ASSERT_TRUE(db.write({older}, {}).ok());
    }
    // The note follows the usual evidence in parentheses and does not replace it.
    const std::string note = "timed out after 1500 ms (stale address of gw.example: no DNS server answered in time)";
    // Opens the file anew on every call, for reading only, so each export shows the file as it is
    // at that moment and never adds the column it may lack.
    const auto exportOf = [&](ExportContent content) {
        HistoryDatabase db;
        EXPECT_TRUE(db.openForReading(path).ok());
        StringSink sink;
        const ExportOutcome outcome = exportHistory(db, request(content, ExportFormat::Csv), sink);
        EXPECT_EQ(outcome.end, ExportOutcome::End::Written) << outcome.reason;
        return sink.text;
    };
    EXPECT_NE(exportOf(ExportContent::Samples).find(",timeout,,," + note + "\r\n"), std::string::npos)
        << exportOf(ExportContent::Samples);
    EXPECT_NE(exportOf(ExportContent::Outages).find(",," + note + ",,own\r\n"), std::string::npos)
        << exportOf(ExportContent::Outages);
    EXPECT_NE(exportOf(ExportContent::Samples).find(",timeout,,,timed out after 1500 ms\r\n"), std::string::npos)
        << "a failure on a fresh address says nothing of staleness";

    // Goes around HistoryDatabase to take the column away, which gives the layout of a file made
    // before the note was kept.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, "ALTER TABLE failures DROP COLUMN stale", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    // The helper also checks that the export was written in full: a missing column costs the note,
    // not the export.
    EXPECT_EQ(exportOf(ExportContent::Outages).find("stale"), std::string::npos);
    HistoryDatabase db;
    // Opening for writing puts the column back; without it the note written next would have
    // nowhere to go.
    ASSERT_TRUE(db.open(path).ok());
    ProbeSample again = timeout(named, 3'000);
    again.staleNote = "stale address of gw.example: refused";
    EXPECT_TRUE(db.write({again}, {}).ok());
    // Closed first, so that the export below reads what is in the file through a connection of its
    // own.
    db.closeFile();
    EXPECT_NE(exportOf(ExportContent::Samples).find("(stale address of gw.example: refused)"), std::string::npos);
}

// A name without address sent nothing: its row and the outage it began say so in the
// resolver's words, apart from a send that failed.
TEST(HistoryExportOfUnresolvedNames, TheRowAndTheOutageSayResolveError) {
    test::ScopedTimeZone zone{"UTC0"};
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    const SiteKey named{"gone.example", "Gone"};
    {
        HistoryDatabase db;
        ASSERT_TRUE(db.open(path).ok());
        ProbeSample failed = timeout(named, 1'000);
        // The outcome alone would read as a failed send. The unresolved flag makes it a resolve
        // error, and the detail becomes the evidence in place of a timeout text.
        failed.outcome = EchoOutcome::SendError;
        failed.sentTo = IpAddress{};
        failed.unresolved = true;
        failed.detail = "name not found: gone.example";
        ASSERT_TRUE(db.write({reply(named, 0, 900), failed}, {change(named, 1'000, "Up", "DOWN")}).ok());
    }
    HistoryDatabase db;
    // One database open for reading serves both exports, as the file does not change between them.
    ASSERT_TRUE(db.openForReading(path).ok());
    const auto exportOf = [&](ExportContent content) {
        StringSink sink;
        const ExportOutcome outcome = exportHistory(db, request(content, ExportFormat::Csv), sink);
        EXPECT_EQ(outcome.end, ExportOutcome::End::Written) << outcome.reason;
        return sink.text;
    };
    const std::string samples = exportOf(ExportContent::Samples);
    EXPECT_NE(samples.find(",resolve_error,,,name not found: gone.example\r\n"), std::string::npos) << samples;
    // Looks through the whole text, so neither the outcome word nor the evidence may speak of
    // sending.
    EXPECT_EQ(samples.find("send"), std::string::npos) << samples;
    const std::string outages = exportOf(ExportContent::Outages);
    EXPECT_NE(outages.find(",name not found: gone.example,,own\r\n"), std::string::npos) << outages;
}

// A file of the earlier layout, only read, cannot be upgraded: the export says what to do.
TEST(HistoryExportOfAnOlderFile, SaysHowToUpgradeIt) {
    // Built by hand without the fixture, whose SetUp would already have made a file of the current
    // layout.
    test::TempDir dir;
    const std::string path = dir.file("old.sqlite");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE sites(id INTEGER PRIMARY KEY, address TEXT, location TEXT);"
                           "CREATE TABLE samples(site INTEGER, at INTEGER, rtt INTEGER);"
                           "CREATE TABLE changes(site INTEGER, at INTEGER, old_status TEXT, new_status TEXT)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    HistoryDatabase db;
    // Opening is where the layout is refused, before any export starts, and the reason is text
    // meant to be shown to a user.
    const auto s = db.openForReading(path);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.reason,
              "it has the layout of an earlier build of Quorlan; start Quorlan or quorlan-monitor on it once, which "
              "turns it into the current one");
}

TEST(OutageLedger, BuildsOutagesInTheOrderTheChangesWereRecorded) {
    auto c = [](std::int64_t ms, const char* from, const char* to) {
        return StoredChange{WallTime(std::chrono::milliseconds(ms)), statusFromText(from), statusFromText(to)};
    };
    // A DOWN from the first visit, a restart in the middle of an outage (DOWN again), and a
    // clock set back (the last Up recorded earlier in wall time than its DOWN).
    const std::vector<StoredChange> changes{c(10, "", "DOWN"), c(20, "DOWN", "Up"), c(30, "Up", "DOWN"),
                                            c(40, "", "DOWN"), c(50, "DOWN", "Up"), c(60, "", "Up"),
                                            c(70, "Up", "DOWN"), c(65, "DOWN", "Up"), c(80, "Up", "DOWN")};
    std::vector<std::string> got;
    for (const OutagePeriod& o : outagePeriods(changes))
        got.push_back(std::to_string(o.downMs) + "-" + (o.upMs ? std::to_string(*o.upMs) : "open") + " after " +
                      (o.previousChangeMs ? std::to_string(*o.previousChangeMs) : "none"));
    EXPECT_EQ(got,
              (std::vector<std::string>{"10-20 after none", "30-50 after 20", "70-65 after 60", "80-open after 65"}));
}

// An outage begins at its first failed echo: one DOWN across a restart keeps the first
// failure of the DOWN that began it, not the one the next run saw; a first failure dated
// after its DOWN (a clock set back) is the DOWN.
TEST(OutageLedger, KeepsTheFirstFailureOfTheDownThatBeganIt) {
    auto c = [](std::int64_t ms, const char* from, const char* to, std::optional<std::int64_t> first = {}) {
        StoredChange change{WallTime(std::chrono::milliseconds(ms)), statusFromText(from), statusFromText(to)};
        if (first) change.firstFailureAt = WallTime(std::chrono::milliseconds(*first));
        return change;
    };
    // The outage begun at 30 lasts until 100 and keeps 16; the 80 seen after the restart is
    // ignored. The DOWN at 120 has no first failure, and none is made up for it. For the last one
    // 170 lies after the DOWN at 150, so 150 is used.
    const std::vector<StoredChange> changes{c(10, "", "Up"),           c(30, "Up", "DOWN", 16),
                                            c(90, "", "DOWN", 80),     c(100, "DOWN", "Up"),
                                            c(120, "Up", "DOWN"),      c(130, "DOWN", "Up"),
                                            c(150, "Up", "DOWN", 170)};
    std::vector<std::string> got;
    for (const OutagePeriod& o : outagePeriods(changes))
        got.push_back(std::to_string(o.downMs) + " from " + (o.firstFailureMs ? std::to_string(*o.firstFailureMs) : "none"));
    EXPECT_EQ(got, (std::vector<std::string>{"30 from 16", "120 from none", "150 from 150"}));
}

TEST_F(HistoryExport, AProgressThatSaysStopCancels) {
    std::deque<ProbeSample> many;
    // Enough rows for the callback to be called twice with more still to come.
    for (int i = 0; i < 10'000; ++i) many.push_back(reply(Plant, 100'000 + i, 1));
    ASSERT_TRUE(db.write(many, {}).ok());
    StringSink sink;
    std::vector<std::int64_t> told;
    const ExportOutcome outcome = exportHistory(db, {}, sink, [&](std::int64_t rows) {
        told.push_back(rows);
        // Goes on after the first call and stops at the second.
        return told.size() < 2;
    });
    EXPECT_EQ(outcome.end, ExportOutcome::End::Cancelled);
    // Progress is told every 4096 rows. The count in the outcome is that of the call that said
    // stop, so no row is written after it.
    EXPECT_EQ(told, (std::vector<std::int64_t>{4096, 8192}));
    EXPECT_EQ(outcome.rows, 8192);
}

// The file exporter as the window uses it: a thread of its own, a file made whole or not at all.
class FileExport : public HistoryExport {
protected:
    // Polls for up to ten seconds. The job has ended once its state holds an outcome, be it
    // written, cancelled or failed.
    ExportState waitFor(ExportJob& job) {
        for (int i = 0; i < 1000; ++i) {
            const ExportState s = job.state();
            if (s.outcome) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the export did not end";
        return job.state();
    }
    // Gets the path and not the fixture's db, so the job reads the file while db still has it
    // open.
    FileHistoryExporter exporter{path};
};

TEST_F(FileExport, WritesTheWholeFileAndCountsItsRows) {
    const std::string target = dir.file("out.csv");
    dir.write("out.csv", "what was there before");
    auto job = exporter.start({}, target);
    const ExportState s = waitFor(*job);
    ASSERT_EQ(s.outcome->end, ExportOutcome::End::Written) << s.outcome->reason;
    // The seven samples of the fixture's SetUp; the total and the rows written agree once the job
    // is done.
    EXPECT_EQ(s.totalRows, 7);
    EXPECT_EQ(s.rows, 7);
    StringSink direct;
    exportHistory(db, {}, direct);
    // The old content is gone entirely, and the bytes match those of an export straight into
    // memory.
    EXPECT_EQ(dir.read("out.csv"), direct.text);
}

TEST_F(FileExport, ACancelLeavesTheTargetAsItWasAndNoTemporaryFile) {
    std::deque<ProbeSample> many;
    // So many rows that the job should still be running when the cancel reaches it.
    for (int i = 0; i < 200'000; ++i) many.push_back(reply(Plant, 100'000 + i, 1));
    ASSERT_TRUE(db.write(many, {}).ok());
    dir.write("out.csv", "what was there before");
    auto job = exporter.start({}, dir.file("out.csv"));
    // Cancelled once it has written some: the file must stay as it was all the same.
    while (job->state().rows == 0 && !job->state().outcome) std::this_thread::yield();
    job->cancel();
    const ExportState s = waitFor(*job);
    EXPECT_EQ(s.outcome->end, ExportOutcome::End::Cancelled);
    EXPECT_EQ(dir.read("out.csv"), "what was there before");
    // The -shm and -wal files belong to the fixture's database, which is still open in write-ahead
    // mode. A temporary file left by the export would show up here as one more name.
    EXPECT_EQ(dir.names(),
              (std::set<std::string>{"history.sqlite", "history.sqlite-shm", "history.sqlite-wal", "out.csv"}));
}

TEST_F(FileExport, FailuresSayWhatCouldNotBeDone) {
    auto job = exporter.start({}, dir.file("no such folder/out.csv"));
    ExportState s = waitFor(*job);
    EXPECT_EQ(s.outcome->end, ExportOutcome::End::WriteFailed);
    // The reason names the target as it was passed in, followed by the system's own text for the
    // error.
    EXPECT_EQ(s.outcome->reason, "cannot write " + dir.file("no such folder/out.csv") + ": No such file or directory");

    FileHistoryExporter missing(dir.file("gone.sqlite"));
    job = missing.start({}, dir.file("out.csv"));
    s = waitFor(*job);
    EXPECT_EQ(s.outcome->end, ExportOutcome::End::ReadFailed);
    EXPECT_NE(s.outcome->reason.find("cannot read the history file " + dir.file("gone.sqlite")), std::string::npos)
        << s.outcome->reason;
    // Reading must not create the history file: SQLite makes a missing one when it is allowed to,
    // and a mistyped path would then pass for an empty history.
    EXPECT_FALSE(std::filesystem::exists(dir.file("gone.sqlite")));
    // A failed read leaves no target behind either, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
}

}  // namespace
}  // namespace quorlan
