#include "history/HistoryStore.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "history/HistoryDatabase.h"
#include "history/HistoryFile.h"
#include "tests/support/CapturedStderr.h"
#include "tests/support/HistoryBulkLoader.h"
#include "tests/support/HistoryRig.h"
#include "tests/support/SqliteBusyWatch.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using namespace test::history;
using std::chrono::hours;
using std::chrono::milliseconds;

TEST(HistoryStore, RoundTripSurvivesARestart) {
    test::TempDir dir;
    const std::string path = dir.file("data/quorlan/history.sqlite");  // folders are made
    {
        StoreRig rig(path);
        rig.store->onSample(reply(Plant, 0, 10));
        rig.store->onSample(icmpError(Plant, 1000));
        rig.store->onStateChange(change(Plant, 1000, "Up", "DOWN"));
        rig.store->onSample(reply(Plant, 2000, 30));
        rig.store->onSample(reply(PlantElsewhere, 2500, 99));

        const auto inRange = rig.samples(Plant, 1000, 3000);
        ASSERT_EQ(inRange.size(), 2u) << "from <= at < to";
        EXPECT_EQ(inRange[0].at, at(1000));
        EXPECT_EQ(inRange[0].outcome, EchoOutcome::IcmpError);
        EXPECT_FALSE(inRange[0].valid);
        EXPECT_EQ(inRange[1].roundTripUs, 30u);
        EXPECT_TRUE(inRange[1].valid);
        EXPECT_TRUE(rig.store->onDisk());
        EXPECT_TRUE(rig.window.messages.empty());
    }
    EXPECT_EQ(sqlOne(path, "PRAGMA journal_mode"), "wal");

    StoreRig again(path);
    const auto recent = again.recent(2);
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0].site, Plant);
    EXPECT_EQ(recent[0].outcome, EchoOutcome::IcmpError) << "the latest two, oldest first";
    EXPECT_EQ(recent[0].icmpType, 3);
    EXPECT_EQ(recent[0].icmpCode, 1);
    EXPECT_EQ(recent[0].reporter, 0x0100007fu);
    EXPECT_EQ(recent[0].timeoutMs, 2000u);
    EXPECT_EQ(recent[0].detail, "Destination host unreachable (reported by 127.0.0.1).");
    EXPECT_EQ(recent[1].roundTripUs, 30u);
    EXPECT_EQ(recent[2].site, PlantElsewhere);
    EXPECT_EQ(recent[2].roundTripUs, 99u);

    const auto changes = again.changes(Plant);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].oldStatus, SiteStatus::Up);
    EXPECT_EQ(changes[0].newStatus, SiteStatus::Down);
    EXPECT_EQ(changes[0].at, at(1000));
    EXPECT_TRUE(again.changes(PlantElsewhere).empty());
}

// Opening prunes at once; with the clock far ahead of the newest echo it prunes nothing
// and says why, once, while history goes on in the file.
TEST(HistoryStore, AClockFarAheadOfTheHistoryPrunesNothingAndSaysSo) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    const auto now = std::chrono::system_clock::now();
    {
        HistoryDatabase db;
        ASSERT_TRUE(db.open(path).ok());
        std::deque<ProbeSample> old;
        for (const int days : {40, 20, 9}) {
            old.push_back(reply(Plant, 0, 1));
            old.back().at.wall = now - hours(24 * days);
        }
        ASSERT_TRUE(db.write(old, {}).ok());
        // A trace of an outage older than the retention: a prune that refuses takes none.
        TraceTaken trace{Plant, {{}, now - hours(24 * 40)}, SiteStatus::Down, "c", now - hours(24 * 40), {}};
        trace.trace.hops = {{1, std::nullopt, "", {{false, 0}}, 0, 0}};
        ASSERT_TRUE(db.writeTrace(trace).ok());
    }
    StoreRig rig(path, 30);
    ProbeSample late = reply(Plant, 0, 1);
    late.at.wall = now - hours(24 * 8);
    rig.store->onSample(late);  // flush() then waits for the opening and its prune
    rig.store->flush();
    rig.loop.advance(200);
    ASSERT_EQ(rig.window.messages.size(), 1u);
    EXPECT_NE(rig.window.messages[0].first.find("The clock is more than a day ahead"), std::string::npos)
        << rig.window.messages[0].first;
    EXPECT_TRUE(rig.store->onDisk());
    EXPECT_EQ(sqlOne(path, "SELECT count(*) FROM echoes"), "4");
    EXPECT_EQ(sqlOne(path, "SELECT count(*) FROM traces"), "1");
    EXPECT_EQ(sqlOne(path, "SELECT count(*) FROM trace_hops"), "1");
}

