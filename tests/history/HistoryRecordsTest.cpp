// What the file keeps beside the echoes: state changes, addresses, and a file of the
// earlier layout carried over.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "history/HistoryDatabase.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using std::chrono::milliseconds;

constexpr std::int64_t T0 = 1'790'000'000'000;
const SiteKey Gateway{"gw.branch7.example.net", "Branch 7"};

WallTime wall(std::int64_t ms) { return WallTime(milliseconds(T0 + ms)); }

StateChange changeAt(std::int64_t ms, const char* from, const char* to) {
    return {Gateway, {{}, wall(ms)}, statusFromText(from), statusFromText(to), "clock " + std::to_string(ms), "line " + std::to_string(ms)};
}

IpAddress v4(std::uint8_t last) { return IpAddress::v4(0x0000007fu | (std::uint32_t{last} << 24)); }

ProbeSample echoTo(std::int64_t ms, const IpAddress& to, bool replied) {
    ProbeSample s;
    s.site = Gateway;
    s.at.wall = wall(ms);
    s.sentTo = to;
    s.timeoutMs = 2000;
    if (replied) {
        s.outcome = EchoOutcome::Reply;
        s.valid = true;
        s.roundTripUs = 1234;
        s.ttl = 57;
        s.dataSize = 32;
    } else {
        s.outcome = EchoOutcome::IcmpError;
        s.icmpType = 3;
        s.icmpCode = 1;
        s.reporter = 0x0100007f;
        s.reporterAddress = IpAddress::v4(0x0100007f);
        s.detail = "Destination host unreachable (reported by 127.0.0.1).";
    }
    return s;
}

// Two windows on one file both see the site go DOWN and come Up: each change is stored
// once; a change only one of them saw is stored too.
TEST(HistoryRecords, AChangeSeenByTwoStoresOnOneFileIsStoredOnce) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    test::SimEventLoop loop;
    test::FakeWindowShell window;
    HistorySettings settings;
    settings.path = path;
    HistoryStore first(loop, window, settings), second(loop, window, settings);
    for (HistoryStore* store : {&first, &second}) {
        store->onStateChange(changeAt(0, "Up", "DOWN"));
        store->onStateChange(changeAt(5000, "DOWN", "Up"));
    }
    second.onStateChange(changeAt(9000, "Up", "DOWN"));
    first.flush();
    second.flush();
    std::vector<StoredChange> stored;
    first.queryChanges(Gateway, wall(-1), wall(10'000), [&](std::vector<StoredChange> c) { stored = std::move(c); });
    first.flush();
    loop.advance(200);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].newStatus, SiteStatus::Down);
    EXPECT_EQ(stored[1].newStatus, SiteStatus::Up);
    EXPECT_EQ(stored[2].at, wall(9000));
    EXPECT_TRUE(window.messages.empty());
}

