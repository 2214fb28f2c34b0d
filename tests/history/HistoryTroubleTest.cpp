// The history store when the file is out of reach: a full disk, a file that may only be
// read, a file deleted or replaced under it, and what it holds in memory meanwhile.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "history/HeldHistory.h"
#include "history/HistoryDatabase.h"
#include "history/HistoryLoss.h"
#include "tests/support/CapturedStderr.h"
#include "tests/support/HistoryRig.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using namespace test::history;
using std::chrono::milliseconds;
using std::chrono::minutes;

// A store that tries its file again, and checks it, every 50 ms instead of every minute.
HistorySettings quickChecks(const std::string& path) {
    HistorySettings s;
    s.path = path;
    s.batchInterval = milliseconds(20);
    s.fileCheckInterval = milliseconds(50);
    return s;
}

// Turns the loop and waits, a little at a time, until `done` holds or ten seconds pass.
bool waitFor(StoreRig& rig, const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        std::this_thread::sleep_for(milliseconds(20));
        rig.store->flush();
        rig.loop.advance(200);
    }
    return done();
}

// Every text told, though several told at once share one box.
std::vector<std::string> toldTexts(const StoreRig& rig) {
    std::vector<std::string> texts;
    for (const auto& m : rig.window.messages)
        for (std::size_t from = 0, to; from <= m.first.size(); from = to + 2) {
            to = std::min(m.first.find("\n\n", from), m.first.size());
            texts.push_back(m.first.substr(from, to - from));
        }
    return texts;
}

int messagesWith(const StoreRig& rig, const std::string& part) {
    int n = 0;
    for (const auto& text : toldTexts(rig)) n += text.find(part) != std::string::npos ? 1 : 0;
    return n;
}

// In a child: a mount namespace of its own, so that what it mounts is gone with it.
std::string ownMounts() {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + std::strerror(errno);
    return {};
}

// In a child: `folder` bound read-only onto itself; why not, when it cannot be.
std::string readOnlyMount(const std::string& folder) {
    if (std::string why = ownMounts(); !why.empty()) return why;
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return std::string("a read-only bind mount: ") + std::strerror(errno);
    return {};
}

// In a child: a tmpfs of `size` mounted on `folder`, then `body`; "skip=..." when it cannot be.
std::string onSmallDisk(const std::string& folder, const char* size, const std::function<void(int fd)>& body) {
    std::filesystem::create_directory(folder);
    return inChild([&](int fd) {
        if (const std::string why = ownMounts(); !why.empty()) return say(fd, "skip=" + why);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
            return say(fd, std::string("skip=mounting a tmpfs: ") + std::strerror(errno));
        body(fd);
        ::umount2(folder.c_str(), MNT_DETACH);
    });
}

// The child's report, a line "name=value" each; "skip=" when the child could not set up.
std::string field(const std::string& report, const std::string& name) {
    const auto at = report.find(name + "=");
    if (at == std::string::npos) return "(missing)";
    const auto from = at + name.size() + 1;
    return report.substr(from, report.find('\n', from) - from);
}