// Each case leaves a file the store cannot use; it says so once, and history goes on
// in memory.
// A history file with samples in it, then scribbled over past its header page.
void writeDamagedHistory(const std::string& path) {
    {
        HistoryDatabase db;
        EXPECT_TRUE(db.open(path).ok());
        std::deque<ProbeSample> many;
        for (int i = 0; i < 3000; ++i) many.push_back(reply(Plant, i, 5));
        EXPECT_TRUE(db.write(many, {}).ok());
    }
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(3 * 4096);
    const std::string junk(4 * 4096, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

TEST(HistoryStore, AStoreThatCannotBeOpenedSaysSoOnceAndKeepsHistoryInMemory) {
    struct Case {
        const char* name;
        std::function<std::string(const test::TempDir&)> prepare;  // returns the path
        const char* reason;  // a part of the message
        bool movedAside;
    };
    const Case cases[] = {
        {"not a database",
         [](const test::TempDir& d) {
             d.write("history.sqlite", std::string(8192, 'x'));
             return d.file("history.sqlite");
         },
         "file is not a database", false},
        {"the folder is a file",
         [](const test::TempDir& d) {
             d.write("quorlan", "a file");
             return d.file("quorlan/history.sqlite");
         },
         "cannot make the folder", false},
        {"a damaged database",
         [](const test::TempDir& d) {
             const std::string path = d.file("history.sqlite");
             writeDamagedHistory(path);
             return path;
         },
         "was moved to", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = c.prepare(dir);
        const std::string before = dir.read("history.sqlite");
        StoreRig rig(path);
        rig.store->onSample(reply(Plant, 0, 10));
        rig.store->onSample(reply(Plant, 1000, 20));
        const auto kept = rig.samples(Plant, 0, 5000);
        EXPECT_EQ(kept.size(), 2u) << "history goes on";
        rig.store->onSample(reply(Plant, 2000, 20));
        rig.store->flush();
        rig.loop.advance(500);

        ASSERT_EQ(rig.window.messages.size(), 1u);
        const std::string& text = rig.window.messages[0].first;
        EXPECT_NE(text.find(path), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_EQ(rig.window.messages[0].second, "Quorlan");

        int aside = 0;
        for (const auto& name : dir.names())
            aside += name.rfind("history.sqlite.corrupt-", 0) == 0 && name.find("-wal") == std::string::npos &&
                             name.find("-shm") == std::string::npos
                         ? 1
                         : 0;
        if (c.movedAside) {
            EXPECT_EQ(aside, 1) << "the damaged file is kept beside the new one";
            EXPECT_TRUE(rig.store->onDisk());
            rig.store->close();
            EXPECT_EQ(sqlOne(path, "SELECT count(*) FROM echoes"), "3") << "a new file was started";
        } else {
            EXPECT_EQ(aside, 0);
            EXPECT_FALSE(rig.store->onDisk());
            rig.store->close();
            EXPECT_EQ(dir.read("history.sqlite"), before) << "the file is left as it was";
        }
    }
}

// A file damaged again within the same second as an earlier one (the program started
// again at once on a failing disk) must not be moved onto the one set aside before it.
TEST(HistoryStore, ADamagedFileIsNeverMovedOntoOneSetAsideBefore) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    writeDamagedHistory(path);
    const std::string damaged = dir.read("history.sqlite");
    // Earlier damaged files under the names the next few seconds would give.
    std::map<std::string, std::string> earlier;
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now - 1; t <= now + 5; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        const std::string name = std::string("history.sqlite.corrupt-") + stamp;
        earlier[name] = "earlier " + name;
        dir.write(name, earlier[name]);
    }

    StoreRig rig(path);
    rig.store->onSample(reply(Plant, 0, 10));  // flush() then waits for the file to be opened
    rig.store->flush();
    rig.loop.advance(200);
    ASSERT_EQ(rig.window.messages.size(), 1u);
    EXPECT_NE(rig.window.messages[0].first.find("was moved to"), std::string::npos) << rig.window.messages[0].first;
    EXPECT_TRUE(rig.store->onDisk());
    rig.store->close();

    for (const auto& [name, bytes] : earlier) EXPECT_TRUE(dir.read(name) == bytes) << name << " is kept as it was";
    int holdingTheDamage = 0;
    for (const auto& name : dir.names())
        if (name.rfind("history.sqlite.corrupt-", 0) == 0) holdingTheDamage += dir.read(name) == damaged ? 1 : 0;
    EXPECT_EQ(holdingTheDamage, 1) << "the newly damaged file is set aside too";
}

// Another window of the program shares the file; its long write (the daily prune of a
// large history) holds the lock past the busy wait. The batch waits for the next round
// rather than sending the rest of the run to memory.
TEST(HistoryStore, AFileLockedByAnotherWriterIsWrittenOnceItIsFree) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    StoreRig rig(path);
    rig.store->onSample(reply(Plant, 0, 10));
    rig.store->flush();

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    rig.store->onSample(reply(Plant, 1000, 20));
    rig.store->onStateChange(change(Plant, 1000, "Up", "DOWN"));
    rig.store->flush();  // one round against the lock, past the busy wait
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    rig.store->onSample(reply(Plant, 2000, 30));
    const auto kept = rig.samples(Plant, 0, 5000);
    EXPECT_EQ(kept.size(), 3u);
    rig.loop.advance(500);
    EXPECT_TRUE(rig.window.messages.empty()) << rig.window.messages.front().first;
    EXPECT_TRUE(rig.store->onDisk());
    rig.store->close();
    EXPECT_EQ(sqlOne(path, "SELECT count(*) FROM echoes"), "3");
    EXPECT_EQ(sqlOne(path, "SELECT count(*) FROM changes"), "1");
}

// Another connection holds the file's write lock, as another window's long prune would.
class HeldLock {
public:
    explicit HeldLock(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return;
        sqlite3_busy_timeout(db_, 10000);  // the store may be writing a batch just then
        taken_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~HeldLock() {
        letGo();
        sqlite3_close(db_);
    }
    bool taken() const { return taken_; }
    void letGo() {
        if (taken_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        taken_ = false;
    }
    // Lets go, on a thread of its own while the test's thread is blocked, once the store
    // has waited `waits` on the lock and begun its next try (or after 30 s, when it never
    // did: the test fails on what it sees then).
    std::thread letGoOnceWaitedOut(test::SqliteBusyWatch& watch, milliseconds waits) {
        return std::thread([this, &watch, waits] {
            waitedOut_ = watch.sleptMoreThan(waits, milliseconds(30'000));
            letGo();
        });
    }
    // Whether the store had waited out a busy wait when the lock went.
    bool waitedOut() const { return waitedOut_; }

private:
    sqlite3* db_ = nullptr;
    bool taken_ = false;
    std::atomic<bool> waitedOut_{false};
};

// A prune step that meets another connection's lock puts the prune off to its next look:
// the history stays in the file. The writer's side alone, on the test's thread, so that
// the lock is taken between two steps of one prune.
TEST(HistoryFile, APruneStepThatMeetsAnotherConnectionsLockIsPutOff) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    const std::int64_t nowMs =
        std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    {
        HistoryDatabase db;
        ASSERT_TRUE(db.open(path).ok());
        // Two days of echoes, one every 10 s: the older day is more than one step's rows.
        ASSERT_GT(test::loadHistory(db, {1, nowMs - 48 * 3'600'000, nowMs, 10'000, 0}), 10'000);
    }
    HistorySettings settings;
    settings.path = path;
    settings.rawDays = 1;
    settings.busyWait = milliseconds(50);
    std::vector<std::string> told;
    HistoryFile file(settings, {[&](std::string text) { told.push_back(std::move(text)); },
                                [](bool, HeldUse) {}, [] { return false; }});
    file.open();
    file.maintain();
    ASSERT_TRUE(file.pruning()) << "a prune of more than one step";

    HeldLock lock(path);
    ASSERT_TRUE(lock.taken());
    file.maintain();
    EXPECT_FALSE(file.pruning()) << "put off to the next look";
    lock.letGo();

    HistoryBatch batch;
    batch.samples.push_back(reply(Plant, 0, 10));
    EXPECT_TRUE(file.take(std::move(batch), HistoryFile::Urgency::Normal));
    EXPECT_EQ(file.held().sampleCount(), 0u) << "written to the file, not held in memory";
    EXPECT_TRUE(told.empty()) << told.front();
}

// The lock outlasts three busy waits but not the 5 s that closing and flush() go on
// trying: what waits lands in the file. Closing and flushing alike.
TEST(HistoryStore, WhatMeetsALockLandsOnceTheLockGoesWithinFiveSeconds) {
    for (const bool closing : {true, false}) {
        SCOPED_TRACE(closing ? "close()" : "flush()");
        test::TempDir dir;
        const std::string path = dir.file("history.sqlite");
        HistorySettings settings;
        settings.path = path;
        settings.busyWait = milliseconds(500);
        test::CapturedStderr err;
        test::SqliteBusyWatch watch;
        StoreRig rig(settings);
        rig.store->onSample(reply(Plant, 0, 10));
        rig.store->flush();

        HeldLock lock(path);
        ASSERT_TRUE(lock.taken());
        rig.store->onSample(reply(Plant, 1000, 20));
        rig.store->onStateChange(change(Plant, 1000, "Up", "DOWN"));
        std::thread release = lock.letGoOnceWaitedOut(watch, 3 * settings.busyWait);
        if (closing)
            rig.store->close();
        else
            rig.store->flush();
        release.join();
        EXPECT_TRUE(lock.waitedOut()) << "three tries waited out their busy waits";
        // Read before anything else runs: flush() promised the batch is in.
        EXPECT_EQ(sqlOne(path, "SELECT count(*) FROM echoes"), "2");
        EXPECT_EQ(sqlOne(path, "SELECT count(*) FROM changes"), "1");
        rig.loop.advance(500);
        EXPECT_TRUE(rig.window.messages.empty()) << rig.window.messages.front().first;
        EXPECT_EQ(err.text(), "");
        EXPECT_TRUE(rig.store->onDisk());
    }
}

// The lock outlasts the patience: closing gives the batch up and says how much, on stderr
// and in the window; flush() says it waits, and the batch lands once the lock goes.
TEST(HistoryStore, WhatALockKeepsOutIsToldWithItsCount) {
    for (const bool closing : {true, false}) {
        SCOPED_TRACE(closing ? "close()" : "flush()");
        test::TempDir dir;
        const std::string path = dir.file("history.sqlite");
        HistorySettings settings;
        settings.path = path;
        settings.lockPatience = milliseconds(300);
        test::CapturedStderr err;
        StoreRig rig(settings);
        rig.store->onSample(reply(Plant, 0, 10));
        rig.store->flush();

        HeldLock lock(path);
        ASSERT_TRUE(lock.taken());
        rig.store->onSample(reply(Plant, 1000, 20));
        rig.store->onSample(reply(Plant, 1500, 20));
        rig.store->onStateChange(change(Plant, 1000, "Up", "DOWN"));
        if (closing) {
            rig.store->close();
            const std::string told = "2 samples and 1 state change of history could not be written to " + path;
            EXPECT_NE(err.text().find(told), std::string::npos) << err.text();
            ASSERT_EQ(rig.window.messages.size(), 1u);
            EXPECT_NE(rig.window.messages[0].first.find(told), std::string::npos) << rig.window.messages[0].first;
            lock.letGo();
            EXPECT_EQ(sqlOne(path, "SELECT count(*) FROM echoes"), "1");
            continue;
        }
        rig.store->flush();
        EXPECT_NE(err.text().find("2 samples and 1 state change wait for " + path), std::string::npos)
            << err.text();
        lock.letGo();
        EXPECT_EQ(rig.samples(Plant, 0, 5000).size(), 3u) << "kept, and answered meanwhile";
        rig.store->flush();
        EXPECT_EQ(sqlOne(path, "SELECT count(*) FROM echoes"), "3");
        EXPECT_EQ(sqlOne(path, "SELECT count(*) FROM changes"), "1");
        rig.loop.advance(500);
        EXPECT_TRUE(rig.window.messages.empty()) << rig.window.messages.front().first;
        EXPECT_TRUE(rig.store->onDisk()) << "a lock is no reason to go to memory";
    }
}

// In normal running a batch that meets the lock round after round waits in memory for as
// long as the lock is held, never sending the history to memory for good.
TEST(HistoryStore, ALockHeldOverManyRoundsNeverSendsHistoryToMemory) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    HistorySettings settings;
    settings.path = path;
    settings.busyWait = milliseconds(10);
    settings.batchInterval = milliseconds(10);
    test::SqliteBusyWatch watch;
    StoreRig rig(settings);
    rig.store->onSample(reply(Plant, 0, 10));
    rig.store->flush();
    {
        HeldLock lock(path);
        ASSERT_TRUE(lock.taken());
        for (int i = 1; i <= 40; ++i) {
            rig.store->onSample(reply(Plant, i * 100, 10));
            // Each sample comes after another round waited out its busy wait on the lock.
            ASSERT_TRUE(watch.sleptMoreThan(i * settings.busyWait, milliseconds(30'000))) << i;
        }
        EXPECT_GT(rig.store->held().samples, 0u) << "waiting in memory";
        EXPECT_TRUE(rig.store->onDisk());
    }
    rig.store->flush();
    rig.loop.advance(500);
    EXPECT_TRUE(rig.window.messages.empty()) << rig.window.messages.front().first;
    EXPECT_TRUE(rig.store->onDisk());
    EXPECT_EQ(rig.store->held().samples, 0u);
    EXPECT_EQ(sqlOne(path, "SELECT count(*) FROM echoes"), "41");
}

// What a lock keeps waiting beyond the memory's limit is dropped and told, and told again
// with its count once the backlog is written; a second lock that drops again says so again.
TEST(HistoryStore, DropsWhileALockKeepsTheFileAreToldEveryTimeWithTheirCount) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    HistorySettings settings;
    settings.path = path;
    settings.busyWait = milliseconds(10);
    settings.batchInterval = milliseconds(10);
    settings.held.maxBytes = 20 * (sizeof(ProbeSample) + 64);
    StoreRig rig(settings);
    rig.store->onSample(reply(Plant, 0, 10));
    rig.store->flush();
    const auto told = [&](const std::string& part) {
        int n = 0;
        for (const auto& m : rig.window.messages)
            for (std::size_t at = 0; (at = m.first.find(part, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    long sent = 1;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        {
            HeldLock lock(path);
            ASSERT_TRUE(lock.taken());
            for (int i = 0; i < 60; ++i, ++sent) {
                rig.store->onSample(reply(Plant, sent * 100, 10));
                if (i % 10 == 9) std::this_thread::sleep_for(milliseconds(30));
            }
            std::this_thread::sleep_for(milliseconds(60));
            rig.loop.advance(200);
            EXPECT_EQ(told("the oldest is dropped from now on"), round);
        }
        rig.store->flush();
        rig.loop.advance(200);
        const long inFile = std::stol(sqlOne(path, "SELECT count(*) FROM echoes"));
        EXPECT_LT(inFile, sent) << "some were dropped";
        EXPECT_EQ(told("History that waited in memory for " + path + " is written to it; "), round);
    }
    const long inFile = std::stol(sqlOne(path, "SELECT count(*) FROM echoes"));
    long toldLost = 0;
    for (const auto& m : rig.window.messages)
        for (std::size_t at = 0; (at = m.first.find("is written to it; ", at)) != std::string::npos; ++at)
            toldLost += std::stol(m.first.substr(at + 18));
    EXPECT_EQ(toldLost, sent - inFile) << "every sample the file lacks was told, each round its own";
    EXPECT_TRUE(rig.store->onDisk());
}

// The same at start-up: the file is opened once the other window lets go of it.
TEST(HistoryStore, AFileLockedByAnotherWriterAtStartUpIsOpenedOnceItIsFree) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    StoreRig(path).store->onSample(reply(Plant, 0, 10));

    test::SqliteBusyWatch watch;
    HeldLock lock(path);
    ASSERT_TRUE(lock.taken());
    StoreRig rig(path);
    rig.store->onSample(reply(Plant, 1000, 20));
    // Let go once the first try's busy wait (2 s) has run out.
    std::thread release = lock.letGoOnceWaitedOut(watch, HistorySettings{}.busyWait);
    const auto kept = rig.samples(Plant, 0, 5000);
    release.join();
    EXPECT_TRUE(lock.waitedOut()) << "the first try waited out its busy wait";
    EXPECT_EQ(kept.size(), 2u) << "the file's sample and the new one";
    rig.loop.advance(500);
    EXPECT_TRUE(rig.window.messages.empty()) << rig.window.messages.front().first;
    EXPECT_TRUE(rig.store->onDisk());
}

TEST(HistoryStore, AFullDiskGivesOneMessageAndMonitoringGoesOn) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    const std::string report = inChild([&](int fd) {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        StoreRig rig(path);
        for (int i = 0; i < 20000; ++i) {
            ProbeSample s = icmpError(Plant, i);
            s.detail.append(200, 'd');
            rig.store->onSample(s);
            if (i % 1000 == 999) rig.store->flush();
        }
        rig.loop.advance(500);
        const auto kept = rig.samples(Plant, 19990, 20000);
        say(fd, "messages=" + std::to_string(rig.window.messages.size()));
        say(fd, "onDisk=" + std::to_string(rig.store->onDisk()));
        say(fd, "latest=" + std::to_string(kept.size()));
        for (const auto& m : rig.window.messages) say(fd, "text=" + m.first);
    });
    EXPECT_NE(report.find("messages=1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("onDisk=0\n"), std::string::npos) << report;
    EXPECT_NE(report.find("latest=10\n"), std::string::npos) << "samples after the failure are kept\n" << report;
    EXPECT_NE(report.find("text=History cannot be kept in " + path), std::string::npos) << report;
}

// A writer killed at any moment leaves a file that opens, passes the integrity check
// and holds every sample of every batch it had committed.
TEST(HistoryStore, AKilledWriterLosesNoCommittedBatch) {
    test::TempDir dir;
    std::mt19937 random(20261221);
    constexpr int Kills = 200;
    constexpr int Batch = 25;
    int roundsThatCommitted = 0;
    for (int round = 0; round < Kills; ++round) {
        SCOPED_TRACE(round);
        // The file grows with every round; a new one every 20 rounds keeps the test fast.
        const std::string path = dir.file("history-" + std::to_string(round / 20) + ".sqlite");
        const std::uint32_t base = static_cast<std::uint32_t>(round) * 1'000'000u;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            StoreRig rig(path, 0);
            // Each round's echoes at times of their own: one site has one echo a millisecond.
            const std::int64_t start = (round % 20) * 10'000'000LL;
            for (std::uint32_t seq = 1;; ++seq) {
                rig.store->onSample(reply(Plant, start + seq, base + seq));
                if (seq % Batch == 0) {
                    rig.store->flush();
                    [[maybe_unused]] auto n = write(fds[1], &seq, sizeof seq);
                }
            }
        }
        close(fds[1]);
        std::uint32_t committed = 0;
        // Every fourth kill may land while the file is being opened; the rest come
        // after the first batch, in the middle of writing.
        if (round % 4 != 0 && read(fds[0], &committed, sizeof committed) != sizeof committed) committed = 0;
        const int maxDelayUs = round % 4 == 0 ? 20000 : 5000;
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, maxDelayUs)(random)));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        for (std::uint32_t seq; read(fds[0], &seq, sizeof seq) == sizeof seq;) committed = seq;
        close(fds[0]);

        {
            HistoryDatabase db;
            const auto opened = db.open(path);
            ASSERT_TRUE(opened.ok()) << opened.reason;
        }
        ASSERT_EQ(sqlOne(path, "PRAGMA integrity_check"), "ok");
        const std::string count = sqlOne(path, "SELECT count(DISTINCT rtt) FROM echoes WHERE rtt > " +
                                                    std::to_string(base) + " AND rtt <= " +
                                                    std::to_string(base + committed));
        ASSERT_EQ(count, std::to_string(committed));
        roundsThatCommitted += committed > 0 ? 1 : 0;
    }
    EXPECT_GT(roundsThatCommitted, Kills / 2) << "most kills must land after some batches";
}

}  // namespace
}  // namespace quorlan