// After the clock stepped back an hour, changes keep the order they were recorded in:
// the DOWN before the step ends at the Up recorded after it (which carries an earlier
// time, so nothing is shaded), and the outage after the step is shaded where it was. By
// wall time the first DOWN would instead look as if it lasted to the span's end.
TEST(HistoryRecords, PeriodsFollowTheOrderChangesWereRecorded) {
    test::TempDir dir;
    HistoryDatabase db;
    ASSERT_TRUE(db.open(dir.file("history.sqlite")).ok());
    constexpr std::int64_t Hour = 3'600'000;
    ASSERT_TRUE(db.write({}, {changeAt(0, "", "Up"), changeAt(2 * Hour, "Up", "DOWN"), changeAt(Hour + 60'000, "DOWN", "Up"),
                              changeAt(Hour + 120'000, "Up", "DOWN"), changeAt(Hour + 180'000, "DOWN", "Up")})
                    .ok());
    const auto changes = db.changes(Gateway, wall(0), wall(4 * Hour));
    ASSERT_EQ(changes.size(), 5u);
    EXPECT_EQ(changes[1].at, wall(2 * Hour));
    const auto periods = downPeriods(statusTimeline(changes), T0, T0 + 4 * Hour);
    EXPECT_EQ(periods, (std::vector<DownPeriod>{{T0 + Hour + 120'000, T0 + Hour + 180'000}}));
}

// Each echo keeps the address it went to; the change of address is stored as it was
// published, and the address in use is the latest echo's.
TEST(HistoryRecords, AddressesRoundTrip) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    std::array<std::uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8};
    v6[15] = 7;
    const IpAddress first = v4(5), second = IpAddress::v6(v6, 3);
    {
        HistoryDatabase db;
        ASSERT_TRUE(db.open(path).ok());
        ASSERT_TRUE(db.write({echoTo(0, first, true), echoTo(1000, first, false), echoTo(2000, second, true),
                              echoTo(3000, second, false)},
                             {}, {AddressChange{Gateway, {{}, wall(1500)}, first, second}})
                        .ok());
    }
    HistoryDatabase db;
    ASSERT_TRUE(db.open(path).ok());
    const auto samples = db.samples(Gateway, wall(0), wall(4000));
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples[0].sentTo, first);
    EXPECT_EQ(samples[0].ttl, 57);
    EXPECT_EQ(samples[1].sentTo, first);
    EXPECT_EQ(samples[1].outcome, EchoOutcome::IcmpError);
    EXPECT_EQ(samples[2].sentTo, second);
    EXPECT_EQ(samples[3].sentTo, second);
    EXPECT_EQ(db.addressChanges(Gateway, wall(0), wall(4000)),
              (std::vector<StoredAddressChange>{{wall(1500), first, second}}));
    EXPECT_TRUE(db.addressChanges(Gateway, wall(1501), wall(4000)).empty());
    EXPECT_EQ(db.addressInUse(Gateway), second);
    // An echo whose address was not known (no resolver filled it in) names none.
    ASSERT_TRUE(db.write({echoTo(5000, IpAddress{}, true)}, {}).ok());
    EXPECT_EQ(db.addressInUse(Gateway), std::nullopt);
    const auto recent = db.recent(4);
    ASSERT_EQ(recent.size(), 4u);
    EXPECT_EQ(recent[2].sentTo, second);
    EXPECT_EQ(recent[2].detail, "Destination host unreachable (reported by 127.0.0.1).");
    EXPECT_EQ(recent[2].icmpType, 3);
    EXPECT_EQ(recent[2].reporter, 0x0100007fu);
    EXPECT_EQ(recent[2].reporterAddress, IpAddress::v4(0x0100007f));
    EXPECT_EQ(recent[1].reporterAddress, IpAddress{}) << "a reply has no reporter";
    EXPECT_EQ(recent[1].dataSize, 32);
}

void exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// A file of the earlier layout, in its own SQL: every echo with its details and every
// change (the one two windows stored twice, once) are there after the upgrade, and the
// file takes new echoes.
TEST(HistoryRecords, AnEarlierFileIsUpgradedInPlaceKeepingItsData) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    exec(path, R"(
CREATE TABLE sites(id INTEGER PRIMARY KEY, address TEXT NOT NULL, location TEXT NOT NULL, UNIQUE(address, location));
CREATE TABLE samples(site INTEGER NOT NULL REFERENCES sites(id), at INTEGER NOT NULL, outcome INTEGER NOT NULL,
  valid INTEGER NOT NULL, rtt INTEGER NOT NULL, ttl INTEGER NOT NULL, size INTEGER NOT NULL,
  icmp_type INTEGER NOT NULL, icmp_code INTEGER NOT NULL, reporter INTEGER NOT NULL, errno INTEGER NOT NULL,
  timeout INTEGER NOT NULL, detail TEXT, rtt_us INTEGER);
CREATE INDEX samples_by_site ON samples(site, at);
CREATE TABLE changes(site INTEGER NOT NULL REFERENCES sites(id), at INTEGER NOT NULL, old_status TEXT NOT NULL,
  new_status TEXT NOT NULL, clock_text TEXT NOT NULL, log_line TEXT NOT NULL);
CREATE INDEX changes_by_site ON changes(site, at);
INSERT INTO sites VALUES(1, 'gw.branch7.example.net', 'Branch 7');
INSERT INTO samples VALUES(1, 1790000000000, 0, 1, 1, 61, 32, 0, 0, 0, 0, 2000, NULL, 1234);
INSERT INTO samples VALUES(1, 1790000001000, 3, 0, 0, 0, 0, 0, 0, 0, 101, 2000, 'Network is unreachable.', NULL);
INSERT INTO samples VALUES(1, 1790000002000, 0, 1, 7, 61, 32, 0, 0, 0, 0, 2000, NULL, NULL);
INSERT INTO changes VALUES(1, 1790000001000, 'Up', 'DOWN', 'c1', 'l1');
INSERT INTO changes VALUES(1, 1790000001000, 'Up', 'DOWN', 'c1', 'l1');
INSERT INTO changes VALUES(1, 1790000002000, 'DOWN', 'Up', 'c2', 'l2');)");
    HistoryDatabase db;
    ASSERT_TRUE(db.open(path).ok());
    ASSERT_TRUE(db.write({echoTo(3000, v4(1), true)}, {}).ok());
    const auto recent = db.recent(10);
    ASSERT_EQ(recent.size(), 4u);
    EXPECT_EQ(recent[0].roundTripUs, 1234u);
    EXPECT_EQ(recent[0].ttl, 61);
    EXPECT_EQ(recent[1].outcome, EchoOutcome::SendError);
    EXPECT_EQ(recent[1].errorNumber, 101);
    EXPECT_EQ(recent[1].detail, "Network is unreachable.");
    EXPECT_EQ(recent[2].roundTripUs, 7000u) << "whole milliseconds of the oldest builds";
    EXPECT_EQ(recent[3].roundTripUs, 1234u);
    const auto changes = db.changes(Gateway, wall(0), wall(10'000));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].newStatus, SiteStatus::Down);
    EXPECT_EQ(changes[1].newStatus, SiteStatus::Up);
    EXPECT_EQ(db.spanTally(Gateway, T0, T0 + 60'000).replies, 3);
    EXPECT_FALSE(changes[0].firstFailureAt) << "the earlier layout never kept it";
}

// A file from before outages kept their first failure: read only, its changes read as they
// are; opened to write, it gains the column, its DOWNs keep none and new ones keep theirs.
TEST(HistoryRecords, AFileFromBeforeFirstFailuresGainsThemInPlace) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    {
        HistoryDatabase db;
        ASSERT_TRUE(db.open(path).ok());
        ASSERT_TRUE(db.write({echoTo(0, v4(1), true), echoTo(500, v4(1), false)},
                             {changeAt(0, "", "Up"), changeAt(1000, "Up", "DOWN")})
                        .ok());
    }
    exec(path, "ALTER TABLE changes DROP COLUMN first_failure_at; ALTER TABLE changes DROP COLUMN held_back");
    {
        HistoryDatabase reader;
        ASSERT_TRUE(reader.openForReading(path).ok());
        const auto changes = reader.changes(Gateway, wall(0), wall(10'000));
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(changes[1].newStatus, SiteStatus::Down);
        EXPECT_FALSE(changes[1].firstFailureAt);
        EXPECT_FALSE(changes[1].heldBack) << "told, as every change was before";
    }
    HistoryDatabase db;
    ASSERT_TRUE(db.open(path).ok());
    StateChange down = changeAt(3000, "Up", "DOWN");
    down.firstFailureAt = wall(2100);
    down.heldBack = true;
    StateChange up = changeAt(2000, "DOWN", "Up");
    up.firstFailureAt = wall(1900);  // only a DOWN keeps one
    ASSERT_TRUE(db.write({}, {up, down}).ok());
    const auto changes = db.changes(Gateway, wall(0), wall(10'000));
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_FALSE(changes[1].firstFailureAt);
    EXPECT_FALSE(changes[2].firstFailureAt);
    ASSERT_TRUE(changes[3].firstFailureAt);
    EXPECT_EQ(*changes[3].firstFailureAt, wall(2100));
    EXPECT_TRUE(changes[3].heldBack);
    EXPECT_FALSE(changes[2].heldBack);
}

}  // namespace
}  // namespace quorlan