TEST(HeldHistory, KeepsTheLastHourAndTheByteLimitDroppingTheOldest) {
    struct Case {
        const char* name;
        HeldLimits limits;
        int samples;
        std::int64_t stepMs;
        std::size_t keptAtMost;  // samples
    };
    HeldHistory sizing(HeldLimits{});
    sizing.add({reply(Plant, 0, 7)}, {});
    const std::size_t one = sizing.bytes();
    ASSERT_GT(one, 0u);
    const Case cases[] = {
        {"an hour of a sample a second, of two hours", {minutes(60), 1u << 30}, 7200, 1000, 3601},
        {"the byte limit", {minutes(60), 100 * one}, 1000, 10, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldHistory held(c.limits);
        std::size_t dropped = 0;
        for (int i = 0; i < c.samples; ++i) dropped += held.add({reply(Plant, i * c.stepMs, 7)}, {}).samples;
        EXPECT_LE(held.sampleCount(), c.keptAtMost);
        EXPECT_GE(held.sampleCount(), c.keptAtMost - 1);
        EXPECT_LE(held.bytes(), c.limits.maxBytes);
        EXPECT_EQ(dropped + held.sampleCount(), static_cast<std::size_t>(c.samples)) << "every drop is counted";
        const auto kept = held.samples(Plant, at(0), at(c.samples * c.stepMs));
        ASSERT_EQ(kept.size(), held.sampleCount());
        EXPECT_EQ(kept.back().at, at((c.samples - 1) * c.stepMs)) << "the newest stays";
        EXPECT_EQ(kept.front().at, at((c.samples - static_cast<std::int64_t>(kept.size())) * c.stepMs))
            << "the oldest go";
    }
}

// A clock once ahead must not make every later sample look old: with wall times only they
// are judged against the newest held, and with the monitor's monotonic times by those, so
// that the sample from ahead itself goes once it is an hour old.
TEST(HeldHistory, ASampleFromAClockAheadTakesNothingLaterWithIt) {
    for (const bool monotonic : {false, true}) {
        SCOPED_TRACE(monotonic ? "monotonic times" : "wall times only");
        HeldHistory held(HeldLimits{minutes(60), 1u << 30});
        const auto stamped = [&](ProbeSample s, std::int64_t seconds) {
            if (monotonic) s.at.monotonic = std::chrono::seconds(1 + seconds);
            return s;
        };
        constexpr std::int64_t kAhead = 2 * 3'600'000 + 500;  // between two later samples
        std::size_t dropped = held.add({stamped(reply(Plant, kAhead, 7), 0)}, {}).samples;
        for (int i = 1; i <= 100; ++i) dropped += held.add({stamped(reply(Plant, i * 1000, 7), i)}, {}).samples;
        EXPECT_EQ(dropped, 0u);
        EXPECT_EQ(held.sampleCount(), 101u);
        if (!monotonic) continue;
        // Two hours later by the monotonic clock, a sample a second: the hour is kept, and
        // the one from ahead is gone with the rest of the older ones.
        for (int i = 101; i <= 7300; ++i) held.add({stamped(reply(Plant, i * 1000, 7), i)}, {});
        EXPECT_EQ(held.sampleCount(), 3601u);
        EXPECT_TRUE(held.samples(Plant, at(kAhead), at(kAhead + 1)).empty()) << "the one from ahead went";
    }
}

// A trace's hop names and probes count towards the byte limit.
TEST(HeldHistory, ATraceCountsItsHopNames) {
    TraceTaken trace{Plant, {{}, at(1500)}, SiteStatus::Down, "c", at(1200), {}};
    for (int ttl = 1; ttl <= 30; ++ttl) {
        TraceHop hop;
        hop.ttl = ttl;
        hop.name = std::string(200, 'r') + ".example";
        hop.probes.resize(3);
        trace.trace.hops.push_back(hop);
    }
    HeldHistory held(HeldLimits{});
    held.add({{}, {}, {}, {trace}});
    EXPECT_GE(held.bytes(), 30u * (208 + 3 * sizeof(TraceProbe) + sizeof(TraceHop)));
}

TEST(HeldHistory, StateChangesGoOnlyWhenNoSampleIsLeftToDrop) {
    HeldHistory sizing(HeldLimits{});
    sizing.add({}, {change(Plant, 0, "Up", "DOWN")});
    const std::size_t oneChange = sizing.bytes();
    HeldHistory held(HeldLimits{minutes(60), 3 * oneChange});
    held.add({reply(Plant, 0, 1)}, {change(Plant, 0, "Up", "DOWN"), change(Plant, 10, "DOWN", "Up")});
    held.add({reply(Plant, 20, 1)}, {change(Plant, 30, "Up", "DOWN")});
    EXPECT_EQ(held.sampleCount(), 0u);
    EXPECT_EQ(held.changeCount(), 3u);
    const HeldDropped dropped = held.add({}, {change(Plant, 40, "DOWN", "Up")});
    EXPECT_EQ(dropped.changes, 1u);
    const auto changes = held.changes(Plant, at(0), at(100));
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes.front().at, at(10)) << "the oldest change went";
}

// What the store answers from the file joined with what it holds equals what one file
// holding everything answers: the plot, the table's tally, the recent samples, the samples.
TEST(HeldHistory, JoinedReadsEqualOneFileHoldingAll) {
    test::TempDir dir;
    HistoryDatabase part, whole;
    ASSERT_TRUE(part.open(dir.file("part.sqlite")).ok());
    ASSERT_TRUE(whole.open(dir.file("whole.sqlite")).ok());
    HeldHistory held(HeldLimits{});
    std::deque<ProbeSample> inFile, inMemory;
    // Ten minutes in the file, then five in memory, with a pause of two minutes in each and
    // losses here and there; a second site in memory only.
    for (std::int64_t ms = 0; ms < 15 * 60'000; ms += 1000) {
        if ((ms >= 3 * 60'000 && ms < 5 * 60'000) || (ms >= 11 * 60'000 && ms < 13 * 60'000)) continue;
        ProbeSample s = ms % 7000 == 0 ? icmpError(Plant, ms) : reply(Plant, ms, static_cast<std::uint32_t>(ms % 9973));
        (ms < 10 * 60'000 ? inFile : inMemory).push_back(s);
    }
    inMemory.push_back(reply(PlantElsewhere, 60'000, 42));
    std::deque<ProbeSample> all = inFile;
    all.insert(all.end(), inMemory.begin(), inMemory.end());
    ASSERT_TRUE(part.write(inFile, {}).ok());
    ASSERT_TRUE(whole.write(all, {}).ok());
    held.add(inMemory, {});

    const std::int64_t from = std::chrono::duration_cast<milliseconds>(at(-30'000).time_since_epoch()).count();
    for (const int columns : {7, 90, 1000}) {
        SCOPED_TRACE(columns);
        const std::int64_t to = from + 16 * 60'000;
        const auto joined = joinSeries(part.plotSeries(Plant, from, to, columns), held, Plant, from, to, columns);
        const auto expected = whole.plotSeries(Plant, from, to, columns);
        EXPECT_EQ(joined.line, expected.line);
        EXPECT_EQ(joined.lost, expected.lost);
        // Over minute rollups a file knows only the times they keep, so the stretches
        // without echoes agree exactly where samples are read one by one; the two pauses
        // show either way.
        if (columns > 16) {
            EXPECT_EQ(joined.gaps, expected.gaps);
        }
        for (const std::int64_t pause : {3 * 60'000 + 30'000, 11 * 60'000 + 30'000}) {
            const std::int64_t t = from + 30'000 + pause;
            EXPECT_TRUE(std::any_of(joined.gaps.begin(), joined.gaps.end(),
                                    [t](const DownPeriod& g) { return g.fromMs < t && t < g.toMs; }))
                << "the pause at minute " << pause / 60'000;
        }

        const SpanTally a = joinTallies(part.spanTally(Plant, from, to), held.spanTally(Plant, from, to));
        const SpanTally b = whole.spanTally(Plant, from, to);
        EXPECT_EQ(a.replies, b.replies);
        EXPECT_EQ(a.lost, b.lost);
        EXPECT_EQ(a.roundTripSumUs, b.roundTripSumUs);
        ASSERT_TRUE(a.lastFailure && b.lastFailure);
        EXPECT_EQ(a.lastFailure->at.wall, b.lastFailure->at.wall);
    }
    const auto joinedRecent = joinRecent(part.recent(5), held.recent(5), 5);
    const auto wholeRecent = whole.recent(5);
    ASSERT_EQ(joinedRecent.size(), wholeRecent.size());
    for (std::size_t i = 0; i < wholeRecent.size(); ++i) {
        EXPECT_EQ(joinedRecent[i].site, wholeRecent[i].site) << i;
        EXPECT_EQ(joinedRecent[i].at.wall, wholeRecent[i].at.wall) << i;
    }
    const auto joinedSamples =
        joinSamples(part.samples(Plant, at(0), at(20 * 60'000)), held.samples(Plant, at(0), at(20 * 60'000)));
    EXPECT_EQ(joinedSamples.size(), whole.samples(Plant, at(0), at(20 * 60'000)).size());
}

// A small disk of the test's own fills up: history goes to memory and stays within its
// limit there, and once there is room again the file takes what memory held.
TEST(HistoryStore, AFullDiskKeepsMemoryBoundedAndTheFileIsWrittenAgainOnceSpaceReturns) {
    test::TempDir dir;
    const std::string disk = dir.file("disk");
    const std::string path = disk + "/history.sqlite";
    const std::string report = onSmallDisk(disk, "2m", [&](int fd) {
        HistorySettings settings = quickChecks(path);
        settings.held.maxBytes = 256 * 1024;
        StoreRig rig(settings);
        const std::uint64_t lostBefore = historySamplesLost();
        for (int i = 0; i < 100; ++i) rig.store->onSample(reply(Plant, i, 10));
        rig.store->flush();
        {
            std::ofstream filler(disk + "/filler", std::ios::binary);
            const std::string block(4096, 'f');
            while (filler.write(block.data(), block.size())) {
            }
        }
        for (int i = 100; i < 5100; ++i) {
            ProbeSample s = icmpError(Plant, i);
            s.detail.append(100, 'd');  // on the heap, so that it counts
            rig.store->onSample(s);
            if (i % 500 == 99) rig.store->flush();
        }
        rig.store->flush();
        rig.loop.advance(200);
        const HeldUse held = rig.store->held();
        say(fd, "onDisk=" + std::to_string(rig.store->onDisk()));
        say(fd, "heldBytes=" + std::to_string(held.bytes));
        say(fd, "heldSamples=" + std::to_string(held.samples));
        say(fd, "newest=" + std::to_string(rig.samples(Plant, 5099, 5100).size()));
        say(fd, "toldMemory=" + std::to_string(messagesWith(rig, "History cannot be kept in " + path)));
        say(fd, "toldDropped=" + std::to_string(messagesWith(rig, "the oldest is dropped")));
        say(fd, "toldRate=" + std::to_string(messagesWith(rig, " at this rate: the oldest is dropped")));

        std::filesystem::remove(disk + "/filler");
        const bool back = waitFor(rig, [&] { return rig.store->onDisk(); });
        rig.loop.advance(200);
        say(fd, "back=" + std::to_string(back));
        say(fd, "toldBack=" + std::to_string(messagesWith(rig, "History is kept in " + path + " again.")));
        say(fd, "messages=" + std::to_string(toldTexts(rig).size()));
        for (const std::string& text : toldTexts(rig))
            if (text.rfind("History is kept in", 0) == 0) say(fd, "backText=" + text);
        say(fd, "counted=" + std::to_string(historySamplesLost() - lostBefore));
        rig.store->onSample(reply(Plant, 6000, 10));
        rig.store->close();
        say(fd, "inFile=" + sqlOne(path, "SELECT count(*) FROM echoes"));
    });
    if (report.rfind("skip=", 0) == 0) GTEST_SKIP() << report;
    EXPECT_EQ(field(report, "onDisk"), "0") << report;
    EXPECT_LE(std::stoul(field(report, "heldBytes")), 256u * 1024) << report;
    const unsigned long held = std::stoul(field(report, "heldSamples"));
    EXPECT_GT(held, 0u) << report;
    EXPECT_LT(held, 5000u) << "the oldest went\n" << report;
    EXPECT_EQ(field(report, "newest"), "1") << report;
    EXPECT_EQ(field(report, "toldMemory"), "1") << report;
    EXPECT_EQ(field(report, "toldDropped"), "1") << "said once\n" << report;
    EXPECT_EQ(field(report, "back"), "1") << report;
    EXPECT_EQ(field(report, "toldBack"), "1") << report;
    EXPECT_EQ(field(report, "messages"), "3") << report;
    EXPECT_EQ(field(report, "inFile"), std::to_string(100 + held + 1)) << "what memory held, and what came after\n"
                                                                       << report;
    // Every sample the file lacks is counted, told when history is back and in the metric.
    const unsigned long lost = 5000 - held;
    const auto grouped = [](unsigned long n) {
        std::string d = std::to_string(n);
        for (std::size_t at = d.size(); at > 3; at -= 3) d.insert(at - 3, ",");
        return d;
    };
    EXPECT_EQ(field(report, "backText"), "History is kept in " + path + " again. The " + grouped(held) +
                                             " samples kept in memory meanwhile were written to it; " + grouped(lost) +
                                             " samples could not be kept and are lost.")
        << report;
    EXPECT_EQ(field(report, "counted"), std::to_string(lost)) << report;
    EXPECT_EQ(field(report, "toldRate"), "1") << "the bound as a time at this rate\n" << report;
}

// The history file itself filled the disk, and is deleted: its space comes back only once
// the store lets go of it, so the deletion is noticed while history is in memory.
TEST(HistoryStore, AFileDeletedWhileHistoryIsInMemoryIsReplacedAndTakesWhatMemoryHeld) {
    test::TempDir dir;
    const std::string disk = dir.file("disk");
    const std::string path = disk + "/history.sqlite";
    const std::string report = onSmallDisk(disk, "1m", [&](int fd) {
        StoreRig rig(quickChecks(path));
        int sent = 0;
        for (; sent < 100'000 && rig.store->onDisk(); ++sent) {
            ProbeSample s = icmpError(Plant, sent);
            s.detail.append(100, 'd');
            rig.store->onSample(s);
            if (sent % 200 == 199) rig.store->flush();
        }
        rig.store->flush();
        const std::size_t held = rig.store->held().samples;
        say(fd, "wentToMemory=" + std::to_string(!rig.store->onDisk()));
        std::filesystem::remove(path);
        say(fd, "back=" + std::to_string(waitFor(rig, [&] { return rig.store->onDisk(); })));
        rig.loop.advance(200);
        say(fd, "toldDeleted=" + std::to_string(messagesWith(rig, "was deleted while Quorlan was running")));
        say(fd, "toldBack=" + std::to_string(messagesWith(rig, "History is kept in " + path + " again.")));
        rig.store->close();
        say(fd, "inFile=" + sqlOne(path, "SELECT count(*) FROM echoes"));
        say(fd, "held=" + std::to_string(held));
    });
    if (report.rfind("skip=", 0) == 0) GTEST_SKIP() << report;
    EXPECT_EQ(field(report, "wentToMemory"), "1") << report;
    EXPECT_EQ(field(report, "back"), "1") << report;
    EXPECT_EQ(field(report, "toldDeleted"), "1") << report;
    EXPECT_EQ(field(report, "toldBack"), "1") << report;
    EXPECT_NE(field(report, "held"), "0") << report;
    EXPECT_EQ(field(report, "inFile"), field(report, "held")) << "the new file holds what memory held\n" << report;
}

// What is told at once shares one box in the window, which also writes what closing gave
// up to stderr; quorlan-monitor's messages are stderr lines, one each.
TEST(HistoryStore, MessagesToldAtOnceShareABoxOrAreALineEach) {
    for (const bool windowShown : {true, false}) {
        SCOPED_TRACE(windowShown ? "window" : "stderr");
        test::TempDir dir;
        dir.write("quorlan", "a file where the folder would be");
        HistorySettings settings;
        settings.path = dir.file("quorlan/history.sqlite");
        settings.windowShown = windowShown;
        test::CapturedStderr err;
        StoreRig rig(settings);
        rig.store->onSample(reply(Plant, 0, 10));
        rig.store->close();  // before the loop turned: the memory message and the loss together
        const std::string lost = "1 sample of history could not be written to " + settings.path;
        ASSERT_EQ(rig.window.messages.size(), windowShown ? 1u : 2u);
        EXPECT_EQ(toldTexts(rig).size(), 2u);
        EXPECT_EQ(messagesWith(rig, "History cannot be kept in " + settings.path), 1);
        EXPECT_EQ(messagesWith(rig, lost), 1);
        EXPECT_EQ(err.text().find(lost) != std::string::npos, windowShown) << err.text();
    }
}

// The folder is mounted read-only (in a child's own mount namespace): the file's history is
// still read, what comes is held in memory, and both are answered together.
TEST(HistoryStore, AFileThatCanOnlyBeReadIsStillShown) {
    test::TempDir dir;
    const std::string folder = dir.file("ro");
    const std::string path = folder + "/history.sqlite";
    {
        StoreRig rig(path);
        for (int i = 0; i < 3; ++i) rig.store->onSample(reply(Plant, i * 1000, 10));
        rig.store->onStateChange(change(Plant, 1000, "Up", "DOWN"));
    }
    ASSERT_FALSE(std::filesystem::exists(path + "-shm")) << "closed cleanly, without its shared-memory file";
    const std::string report = inChild([&](int fd) {
        if (const std::string why = readOnlyMount(folder); !why.empty()) return say(fd, "skip=" + why);
        StoreRig rig(quickChecks(path));
        rig.store->onSample(reply(Plant, 5000, 20));
        rig.store->onStateChange(change(Plant, 5000, "DOWN", "Up"));
        say(fd, "samples=" + std::to_string(rig.samples(Plant, 0, 10000).size()));
        say(fd, "changes=" + std::to_string(rig.changes(Plant).size()));
        std::optional<DownsampledSeries> plot;
        const std::int64_t from = std::chrono::duration_cast<milliseconds>(at(0).time_since_epoch()).count();
        rig.store->queryPlotSeries(Plant, from, from + 10000, 10, [&](DownsampledSeries s) { plot = std::move(s); });
        waitFor(rig, [&] { return plot.has_value(); });
        say(fd, "points=" + std::to_string(plot ? plot->line.size() : 0));
        std::this_thread::sleep_for(milliseconds(200));  // a few tries of the file
        rig.store->flush();
        rig.loop.advance(200);
        say(fd, "onDisk=" + std::to_string(rig.store->onDisk()));
        say(fd, "messages=" + std::to_string(toldTexts(rig).size()));
        say(fd, "toldShown=" + std::to_string(messagesWith(rig, "what the file holds is still shown")));
        say(fd, "toldPath=" + std::to_string(messagesWith(rig, "History cannot be kept in " + path)));
    });
    if (report.rfind("skip=", 0) == 0) GTEST_SKIP() << report;
    EXPECT_EQ(field(report, "samples"), "4") << "the file's three and the new one\n" << report;
    EXPECT_EQ(field(report, "changes"), "2") << report;
    EXPECT_EQ(field(report, "points"), "4") << report;
    EXPECT_EQ(field(report, "onDisk"), "0") << report;
    EXPECT_EQ(field(report, "messages"), "1") << "the tries of the file say nothing more\n" << report;
    EXPECT_EQ(field(report, "toldShown"), "1") << report;
    EXPECT_EQ(field(report, "toldPath"), "1") << report;
    EXPECT_EQ(sqlOne(path, "SELECT count(*) FROM echoes"), "3") << "the file is left as it was";
}

// Deleted, or replaced by another file: noticed at the next check of the file, told once,
// and what comes next lands in the file now at the path.
TEST(HistoryStore, AHistoryFileDeletedOrReplacedIsNoticedAndToldOnce) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "deleted");
        test::TempDir dir;
        const std::string path = dir.file("history.sqlite");
        StoreRig rig(quickChecks(path));
        rig.store->onSample(reply(Plant, 0, 10));
        rig.store->flush();
        // The journal files stay: the store's connection lets go of them when it closes.
        if (!replaced) std::filesystem::remove(path);
        if (replaced) {
            const std::string other = dir.file("other.sqlite");
            {
                HistoryDatabase db;
                ASSERT_TRUE(db.open(other).ok());
                ASSERT_TRUE(db.write({reply(PlantElsewhere, 0, 5)}, {}).ok());
            }
            std::filesystem::rename(other, path);
        }
        const std::string told = std::string("The history file ") + path + " was " + (replaced ? "replaced" : "deleted");
        EXPECT_TRUE(waitFor(rig, [&] { return !rig.window.messages.empty(); })) << "noticed";
        rig.store->onSample(reply(Plant, 1000, 20));
        std::this_thread::sleep_for(milliseconds(200));  // a few more checks of the file
        rig.store->flush();
        rig.loop.advance(200);
        ASSERT_EQ(toldTexts(rig).size(), 1u) << rig.window.messages.back().first;
        EXPECT_NE(rig.window.messages[0].first.find(told), std::string::npos) << rig.window.messages[0].first;
        EXPECT_TRUE(rig.store->onDisk());
        rig.store->close();
        EXPECT_EQ(sqlOne(path, "SELECT count(*) FROM echoes"), replaced ? "2" : "1");
        EXPECT_EQ(sqlOne(path, "SELECT max(rtt) FROM echoes"), "20") << "the new sample is in the file at the path";
    }
}

IpAddress loopback(std::uint32_t last) { return IpAddress::v4(htonl(0x7f000000u | last)); }

// A named site moved, and went DOWN with a trace, while its history is in memory: the page's
// reads (the address changes, the address in use, the oldest echo of the footer, the
// outage's trace) answer from memory, and the file takes them with the echoes once it can
// be written.
TEST(HistoryStore, AddressChangesAndTracesWaitInMemoryAndReachTheFileOnceItIsBack) {
    test::TempDir dir;
    dir.write("quorlan", "a file where the folder would be");
    const std::string path = dir.file("quorlan/history.sqlite");
    StoreRig rig(quickChecks(path));
    ProbeSample before = reply(Plant, 0, 10), after = reply(Plant, 1000, 20);
    before.sentTo = loopback(2);
    after.sentTo = loopback(3);
    rig.store->onSample(before);
    rig.store->onAddressChange({Plant, {{}, at(500)}, loopback(2), loopback(3)});
    rig.store->onSample(after);
    TraceTaken trace{Plant, {{}, at(1500)}, SiteStatus::Down, "c", at(1200), {}};
    trace.trace.verdict = "no answer beyond hop 1";
    rig.store->onTrace(trace);
    rig.store->flush();
    rig.loop.advance(200);
    ASSERT_FALSE(rig.store->onDisk());

    const auto moves = rig.answer<StoredAddressChange>(
        [&](auto done) { rig.store->queryAddressChanges(Plant, at(0), at(10'000), done); });
    EXPECT_EQ(moves, (std::vector<StoredAddressChange>{{at(500), loopback(2), loopback(3)}}));
    const auto traces =
        rig.answer<StoredTrace>([&](auto done) { rig.store->queryTraces(Plant, at(0), at(10'000), done); });
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].trace.verdict, trace.trace.verdict);
    EXPECT_EQ(traces[0].outageStart, at(1200));
    std::optional<std::optional<IpAddress>> inUse;
    rig.store->queryAddressInUse(Plant, [&](std::optional<IpAddress> a) { inUse = a; });
    std::optional<HistoryExtent> extent;
    rig.store->queryExtent([&](HistoryExtent e) { extent = e; });
    ASSERT_TRUE(waitFor(rig, [&] { return inUse && extent; }));
    EXPECT_EQ(*inUse, loopback(3));
    EXPECT_EQ(extent->oldestEchoMs, std::chrono::duration_cast<milliseconds>(at(0).time_since_epoch()).count());

    std::filesystem::remove(dir.file("quorlan"));
    ASSERT_TRUE(waitFor(rig, [&] { return rig.store->onDisk(); }));
    rig.store->close();
    EXPECT_EQ(sqlOne(path, "SELECT count(*) FROM echoes"), "2");
    HistoryDatabase db;
    ASSERT_TRUE(db.openForReading(path).ok());
    EXPECT_EQ(db.addressChanges(Plant, at(0), at(10'000)), moves);
    EXPECT_EQ(db.addressInUse(Plant), loopback(3));
    const auto stored = db.traces(Plant, at(0), at(10'000));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].trace.verdict, trace.trace.verdict);
}

// A file of the earlier layout on a read-only mount: it is neither converted nor shown as
// empty without a word; the message says why it cannot be shown, and it is left as it was.
TEST(HistoryStore, AnEarlierFileThatCanOnlyBeReadIsLeftAsItIsAndSaidSo) {
    test::TempDir dir;
    const std::string folder = dir.file("ro");
    const std::string path = folder + "/history.sqlite";
    std::filesystem::create_directory(folder);
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw,
                               "CREATE TABLE sites(id INTEGER PRIMARY KEY, address TEXT, location TEXT);"
                               "CREATE TABLE samples(site INTEGER, at INTEGER, rtt INTEGER);"
                               "CREATE TABLE changes(site INTEGER, at INTEGER, old_status TEXT, new_status TEXT);"
                               "INSERT INTO samples VALUES(1, 1, 1)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    const std::string report = inChild([&](int fd) {
        if (const std::string why = readOnlyMount(folder); !why.empty()) return say(fd, "skip=" + why);
        StoreRig rig(quickChecks(path));
        rig.store->onSample(reply(Plant, 0, 10));
        say(fd, "samples=" + std::to_string(rig.samples(Plant, 0, 10000).size()));
        rig.store->flush();
        rig.loop.advance(200);
        say(fd, "toldUnshown=" + std::to_string(messagesWith(rig, "what the file holds cannot be shown (it has the "
                                                                  "layout of an earlier build of Quorlan")));
        say(fd, "toldShown=" + std::to_string(messagesWith(rig, "what the file holds is still shown")));
    });
    if (report.rfind("skip=", 0) == 0) GTEST_SKIP() << report;
    EXPECT_EQ(field(report, "samples"), "1") << "the one held in memory\n" << report;
    EXPECT_EQ(field(report, "toldUnshown"), "1") << report;
    EXPECT_EQ(field(report, "toldShown"), "0") << report;
    EXPECT_EQ(sqlOne(path, "SELECT count(*) FROM samples"), "1") << "the file is left as it was";
    EXPECT_EQ(sqlOne(path, "SELECT count(*) FROM sqlite_master WHERE name = 'echoes'"), "0");
}

}  // namespace
}  // namespace quorlan
